// Register driver of the Ethernet sub-core (502) of a ULL stack: the MTU, the
// paged MAC and VLAN tables shared by the stack's interfaces, the Ethernet
// counters and, from minor version 1 on, flow control. Internal.
//
// Results: 0, or -1 with the errno of libqorl-hw-c. MAC and VLAN fields reach
// the entry selected last; the caller holds the core lock from the selection
// on. Flow-control accessors need a driver made on a core of minor 1 or later:
// calling one on a minor-0 driver ends the process.
#pragma once

#include <cstdint>

#include "cores/register_field.h"
#include "qorl/hw/hw.h"

struct qreth_10g_ull {
    uint8_t minor;
    qorl_hw_core* core;
    qorl_hw_core* core_minor_1;  // NULL on a minor-0 core
};

// NULL with EINVAL unless core is 502 of major 0.
qreth_10g_ull* qreth_10g_ull_create(qorl_hw_core* core);
// NULL accepted.
// qreth_10g_ull_destroy, _get_major_version, _get_minor_version, _get_revision, _lock,
// _try_lock, _unlock and _reset.
QORL_CORES_DRIVER_CALLS(qreth_10g_ull, driver)

int qreth_10g_ull_get_mtu(const qreth_10g_ull* driver, uint16_t* mtu);

// Table sizes (page counts); 0 when the read fails.
uint16_t qreth_10g_ull_get_mac_count(const qreth_10g_ull* driver);
uint16_t qreth_10g_ull_get_vlan_count(const qreth_10g_ull* driver);
// The same, failing with the read's errno: for callers that must not take a
// failed read for an empty table.
int qreth_10g_ull_read_mac_count(const qreth_10g_ull* driver, uint16_t* count);
int qreth_10g_ull_read_vlan_count(const qreth_10g_ull* driver, uint16_t* count);
// ERANGE at or beyond the table size.
int qreth_10g_ull_select_mac(const qreth_10g_ull* driver, uint16_t index);
int qreth_10g_ull_select_vlan(const qreth_10g_ull* driver, uint16_t index);

// MAC of the selected entry, as a 48-bit integer (wider: ERANGE).
int qreth_10g_ull_get_mac(const qreth_10g_ull* driver, uint64_t* mac);
int qreth_10g_ull_set_mac(const qreth_10g_ull* driver, uint64_t mac);
// false also when the read fails (errno then the read's; an answer read
// leaves errno as it was).
bool qreth_10g_ull_is_mac_up(const qreth_10g_ull* driver);
int qreth_10g_ull_set_mac_up(const qreth_10g_ull* driver);
int qreth_10g_ull_set_mac_down(const qreth_10g_ull* driver);

// Tag of the selected entry: id (12 bits), pcp (0 to 7), dei. A wider id or
// pcp, or a dei above 1, is refused with ERANGE before anything is written.
int qreth_10g_ull_get_vlan(const qreth_10g_ull* driver, uint16_t* id, uint32_t* pcp, bool* dei);
int qreth_10g_ull_set_vlan(const qreth_10g_ull* driver, uint16_t id, uint32_t pcp, uint8_t dei);
// false also when the read fails (errno then the read's; an answer read
// leaves errno as it was).
bool qreth_10g_ull_is_vlan_up(const qreth_10g_ull* driver);
int qreth_10g_ull_set_vlan_up(const qreth_10g_ull* driver);
int qreth_10g_ull_set_vlan_down(const qreth_10g_ull* driver);

int qreth_10g_ull_get_etherrx_packet_count(const qreth_10g_ull* driver, uint32_t* count);
int qreth_10g_ull_get_etherrx_crc_error_count(const qreth_10g_ull* driver, uint32_t* count);
int qreth_10g_ull_get_ethertx_packet_count(const qreth_10g_ull* driver, uint32_t* count);
int qreth_10g_ull_get_ethertx_error_count(const qreth_10g_ull* driver, uint32_t* count);

// ---- Flow control (minor 1 and later) --------------------------------------

// false also when the read fails (errno then the read's; an answer read
// leaves errno as it was).
bool qreth_10g_ull_is_flow_control_available(const qreth_10g_ull* driver);
bool qreth_10g_ull_is_flow_control_enabled(const qreth_10g_ull* driver);
int qreth_10g_ull_enable_flow_control(const qreth_10g_ull* driver);
int qreth_10g_ull_disable_flow_control(const qreth_10g_ull* driver);
// Buffer size, used buffer and thresholds in words; word size in bytes.
int qreth_10g_ull_get_flow_control_buffer_size(const qreth_10g_ull* driver, uint32_t* words);
int qreth_10g_ull_get_flow_control_word_size(const qreth_10g_ull* driver, uint32_t* bytes);
int qreth_10g_ull_get_flow_control_used_buffer(const qreth_10g_ull* driver, uint32_t* words);
int qreth_10g_ull_get_flow_control_pause_frame_count(const qreth_10g_ull* driver, uint32_t* count);
int qreth_10g_ull_get_flow_control_start_pause_threshold(const qreth_10g_ull* driver,
                                                         uint16_t* words);
int qreth_10g_ull_get_flow_control_stop_pause_threshold(const qreth_10g_ull* driver,
                                                        uint16_t* words);
int qreth_10g_ull_get_flow_control_mac_id(const qreth_10g_ull* driver, uint16_t* id);
int qreth_10g_ull_get_flow_control_pause_time(const qreth_10g_ull* driver, uint16_t* quanta);
int qreth_10g_ull_set_flow_control_start_pause_threshold(const qreth_10g_ull* driver,
                                                         uint16_t words);
int qreth_10g_ull_set_flow_control_stop_pause_threshold(const qreth_10g_ull* driver,
                                                        uint16_t words);
int qreth_10g_ull_set_flow_control_mac_id(const qreth_10g_ull* driver, uint16_t id);
int qreth_10g_ull_set_flow_control_pause_time(const qreth_10g_ull* driver, uint16_t quanta);
