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
inline constexpr auto qricmp_10g_ull_destroy = &qorl::cores::free_driver<qricmp_10g_ull>;

inline constexpr auto qricmp_10g_ull_get_major_version =
    &qorl::cores::driver_major_version<qricmp_10g_ull>;
inline constexpr auto qricmp_10g_ull_get_minor_version =
    &qorl::cores::driver_minor_version<qricmp_10g_ull>;
inline constexpr auto qricmp_10g_ull_get_revision = &qorl::cores::driver_revision<qricmp_10g_ull>;
inline constexpr auto qricmp_10g_ull_lock = &qorl::cores::driver_lock<qricmp_10g_ull>;
inline constexpr auto qricmp_10g_ull_try_lock = &qorl::cores::driver_try_lock<qricmp_10g_ull>;
inline constexpr auto qricmp_10g_ull_unlock = &qorl::cores::driver_unlock<qricmp_10g_ull>;
inline constexpr auto qricmp_10g_ull_reset = &qorl::cores::driver_reset<qricmp_10g_ull>;

// True also when the read fails.
bool qricmp_10g_ull_is_icmp_server_enabled(const qricmp_10g_ull* driver);
int qricmp_10g_ull_enable_icmp_server(const qricmp_10g_ull* driver);
int qricmp_10g_ull_disable_icmp_server(const qricmp_10g_ull* driver);
