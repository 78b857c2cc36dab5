// The flow-control object: operation slots in a fixed order, then the
// Ethernet driver and the buffer and word sizes read once at creation.
#pragma once

#include <cstdint>

#include "cores/qreth_10g_ull/qreth_10g_ull.h"
#include "qorl/cores_c/ethernet_flow_control.h"

struct qorl_ethernet_flow_control {
    void (*destroy)(qorl_ethernet_flow_control*);
    bool (*is_enabled)(qorl_ethernet_flow_control*);
    int (*enable)(qorl_ethernet_flow_control*);
    int (*disable)(qorl_ethernet_flow_control*);
    int (*get_buffer_size)(qorl_ethernet_flow_control*, uint32_t*);
    int (*get_internal_word_size)(qorl_ethernet_flow_control*, uint32_t*);
    int (*get_used_buffer)(qorl_ethernet_flow_control*, uint32_t*);
    int (*get_pause_threshold)(qorl_ethernet_flow_control*, uint32_t*);
    int (*set_pause_threshold)(qorl_ethernet_flow_control*, uint32_t);
    int (*get_resume_threshold)(qorl_ethernet_flow_control*, uint32_t*);
    int (*set_resume_threshold)(qorl_ethernet_flow_control*, uint32_t);
    int (*get_source_interface)(qorl_ethernet_flow_control*, uint16_t*);
    int (*set_source_interface)(qorl_ethernet_flow_control*, uint16_t);
    int (*get_pause_time)(qorl_ethernet_flow_control*, uint16_t*);
    int (*set_pause_time)(qorl_ethernet_flow_control*, uint16_t);
    int (*get_pause_frame_count)(qorl_ethernet_flow_control*, uint32_t*);
    qreth_10g_ull* eth;
    uint32_t buffer_words;
    uint32_t word_size;
};

// Over the Ethernet sub-core (502) of a ULL stack; NULL with errno when it has
// no flow control.
qorl_ethernet_flow_control* qorl_ethernet_flow_control_create_from_qr_10g_ull_stack(
    qorl_hw_core* stack);
