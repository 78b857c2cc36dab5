// The IGMP component object: operation slots in a fixed order, then the
// backend's driver (the ULL backend keeps the stack core itself there).
#pragma once

#include "qorl/cores_c/igmp.h"

struct qorl_igmp {
    void (*destroy)(qorl_igmp* igmp);
    bool (*enabled)(const qorl_igmp* igmp);
    int (*enable)(const qorl_igmp* igmp);
    int (*disable)(const qorl_igmp* igmp);
    void* driver;
};

// Backends; NULL with errno when the stack does not fit.
qorl_igmp* qorl_igmp_create_from_10g_ull_stack(qorl_hw_core* stack);
qorl_igmp* qorl_igmp_create_from_udp_multi_stack(qorl_hw_core* stack);
