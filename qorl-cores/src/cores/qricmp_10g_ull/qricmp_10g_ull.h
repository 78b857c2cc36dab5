// Register driver of the ICMP sub-core (504) of a ULL stack. Internal.
#pragma once

#include <cstdint>

#include "cores/register_field.h"
#include "qorl/hw/hw.h"

struct qricmp_10g_ull {
    qorl_hw_core* core;
};

// NULL with EINVAL unless core is 504 of major 0.
qricmp_10g_ull* qricmp_10g_ull_create(qorl_hw_core* core);
// qricmp_10g_ull_destroy, _get_major_version, _get_minor_version, _get_revision, _lock,
// _try_lock, _unlock and _reset.
QORL_CORES_DRIVER_CALLS(qricmp_10g_ull, driver)

// True also when the read fails.
bool qricmp_10g_ull_is_icmp_server_enabled(const qricmp_10g_ull* driver);
int qricmp_10g_ull_enable_icmp_server(const qricmp_10g_ull* driver);
int qricmp_10g_ull_disable_icmp_server(const qricmp_10g_ull* driver);
