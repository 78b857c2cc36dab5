// Public raw Ethernet functions: the backend by stack kind, then the call
// forms over its slots.
#include "qorl/cores_c/raw_ethernet.h"

#include "frame.h"
#include "hardware_ids.h"
#include "raw_ethernet/raw_ethernet_object.h"

using qorl::cores::query;
using qorl::cores::single_step;
using qorl::cores::single_step_into;

namespace {

// Makes a raw Ethernet object for a stack core and passes each public call on to a slot of that
// object. A row pairs a hardware id with the creator for that stack, so a further stack kind needs
// a row here and a creator that fills the slots. Calls name their slot by member pointer and leave
// the dispatch to shared helpers: one form for actions, one for values returned through a pointer,
// one for yes or no answers.
constexpr qorl::cores::backend_row<qorl_raw_ethernet> backends[] = {
    {qorl::cores::hardware_ids::tcp_ull, qorl_raw_ethernet_create_from_qrtcp_ip_10g_ull},
    {qorl::cores::hardware_ids::udp_ull, qorl_raw_ethernet_create_from_qrudp_ip_10g_ull},
};

}  // namespace

extern "C" {

// Both creators also return null for a stack without a raw Ethernet interface, and then put errno
// back to its value on entry.
qorl_raw_ethernet* qorl_raw_ethernet_create(qorl_hw_core* stack) {
    return qorl::cores::create_backend(stack, backends);
}

void qorl_raw_ethernet_destroy(qorl_raw_ethernet* raw) {
    qorl::cores::destroy(raw);
}

int qorl_raw_ethernet_get_mac_data_width(const qorl_raw_ethernet* raw, uint8_t* width) {
    return single_step_into(raw, &qorl_raw_ethernet::get_mac_data_width, width);
}

int qorl_raw_ethernet_get_data_width(const qorl_raw_ethernet* raw, uint8_t* width) {
    return single_step_into(raw, &qorl_raw_ethernet::get_data_width, width);
}

// The backends answer false when the register cannot be read.
bool qorl_raw_ethernet_capture_enabled(const qorl_raw_ethernet* raw) {
    return query(raw, &qorl_raw_ethernet::capture_enabled, false);
}

int qorl_raw_ethernet_enable_capture(qorl_raw_ethernet* raw) {
    return single_step(raw, &qorl_raw_ethernet::enable_capture);
}

int qorl_raw_ethernet_disable_capture(qorl_raw_ethernet* raw) {
    return single_step(raw, &qorl_raw_ethernet::disable_capture);
}

// Unlike the capture query, the backends answer true when the flag cannot be read.
bool qorl_raw_ethernet_rx_interface_available(const qorl_raw_ethernet* raw) {
    return query(raw, &qorl_raw_ethernet::rx_interface_available, false);
}

int qorl_raw_ethernet_get_rx_packet_count(const qorl_raw_ethernet* raw, uint32_t* count) {
    return single_step_into(raw, &qorl_raw_ethernet::get_rx_packet_count, count);
}

int qorl_raw_ethernet_get_rx_error_count(const qorl_raw_ethernet* raw, uint32_t* count) {
    return single_step_into(raw, &qorl_raw_ethernet::get_rx_error_count, count);
}

bool qorl_raw_ethernet_tx_interface_available(const qorl_raw_ethernet* raw) {
    return query(raw, &qorl_raw_ethernet::tx_interface_available, false);
}

int qorl_raw_ethernet_get_tx_packet_count(const qorl_raw_ethernet* raw, uint32_t* count) {
    return single_step_into(raw, &qorl_raw_ethernet::get_tx_packet_count, count);
}

int qorl_raw_ethernet_get_tx_error_count(const qorl_raw_ethernet* raw, uint32_t* count) {
    return single_step_into(raw, &qorl_raw_ethernet::get_tx_error_count, count);
}

}  // extern "C"
