// Register driver of the ARP sub-core (505) of a ULL stack. Internal.
#pragma once

#include <cstdint>

#include "cores/register_field.h"
#include "qorl/hw/hw.h"

struct qrarp_10g_ull {
    qorl_hw_core* core;
    qorl_hw_core* core_minor_1;  // NULL on a minor-0 core
    uint8_t minor;
};

// NULL with EINVAL unless core is 505 of major 0.
qrarp_10g_ull* qrarp_10g_ull_create(qorl_hw_core* core);
// qrarp_10g_ull_destroy, _get_major_version, _get_minor_version, _get_revision, _lock,
// _try_lock, _unlock and _reset.
QORL_CORES_DRIVER_CALLS(qrarp_10g_ull, driver)

// False when the read fails.
bool qrarp_10g_ull_is_arp_server_enabled(const qrarp_10g_ull* driver);
int qrarp_10g_ull_enable_arp_server(const qrarp_10g_ull* driver);
int qrarp_10g_ull_disable_arp_server(const qrarp_10g_ull* driver);

// Milliseconds; the field holds 12 bits, a wider value is refused (ERANGE).
int qrarp_10g_ull_get_arp_client_timeout(const qrarp_10g_ull* driver, uint16_t* value);
int qrarp_10g_ull_set_arp_client_timeout(const qrarp_10g_ull* driver, uint16_t value);

// Seconds.
int qrarp_10g_ull_get_dynamic_lifetime(const qrarp_10g_ull* driver, uint16_t* value);
int qrarp_10g_ull_set_dynamic_lifetime(const qrarp_10g_ull* driver, uint16_t value);

// 0 when the read fails.
uint16_t qrarp_10g_ull_get_max_arp_entry_count(const qrarp_10g_ull* driver);
// The same, failing with the read's errno: a table scan must not take a
// failed read for an empty table.
int qrarp_10g_ull_read_max_arp_entry_count(const qrarp_10g_ull* driver, uint16_t* count);

// Table commands; the caller holds the core lock. EBUSY when the core sets
// its error bit.
int qrarp_10g_ull_add_arp_entry(const qrarp_10g_ull* driver, uint32_t ip, uint64_t mac);
int qrarp_10g_ull_delete_arp_entry(const qrarp_10g_ull* driver, uint32_t ip, uint64_t mac);
int qrarp_10g_ull_read_arp_entry(const qrarp_10g_ull* driver, uint16_t index, uint32_t* ip,
                                 uint64_t* mac);
int qrarp_10g_ull_flush_dynamic_arp_entries(const qrarp_10g_ull* driver);
// The read command, a refusal told apart from a failed step: 0 read, 1 the
// core refused it (an empty position), -1 with errno when a step failed.
int qrarp_10g_ull_read_arp_position(const qrarp_10g_ull* driver, uint16_t index, uint32_t* ip,
                                    uint64_t* mac);

// Minor 1 and later only (a call on a minor-0 driver aborts); false when the
// read fails.
bool qrarp_10g_ull_is_arp_server_available(const qrarp_10g_ull* driver);
bool qrarp_10g_ull_is_arp_client_available(const qrarp_10g_ull* driver);
// Both bits, or -1 with the read's errno (a minor-1 core only): what the
// parts are must not be guessed from a read that failed.
int qrarp_10g_ull_read_availability(const qrarp_10g_ull* driver, bool* server, bool* client);
