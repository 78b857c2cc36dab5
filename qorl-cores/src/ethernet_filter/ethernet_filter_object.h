// The Ethernet filter object: operation slots in a fixed order (an empty slot:
// the filter lacks the operation), then the filter sub-core and the reference
// that only the UDP session copy operations use (NULL on a minor-0 filter).
#pragma once

#include <cstdint>

#include "qorl/cores_c/ethernet_filter.h"
#include "qorl/hw/hw.h"

struct qorl_ethernet_filter {
    void (*destroy)(qorl_ethernet_filter*);
    bool (*is_enabled)(qorl_ethernet_filter*);
    int (*enable)(qorl_ethernet_filter*);
    int (*disable)(qorl_ethernet_filter*);
    bool (*unicast_promiscuous_enabled)(qorl_ethernet_filter*);
    int (*enable_unicast_promiscuous)(qorl_ethernet_filter*);
    int (*disable_unicast_promiscuous)(qorl_ethernet_filter*);
    int (*udp_session_copy_enabled)(qorl_ethernet_filter*, uint16_t, bool*);
    int (*enable_udp_session_copy)(qorl_ethernet_filter*, uint16_t);
    int (*disable_udp_session_copy)(qorl_ethernet_filter*, uint16_t);
    int (*get_packet_fifo_out_count)(qorl_ethernet_filter*, uint32_t*);
    int (*get_packet_filter_drop_count)(qorl_ethernet_filter*, uint32_t*);
    int (*get_packet_filter_out_count)(qorl_ethernet_filter*, uint32_t*);
    int (*get_filtered_data_width)(qorl_ethernet_filter*, uint8_t*);
    qorl_hw_core* core;
    qorl_hw_core* session_copy_core;
};

// The filter sub-core (514) of a ULL stack; NULL with errno when there is not
// exactly one or it is not of a known version.
qorl_ethernet_filter* qorl_ethernet_filter_create_from_qrfilter_10g_ull(qorl_hw_core* stack);
