/*
 * Turns each public call on an Ethernet filter into a call of the matching function pointer in the
 * filter object. The functions name the slot by a pointer to member and leave the checks and the
 * call to shared helpers, so the differences between filter versions stay in the object. Creation
 * comes first and fills those slots; destroy ends the object's use. No state is kept here.
 */
#include "qorl/cores_c/ethernet_filter.h"

#include "ethernet_filter/ethernet_filter_object.h"
#include "frame.h"

// Public Ethernet filter functions: the call forms over the backend's slots.
// Unlike most queries, the filter's answer true when they cannot tell (errno
// says why); an out-parameter is tested before the slot.

using qorl::cores::query_saying_why;
using qorl::cores::single_step;
using qorl::cores::single_step_given;

extern "C" {

// The ULL backend is the one tried, so its NULL and errno reach the caller unchanged.
qorl_ethernet_filter* qorl_ethernet_filter_create(qorl_hw_core* stack) {
    return qorl_ethernet_filter_create_from_qrfilter_10g_ull(stack);
}

void qorl_ethernet_filter_destroy(qorl_ethernet_filter* filter) {
    qorl::cores::destroy(filter);
}

// The last argument is the answer given when the filter cannot be asked. A true result therefore
// covers both an enabled filter and a failed query, while false comes from a real answer.
bool qorl_ethernet_filter_is_enabled(const qorl_ethernet_filter* filter) {
    return query_saying_why(filter, &qorl_ethernet_filter::is_enabled, true);
}

int qorl_ethernet_filter_enable(qorl_ethernet_filter* filter) {
    return single_step(filter, &qorl_ethernet_filter::enable);
}

int qorl_ethernet_filter_disable(qorl_ethernet_filter* filter) {
    return single_step(filter, &qorl_ethernet_filter::disable);
}

// The same fallback as for is_enabled: true may also mean that the mode could not be read.
bool qorl_ethernet_filter_unicast_promiscuous_enabled(const qorl_ethernet_filter* filter) {
    return query_saying_why(filter, &qorl_ethernet_filter::unicast_promiscuous_enabled, true);
}

int qorl_ethernet_filter_enable_unicast_promiscuous(qorl_ethernet_filter* filter) {
    return single_step(filter, &qorl_ethernet_filter::enable_unicast_promiscuous);
}

int qorl_ethernet_filter_disable_unicast_promiscuous(qorl_ethernet_filter* filter) {
    return single_step(filter, &qorl_ethernet_filter::disable_unicast_promiscuous);
}

// The state goes out through enabled and the return value is a status, so unlike the two bool
// queries a failure here is distinct from a yes. With a NULL enabled on a filter that lacks the
// operation, the pointer is what gets reported, as it is tested first.
int qorl_ethernet_filter_udp_session_copy_enabled(const qorl_ethernet_filter* filter,
                                                  uint16_t session_id, bool* enabled) {
    return single_step_given(filter, &qorl_ethernet_filter::udp_session_copy_enabled, session_id,
                             enabled);
}

// The slot is empty on a minor-0 filter, so callers must be ready for a failure there even with a
// good session id.
int qorl_ethernet_filter_enable_udp_session_copy(qorl_ethernet_filter* filter,
                                                 uint16_t session_id) {
    return single_step(filter, &qorl_ethernet_filter::enable_udp_session_copy, session_id);
}

int qorl_ethernet_filter_disable_udp_session_copy(qorl_ethernet_filter* filter,
                                                  uint16_t session_id) {
    return single_step(filter, &qorl_ethernet_filter::disable_udp_session_copy, session_id);
}

// This and the next two counters are 32 bits wide, so a caller that takes differences should do so
// in uint32_t arithmetic.
int qorl_ethernet_filter_get_packet_fifo_out_count(const qorl_ethernet_filter* filter,
                                                   uint32_t* count) {
    return single_step_given(filter, &qorl_ethernet_filter::get_packet_fifo_out_count, count);
}

int qorl_ethernet_filter_get_packet_filter_drop_count(const qorl_ethernet_filter* filter,
                                                      uint32_t* count) {
    return single_step_given(filter, &qorl_ethernet_filter::get_packet_filter_drop_count, count);
}

int qorl_ethernet_filter_get_packet_filter_out_count(const qorl_ethernet_filter* filter,
                                                     uint32_t* count) {
    return single_step_given(filter, &qorl_ethernet_filter::get_packet_filter_out_count, count);
}

// Eight bits wide, unlike the counters above, so the out-parameter is a uint8_t.
int qorl_ethernet_filter_get_filtered_data_width(const qorl_ethernet_filter* filter,
                                                 uint8_t* width) {
    return single_step_given(filter, &qorl_ethernet_filter::get_filtered_data_width, width);
}

}  // extern "C"
