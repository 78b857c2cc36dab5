// Register driver of the ICMP sub-core (504) of a ULL stack. Internal.
#pragma once

#include <cstdint>

#include "qorl/hw/hw.h"

struct qricmp_10g_ull {
    qorl_hw_core* core;
};

// NULL with EINVAL unless core is 504 of major 0.
qricmp_10g_ull* qricmp_10g_ull_create(qorl_hw_core* core);
void qricmp_10g_ull_destroy(qricmp_10g_ull* driver);

uint8_t qricmp_10g_ull_get_major_version(const qricmp_10g_ull* driver);
uint8_t qricmp_10g_ull_get_minor_version(const qricmp_10g_ull* driver);
uint16_t qricmp_10g_ull_get_revision(const qricmp_10g_ull* driver);
int qricmp_10g_ull_lock(const qricmp_10g_ull* driver);
int qricmp_10g_ull_try_lock(const qricmp_10g_ull* driver);
int qricmp_10g_ull_unlock(const qricmp_10g_ull* driver);
int qricmp_10g_ull_reset(const qricmp_10g_ull* driver);

// True also when the read fails.
bool qricmp_10g_ull_is_icmp_server_enabled(const qricmp_10g_ull* driver);
int qricmp_10g_ull_enable_icmp_server(const qricmp_10g_ull* driver);
int qricmp_10g_ull_disable_icmp_server(const qricmp_10g_ull* driver);
