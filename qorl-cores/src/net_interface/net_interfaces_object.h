// The network-interfaces object: the core that holds the state, then the
// operation table that a backend fills (an empty slot: the stack kind lacks
// the operation), then the backend's drivers. Slots from configured to get
// VLAN act on the interface selected last.
#pragma once

#include <cstdint>

#include "qorl/cores_c/net_interfaces.h"
#include "qorl/hw/hw.h"

struct qorl_net_interfaces {
    qorl_hw_core* core;
    int (*lock)(qorl_net_interfaces*);
    // Aborts the process itself when the hardware unlock fails.
    int (*unlock)(qorl_net_interfaces*);
    int (*get_mtu)(qorl_net_interfaces*, uint16_t*);
    uint16_t (*count)(qorl_net_interfaces*);
    // 0 with the state, or -1 with errno: a state not read is no state.
    int (*configured)(qorl_net_interfaces*, bool*);
    int (*configure)(qorl_net_interfaces*);
    int (*unconfigure)(qorl_net_interfaces*);
    int (*select)(qorl_net_interfaces*, uint16_t);
    int (*set_mac)(qorl_net_interfaces*, uint64_t);
    int (*get_mac)(qorl_net_interfaces*, uint64_t*);
    int (*set_address_config)(qorl_net_interfaces*, uint32_t, uint32_t);
    int (*get_address_config)(qorl_net_interfaces*, uint32_t*, uint32_t*);
    int (*set_gateway)(qorl_net_interfaces*, uint32_t);
    int (*get_gateway)(qorl_net_interfaces*, uint32_t*);
    int (*set_vlan_config)(qorl_net_interfaces*, const qorl_net_interfaces_vlan_config*);
    int (*get_vlan_config)(qorl_net_interfaces*, qorl_net_interfaces_vlan_config*);
    int (*get_etherrx_packet_count)(qorl_net_interfaces*, uint32_t*);
    int (*get_etherrx_crc_error_count)(qorl_net_interfaces*, uint32_t*);
    int (*get_ethertx_packet_count)(qorl_net_interfaces*, uint32_t*);
    int (*get_ethertx_error_count)(qorl_net_interfaces*, uint32_t*);
    int (*get_ipv4_rx_checksum_error_count)(qorl_net_interfaces*, uint32_t*);
    void (*destroy)(qorl_net_interfaces*);
};

// Backends. NULL with errno when the stack is not of their kind or a driver
// cannot be made.
qorl_net_interfaces* qorl_net_interfaces_create_from_10g_ull_stack(qorl_hw_core* stack);
qorl_net_interfaces* qorl_net_interfaces_create_from_tcp_multi_stack(qorl_hw_core* stack);
qorl_net_interfaces* qorl_net_interfaces_create_from_udp_multi_stack(qorl_hw_core* stack);
