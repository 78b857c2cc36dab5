// The ARP component object: operation slots in a fixed order, then the
// backend's driver. An empty slot means the stack lacks the operation.
#pragma once

#include <cstdint>

#include "qorl/cores_c/arp.h"

struct qorl_arp {
    void (*destroy)(qorl_arp* arp);
    int (*lock)(const qorl_arp* arp);
    int (*unlock)(const qorl_arp* arp);
    bool (*server_available)(const qorl_arp* arp);
    bool (*client_available)(const qorl_arp* arp);
    bool (*server_enabled)(const qorl_arp* arp);
    int (*enable_server)(const qorl_arp* arp);
    int (*disable_server)(const qorl_arp* arp);
    int (*get_client_timeout)(const qorl_arp* arp, uint16_t* timeout_ms);
    int (*set_client_timeout)(const qorl_arp* arp, uint16_t timeout_ms);
    int (*get_dynamic_lifetime)(const qorl_arp* arp, uint16_t* seconds);
    int (*set_dynamic_lifetime)(const qorl_arp* arp, uint16_t seconds);
    // Fails with the read's errno: a scan must not take a failed read for an
    // empty table.
    int (*max_entries)(const qorl_arp* arp, uint16_t* count);
    // 0 read, 1 the core refused the read (an empty position), -1 with errno
    // when it could not be read: only the core's refusal is an empty position.
    int (*read_entry)(const qorl_arp* arp, uint16_t index, uint32_t* ip, uint64_t* mac);
    int (*add_entry)(const qorl_arp* arp, uint32_t ip, uint64_t mac);
    int (*delete_entry)(const qorl_arp* arp, uint32_t ip, uint64_t mac);
    int (*flush_dynamic_entries)(const qorl_arp* arp);
    void* driver;
};

// The availability slot of a part that every core of a backend has.
inline bool arp_part_always_available(const qorl_arp*) {
    return true;
}

// Backends; NULL with errno when the stack does not fit.
qorl_arp* qorl_arp_create_from_10g_ull_stack(qorl_hw_core* stack);
qorl_arp* qorl_arp_create_from_tcp_multi_stack(qorl_hw_core* stack);
qorl_arp* qorl_arp_create_from_udp_multi_stack(qorl_hw_core* stack);
