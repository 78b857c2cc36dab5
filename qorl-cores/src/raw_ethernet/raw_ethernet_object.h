// The raw Ethernet object: operation slots in a fixed order, then the stack
// core (held, not owned). Internal.
#pragma once

#include <cstdint>

#include "qorl/cores_c/raw_ethernet.h"

struct qorl_raw_ethernet {
    void (*destroy)(qorl_raw_ethernet* raw);
    int (*get_mac_data_width)(const qorl_raw_ethernet* raw, uint8_t* width);
    int (*get_data_width)(const qorl_raw_ethernet* raw, uint8_t* width);
    bool (*capture_enabled)(const qorl_raw_ethernet* raw);
    int (*enable_capture)(const qorl_raw_ethernet* raw);
    int (*disable_capture)(const qorl_raw_ethernet* raw);
    bool (*rx_interface_available)(const qorl_raw_ethernet* raw);
    int (*get_rx_packet_count)(const qorl_raw_ethernet* raw, uint32_t* count);
    int (*get_rx_error_count)(const qorl_raw_ethernet* raw, uint32_t* count);
    bool (*tx_interface_available)(const qorl_raw_ethernet* raw);
    int (*get_tx_packet_count)(const qorl_raw_ethernet* raw, uint32_t* count);
    int (*get_tx_error_count)(const qorl_raw_ethernet* raw, uint32_t* count);

    qorl_hw_core* core;
};

// The backends of the two ULL stack kinds: NULL with EINVAL for a core of
// another kind or major, NULL with errno as it was when the stack has no raw
// Ethernet interface.
qorl_raw_ethernet* qorl_raw_ethernet_create_from_qrtcp_ip_10g_ull(qorl_hw_core* core);
qorl_raw_ethernet* qorl_raw_ethernet_create_from_qrudp_ip_10g_ull(qorl_hw_core* core);
