#include "qorl/cores_c/ethernet_filter.h"

#include <cerrno>

#include "ethernet_filter/ethernet_filter_object.h"
#include "frame.h"

using qorl::cores::fail;

namespace {

qorl_ethernet_filter* writable(const qorl_ethernet_filter* filter) {
    return const_cast<qorl_ethernet_filter*>(filter);
}

// The frame's single-step form: EINVAL for a NULL handle or argument, ENOSYS
// for an empty slot, else the operation.
template <typename Slot, typename... Args>
int forward(const qorl_ethernet_filter* filter, Slot slot, Args... args) {
    if (filter == nullptr) {
        return fail(EINVAL);
    }
    if (filter->*slot == nullptr) {
        return fail(ENOSYS);
    }
    return (filter->*slot)(writable(filter), args...);
}

// Unlike most queries, these answer true when they cannot tell.
template <typename Slot>
bool ask(const qorl_ethernet_filter* filter, Slot slot) {
    if (filter == nullptr) {
        errno = EINVAL;
        return true;
    }
    if (filter->*slot == nullptr) {
        errno = ENOSYS;
        return true;
    }
    return (filter->*slot)(writable(filter));
}

}  // namespace

extern "C" {

qorl_ethernet_filter* qorl_ethernet_filter_create(qorl_hw_core* stack) {
    return qorl_ethernet_filter_create_from_qrfilter_10g_ull(stack);
}

void qorl_ethernet_filter_destroy(qorl_ethernet_filter* filter) {
    if (filter != nullptr) {
        filter->destroy(filter);
    }
}

bool qorl_ethernet_filter_is_enabled(const qorl_ethernet_filter* filter) {
    return ask(filter, &qorl_ethernet_filter::is_enabled);
}

int qorl_ethernet_filter_enable(qorl_ethernet_filter* filter) {
    return forward(filter, &qorl_ethernet_filter::enable);
}

int qorl_ethernet_filter_disable(qorl_ethernet_filter* filter) {
    return forward(filter, &qorl_ethernet_filter::disable);
}

bool qorl_ethernet_filter_unicast_promiscuous_enabled(const qorl_ethernet_filter* filter) {
    return ask(filter, &qorl_ethernet_filter::unicast_promiscuous_enabled);
}

int qorl_ethernet_filter_enable_unicast_promiscuous(qorl_ethernet_filter* filter) {
    return forward(filter, &qorl_ethernet_filter::enable_unicast_promiscuous);
}

int qorl_ethernet_filter_disable_unicast_promiscuous(qorl_ethernet_filter* filter) {
    return forward(filter, &qorl_ethernet_filter::disable_unicast_promiscuous);
}

int qorl_ethernet_filter_udp_session_copy_enabled(const qorl_ethernet_filter* filter,
                                                  uint16_t session_id, bool* enabled) {
    if (enabled == nullptr) {
        return fail(EINVAL);
    }
    return forward(filter, &qorl_ethernet_filter::udp_session_copy_enabled, session_id, enabled);
}

int qorl_ethernet_filter_enable_udp_session_copy(qorl_ethernet_filter* filter,
                                                 uint16_t session_id) {
    return forward(filter, &qorl_ethernet_filter::enable_udp_session_copy, session_id);
}

int qorl_ethernet_filter_disable_udp_session_copy(qorl_ethernet_filter* filter,
                                                  uint16_t session_id) {
    return forward(filter, &qorl_ethernet_filter::disable_udp_session_copy, session_id);
}

int qorl_ethernet_filter_get_packet_fifo_out_count(const qorl_ethernet_filter* filter,
                                                   uint32_t* count) {
    if (count == nullptr) {
        return fail(EINVAL);
    }
    return forward(filter, &qorl_ethernet_filter::get_packet_fifo_out_count, count);
}

int qorl_ethernet_filter_get_packet_filter_drop_count(const qorl_ethernet_filter* filter,
                                                      uint32_t* count) {
    if (count == nullptr) {
        return fail(EINVAL);
    }
    return forward(filter, &qorl_ethernet_filter::get_packet_filter_drop_count, count);
}

int qorl_ethernet_filter_get_packet_filter_out_count(const qorl_ethernet_filter* filter,
                                                     uint32_t* count) {
    if (count == nullptr) {
        return fail(EINVAL);
    }
    return forward(filter, &qorl_ethernet_filter::get_packet_filter_out_count, count);
}

int qorl_ethernet_filter_get_filtered_data_width(const qorl_ethernet_filter* filter,
                                                 uint8_t* width) {
    if (width == nullptr) {
        return fail(EINVAL);
    }
    return forward(filter, &qorl_ethernet_filter::get_filtered_data_width, width);
}

}  // extern "C"
