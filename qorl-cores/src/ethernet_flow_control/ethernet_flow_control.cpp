/*
 * Forwards the public C calls on a flow control object to the operation slots that its backend
 * filled in. Plain commands and setters go through single_step, while calls that fill a caller's
 * pointer go through single_step_given, so a new function must take the form that fits its
 * signature. Sizes pass through here unchanged in bytes, because the conversion to hardware words
 * and the range checks belong to the backend. An object starts with the create call and ends with
 * destroy.
 */
#include "qorl/cores_c/ethernet_flow_control.h"

#include "ethernet_flow_control/ethernet_flow_control_object.h"
#include "frame.h"
#include "hardware_ids.h"

// Public Ethernet flow control functions: the call forms over the backend's
// slots. The enabled query answers true when it cannot tell (errno says why).

using qorl::cores::single_step;
using qorl::cores::single_step_given;

namespace hardware_ids = qorl::cores::hardware_ids;

extern "C" {

qorl_ethernet_flow_control* qorl_ethernet_flow_control_create(qorl_hw_core* stack) {
    // Each row pairs a hardware id with the function that builds an object for it. A further
    // backend needs its own row and must fill the same slots, since the calls below reach the
    // hardware through them.
    static constexpr qorl::cores::backend_row<qorl_ethernet_flow_control> backends[] = {
        {hardware_ids::udp_ull, qorl_ethernet_flow_control_create_from_qr_10g_ull_stack},
    };
    return qorl::cores::create_backend(stack, backends);
}

void qorl_ethernet_flow_control_destroy(qorl_ethernet_flow_control* fc) {
    qorl::cores::destroy(fc);
}

bool qorl_ethernet_flow_control_is_enabled(const qorl_ethernet_flow_control* fc) {
    // A bool leaves no room for an error value, so the last argument is the fallback answer. A
    // true on its own is therefore no proof that flow control is on.
    return qorl::cores::query_saying_why(fc, &qorl_ethernet_flow_control::is_enabled, true);
}

int qorl_ethernet_flow_control_enable(qorl_ethernet_flow_control* fc) {
    return single_step(fc, &qorl_ethernet_flow_control::enable);
}

int qorl_ethernet_flow_control_disable(qorl_ethernet_flow_control* fc) {
    return single_step(fc, &qorl_ethernet_flow_control::disable);
}

int qorl_ethernet_flow_control_get_buffer_size(const qorl_ethernet_flow_control* fc,
                                               uint32_t* bytes) {
    return single_step_given(fc, &qorl_ethernet_flow_control::get_buffer_size, bytes);
}

int qorl_ethernet_flow_control_get_internal_word_size(const qorl_ethernet_flow_control* fc,
                                                      uint32_t* bytes) {
    return single_step_given(fc, &qorl_ethernet_flow_control::get_internal_word_size, bytes);
}

int qorl_ethernet_flow_control_get_used_buffer(const qorl_ethernet_flow_control* fc,
                                               uint32_t* bytes) {
    // Unlike the buffer size, which the ULL backend answers from the object, the fill level is
    // fetched from the driver on every call.
    return single_step_given(fc, &qorl_ethernet_flow_control::get_used_buffer, bytes);
}

int qorl_ethernet_flow_control_get_pause_threshold(const qorl_ethernet_flow_control* fc,
                                                   uint32_t* bytes) {
    return single_step_given(fc, &qorl_ethernet_flow_control::get_pause_threshold, bytes);
}

// The ULL backend rounds bytes down to whole words: with 8-byte words, 100 becomes 12 words, which
// is 96 bytes.
int qorl_ethernet_flow_control_set_pause_threshold(qorl_ethernet_flow_control* fc, uint32_t bytes) {
    return single_step(fc, &qorl_ethernet_flow_control::set_pause_threshold, bytes);
}

int qorl_ethernet_flow_control_get_resume_threshold(const qorl_ethernet_flow_control* fc,
                                                    uint32_t* bytes) {
    return single_step_given(fc, &qorl_ethernet_flow_control::get_resume_threshold, bytes);
}

// Goes through the same range check as the pause threshold. Neither setter looks at the other's
// value, so the relation between the two levels is up to the caller.
int qorl_ethernet_flow_control_set_resume_threshold(qorl_ethernet_flow_control* fc,
                                                    uint32_t bytes) {
    return single_step(fc, &qorl_ethernet_flow_control::set_resume_threshold, bytes);
}

int qorl_ethernet_flow_control_get_source_interface(const qorl_ethernet_flow_control* fc,
                                                    uint16_t* id) {
    return single_step_given(fc, &qorl_ethernet_flow_control::get_source_interface, id);
}

int qorl_ethernet_flow_control_set_source_interface(qorl_ethernet_flow_control* fc, uint16_t id) {
    return single_step(fc, &qorl_ethernet_flow_control::set_source_interface, id);
}

int qorl_ethernet_flow_control_get_pause_time(const qorl_ethernet_flow_control* fc,
                                              uint16_t* quanta) {
    return single_step_given(fc, &qorl_ethernet_flow_control::get_pause_time, quanta);
}

int qorl_ethernet_flow_control_set_pause_time(qorl_ethernet_flow_control* fc, uint16_t quanta) {
    return single_step(fc, &qorl_ethernet_flow_control::set_pause_time, quanta);
}

int qorl_ethernet_flow_control_get_pause_frame_count(const qorl_ethernet_flow_control* fc,
                                                     uint32_t* count) {
    return single_step_given(fc, &qorl_ethernet_flow_control::get_pause_frame_count, count);
}

}  // extern "C"
