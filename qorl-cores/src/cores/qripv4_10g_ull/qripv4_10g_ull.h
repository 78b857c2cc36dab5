// Register driver of the IPv4 sub-core (503) of a ULL stack: the stack's
// network interfaces as a paged table (address, netmask, gateway, configured
// bit, indexes into the Ethernet sub-core's MAC and VLAN tables) and the IPv4
// checksum-error counter. Internal.
//
// Results: 0, or -1 with the errno of libqorl-hw-c. Interface fields reach the
// interface selected last; the caller holds the core lock from the selection
// on.
#pragma once

#include <cstdint>

#include "cores/register_field.h"
#include "qorl/hw/hw.h"

struct qripv4_10g_ull {
    qorl_hw_core* core;
};

// NULL with EINVAL unless core is 503 of major 0.
qripv4_10g_ull* qripv4_10g_ull_create(qorl_hw_core* core);
// NULL accepted.
// qripv4_10g_ull_destroy, _get_major_version, _get_minor_version, _get_revision, _lock,
// _try_lock, _unlock and _reset.
QORL_CORES_DRIVER_CALLS(qripv4_10g_ull, driver)

// 0 when the read fails.
uint16_t qripv4_10g_ull_count_interfaces(const qripv4_10g_ull* driver);
// The same, failing with the read's errno.
int qripv4_10g_ull_read_interface_count(const qripv4_10g_ull* driver, uint16_t* count);
// ERANGE at or beyond the interface count.
int qripv4_10g_ull_select_interface(const qripv4_10g_ull* driver, uint16_t id);
// The id of the selected interface.
int qripv4_10g_ull_get_interface_id(const qripv4_10g_ull* driver, uint16_t* id);

// Indexes of the selected interface's entries in the Ethernet tables.
int qripv4_10g_ull_get_mac(const qripv4_10g_ull* driver, uint16_t* index);
int qripv4_10g_ull_set_mac(const qripv4_10g_ull* driver, uint16_t index);
int qripv4_10g_ull_get_vlan(const qripv4_10g_ull* driver, uint16_t* index);
int qripv4_10g_ull_set_vlan(const qripv4_10g_ull* driver, uint16_t index);

// Integer forms (first byte most significant). The address is written first;
// when that fails the netmask is left alone.
int qripv4_10g_ull_get_address_config(const qripv4_10g_ull* driver, uint32_t* address,
                                      uint32_t* netmask);
int qripv4_10g_ull_set_address_config(const qripv4_10g_ull* driver, uint32_t address,
                                      uint32_t netmask);
int qripv4_10g_ull_get_gateway(const qripv4_10g_ull* driver, uint32_t* gateway);
int qripv4_10g_ull_set_gateway(const qripv4_10g_ull* driver, uint32_t gateway);

// false also when the read fails.
bool qripv4_10g_ull_configured(const qripv4_10g_ull* driver);
// The bit, or -1 with the read's errno: a step that acts on it must not take
// a failed read for an unconfigured interface.
int qripv4_10g_ull_read_configured(const qripv4_10g_ull* driver, bool* configured);
int qripv4_10g_ull_configure(const qripv4_10g_ull* driver);
int qripv4_10g_ull_unconfigure(const qripv4_10g_ull* driver);

int qripv4_10g_ull_get_ipv4_rx_checksum_error_count(const qripv4_10g_ull* driver, uint32_t* count);
