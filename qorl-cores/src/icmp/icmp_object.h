// The ICMP component object: operation slots in a fixed order, then the
// backend's driver.
#pragma once

#include "qorl/cores_c/icmp.h"

struct qorl_icmp {
    void (*destroy)(qorl_icmp* icmp);
    bool (*enabled)(const qorl_icmp* icmp);
    int (*enable)(const qorl_icmp* icmp);
    int (*disable)(const qorl_icmp* icmp);
    void* driver;
};

// Backends; NULL with errno when the stack does not fit.
qorl_icmp* qorl_icmp_create_from_10g_ull_stack(qorl_hw_core* stack);
qorl_icmp* qorl_icmp_create_from_tcp_multi_stack(qorl_hw_core* stack);
qorl_icmp* qorl_icmp_create_from_udp_multi_stack(qorl_hw_core* stack);
