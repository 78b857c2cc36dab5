/*
 * Reads the widths, flags and packet counters of a stack core's raw Ethernet block and switches
 * its capture bit. Each getter hands one of the field descriptors below to read_field(), which
 * stores the narrowed value only after a successful read, so a failed call leaves the caller's
 * output as it was. Nothing is cached or locked here: two counters read in turn are not one
 * snapshot.
 */
#include "cores/raw_ethernet_ull/raw_ethernet_ull.h"

#include "cores/register_field.h"

using namespace qorl::cores;

namespace {

// ---- Widths ----
constexpr register_field mac_data_width{0x28, 0, 8};
constexpr register_field data_width{0x2c, 0, 8};

// ---- Receive and transmit interfaces ----
constexpr register_field rx_available{0x30, 0, 1};
// As wide as the uint32_t its getter fills, so the narrowing in read_field() cuts nothing.
constexpr register_field rx_packet_count{0x34, 0, 32};
constexpr register_field rx_error_count{0x38, 0, 32};
constexpr register_field tx_available{0x3c, 0, 1};
constexpr register_field tx_packet_count{0x40, 0, 32};
constexpr register_field tx_error_count{0x44, 0, 32};

// ---- Interface ----
constexpr register_field present{0x48, 0, 1};
constexpr register_field capture{0x4c, 0, 1};

}  // namespace

int qorl_hw_raw_ethernet_ull_get_mac_data_width(qorl_hw_core* stack, uint8_t* width) {
    return read_field(stack, mac_data_width, width);
}

int qorl_hw_raw_ethernet_ull_get_data_width(qorl_hw_core* stack, uint8_t* width) {
    return read_field(stack, data_width, width);
}

// The flag arrives through the pointer as 0 or 1, which leaves the return value to tell a failed
// read from a 0.
int qorl_hw_raw_ethernet_ull_get_rx_available(qorl_hw_core* stack, uint8_t* available) {
    return read_field(stack, rx_available, available);
}

int qorl_hw_raw_ethernet_ull_get_rx_packet_count(qorl_hw_core* stack, uint32_t* count) {
    return read_field(stack, rx_packet_count, count);
}

int qorl_hw_raw_ethernet_ull_get_rx_error_count(qorl_hw_core* stack, uint32_t* count) {
    return read_field(stack, rx_error_count, count);
}

int qorl_hw_raw_ethernet_ull_get_tx_available(qorl_hw_core* stack, uint8_t* available) {
    return read_field(stack, tx_available, available);
}

int qorl_hw_raw_ethernet_ull_get_tx_packet_count(qorl_hw_core* stack, uint32_t* count) {
    return read_field(stack, tx_packet_count, count);
}

int qorl_hw_raw_ethernet_ull_get_tx_error_count(qorl_hw_core* stack, uint32_t* count) {
    return read_field(stack, tx_error_count, count);
}

int qorl_hw_raw_ethernet_ull_get_present(qorl_hw_core* stack, uint8_t* value) {
    return read_field(stack, present, value);
}

int qorl_hw_raw_ethernet_ull_get_capture(qorl_hw_core* stack, uint8_t* enabled) {
    return read_field(stack, capture, enabled);
}

int qorl_hw_raw_ethernet_ull_set_capture(qorl_hw_core* stack, bool enabled) {
    // Either value fits the one-bit field, so no fits() check is needed before the write.
    return qorl_hw_write(stack, &capture, enabled ? 1 : 0);
}
