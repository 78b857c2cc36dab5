#include "qorl/cores_c/ethernet_flow_control.h"

#include <cerrno>

#include "ethernet_flow_control/ethernet_flow_control_object.h"
#include "frame.h"
#include "qorl/cores_c/hardware_id.h"

using qorl::cores::fail;

namespace {

qorl_ethernet_flow_control* writable(const qorl_ethernet_flow_control* fc) {
    return const_cast<qorl_ethernet_flow_control*>(fc);
}

// The frame's single-step form: EINVAL for a NULL handle, ENOSYS for an empty
// slot, else the operation.
template <typename Slot, typename... Args>
int forward(const qorl_ethernet_flow_control* fc, Slot slot, Args... args) {
    if (fc == nullptr) {
        return fail(EINVAL);
    }
    if (fc->*slot == nullptr) {
        return fail(ENOSYS);
    }
    return (fc->*slot)(writable(fc), args...);
}

template <typename Slot, typename Out>
int get(const qorl_ethernet_flow_control* fc, Slot slot, Out* out) {
    if (out == nullptr) {
        return fail(EINVAL);
    }
    return forward(fc, slot, out);
}

}  // namespace

extern "C" {

qorl_ethernet_flow_control* qorl_ethernet_flow_control_create(qorl_hw_core* stack) {
    if (stack == nullptr ||
        qorl_hw_core_get_descriptor(stack)->hardware_id != QORL_HARDWARE_ID_UDP_ULL) {
        errno = EINVAL;
        return nullptr;
    }
    return qorl_ethernet_flow_control_create_from_qr_10g_ull_stack(stack);
}

void qorl_ethernet_flow_control_destroy(qorl_ethernet_flow_control* fc) {
    if (fc != nullptr) {
        fc->destroy(fc);
    }
}

bool qorl_ethernet_flow_control_is_enabled(const qorl_ethernet_flow_control* fc) {
    if (fc == nullptr) {
        errno = EINVAL;
        return true;
    }
    if (fc->is_enabled == nullptr) {
        errno = ENOSYS;
        return true;
    }
    return fc->is_enabled(writable(fc));
}

int qorl_ethernet_flow_control_enable(qorl_ethernet_flow_control* fc) {
    return forward(fc, &qorl_ethernet_flow_control::enable);
}

int qorl_ethernet_flow_control_disable(qorl_ethernet_flow_control* fc) {
    return forward(fc, &qorl_ethernet_flow_control::disable);
}

int qorl_ethernet_flow_control_get_buffer_size(const qorl_ethernet_flow_control* fc,
                                               uint32_t* bytes) {
    return get(fc, &qorl_ethernet_flow_control::get_buffer_size, bytes);
}

int qorl_ethernet_flow_control_get_internal_word_size(const qorl_ethernet_flow_control* fc,
                                                      uint32_t* bytes) {
    return get(fc, &qorl_ethernet_flow_control::get_internal_word_size, bytes);
}

int qorl_ethernet_flow_control_get_used_buffer(const qorl_ethernet_flow_control* fc,
                                               uint32_t* bytes) {
    return get(fc, &qorl_ethernet_flow_control::get_used_buffer, bytes);
}

int qorl_ethernet_flow_control_get_pause_threshold(const qorl_ethernet_flow_control* fc,
                                                   uint32_t* bytes) {
    return get(fc, &qorl_ethernet_flow_control::get_pause_threshold, bytes);
}

int qorl_ethernet_flow_control_set_pause_threshold(qorl_ethernet_flow_control* fc, uint32_t bytes) {
    return forward(fc, &qorl_ethernet_flow_control::set_pause_threshold, bytes);
}

int qorl_ethernet_flow_control_get_resume_threshold(const qorl_ethernet_flow_control* fc,
                                                    uint32_t* bytes) {
    return get(fc, &qorl_ethernet_flow_control::get_resume_threshold, bytes);
}

int qorl_ethernet_flow_control_set_resume_threshold(qorl_ethernet_flow_control* fc,
                                                    uint32_t bytes) {
    return forward(fc, &qorl_ethernet_flow_control::set_resume_threshold, bytes);
}

int qorl_ethernet_flow_control_get_source_interface(const qorl_ethernet_flow_control* fc,
                                                    uint16_t* id) {
    return get(fc, &qorl_ethernet_flow_control::get_source_interface, id);
}

int qorl_ethernet_flow_control_set_source_interface(qorl_ethernet_flow_control* fc, uint16_t id) {
    return forward(fc, &qorl_ethernet_flow_control::set_source_interface, id);
}

int qorl_ethernet_flow_control_get_pause_time(const qorl_ethernet_flow_control* fc,
                                              uint16_t* quanta) {
    return get(fc, &qorl_ethernet_flow_control::get_pause_time, quanta);
}

int qorl_ethernet_flow_control_set_pause_time(qorl_ethernet_flow_control* fc, uint16_t quanta) {
    return forward(fc, &qorl_ethernet_flow_control::set_pause_time, quanta);
}

int qorl_ethernet_flow_control_get_pause_frame_count(const qorl_ethernet_flow_control* fc,
                                                     uint32_t* count) {
    return get(fc, &qorl_ethernet_flow_control::get_pause_frame_count, count);
}

}  // extern "C"
