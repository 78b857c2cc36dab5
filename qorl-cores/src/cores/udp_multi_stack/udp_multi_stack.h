// Register driver of the UDP standard stack core (hardware identifier 60): one
// accessor per register field. Internal to the library.
//
// Results: 0, or -1 with the errno of libqorl-hw-c; a value wider than its
// field is refused with ERANGE and nothing is written. Page counts are
// returned directly (0 when the read fails). Interface and session fields
// reach the page selected last; the caller holds the core lock from the
// selection on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cores/register_field.h"
#include "qorl/hw/hw.h"

struct udp_multi_stack {
    qorl_hw_core* core;
};

// Identifier 60, major 1, minor 5 or later; otherwise NULL with EINVAL.
udp_multi_stack* udp_multi_stack_create(qorl_hw_core* core);
// Frees the driver, not the core; NULL accepted.
// udp_multi_stack_destroy, _get_major_version, _get_minor_version, _get_revision, _lock,
// _try_lock, _unlock and _reset.
QORL_CORES_DRIVER_CALLS(udp_multi_stack, nullable)

// ---- Paging --------------------------------------------------------------

uint16_t udp_multi_stack_count_interfaces(udp_multi_stack* driver);
uint16_t udp_multi_stack_get_rx_session_count(udp_multi_stack* driver);
uint16_t udp_multi_stack_get_tx_session_count(udp_multi_stack* driver);
// The result of qorl_hw_change_page: negative on failure (ERANGE at or beyond
// the page count). The session select registers hold 8 bits: an index above
// 255 is refused with ERANGE rather than reaching another session's page.
int udp_multi_stack_select_interface(udp_multi_stack* driver, uint16_t index);
int udp_multi_stack_select_rx_session(udp_multi_stack* driver, uint16_t index);
int udp_multi_stack_select_tx_session(udp_multi_stack* driver, uint16_t index);

// ---- ARP, ICMP, IGMP ----------------------------------------------------------

int udp_multi_stack_get_arp_client_timeout(udp_multi_stack* driver, uint16_t* timeout);
// 12-bit field: above 4095 → ERANGE.
int udp_multi_stack_set_arp_client_timeout(udp_multi_stack* driver, uint16_t timeout);
int udp_multi_stack_enable_arp_server(udp_multi_stack* driver);
int udp_multi_stack_disable_arp_server(udp_multi_stack* driver);
// False when the read fails.
bool udp_multi_stack_is_arp_server_enabled(udp_multi_stack* driver);
int udp_multi_stack_enable_icmp_server(udp_multi_stack* driver);
int udp_multi_stack_disable_icmp_server(udp_multi_stack* driver);
// True also when the read fails.
bool udp_multi_stack_is_icmp_server_enabled(udp_multi_stack* driver);
int udp_multi_stack_enable_igmp(udp_multi_stack* driver);
int udp_multi_stack_disable_igmp(udp_multi_stack* driver);
// True also when the read fails.
bool udp_multi_stack_is_igmp_enabled(udp_multi_stack* driver);

// ---- Stack fields --------------------------------------------------------------

int udp_multi_stack_get_mtu(udp_multi_stack* driver, uint16_t* mtu);
int udp_multi_stack_get_rx_fifo_maximum_packet_count(udp_multi_stack* driver, uint8_t* count);
int udp_multi_stack_get_tx_fifo_maximum_packet_count(udp_multi_stack* driver, uint8_t* count);
int udp_multi_stack_get_etherrx_packet_count(udp_multi_stack* driver, uint32_t* count);
int udp_multi_stack_get_etherrx_crc_error_count(udp_multi_stack* driver, uint32_t* count);
int udp_multi_stack_get_ethertx_packet_count(udp_multi_stack* driver, uint32_t* count);
// Length of the name plus its terminating NUL, or -1 (EINVAL for a NULL or
// empty buffer).
int64_t udp_multi_stack_get_name(udp_multi_stack* driver, char* buffer, size_t size);

// ---- Interface fields (after udp_multi_stack_select_interface) --------------

int udp_multi_stack_get_mac(udp_multi_stack* driver, uint64_t* mac);
// 48-bit field: a wider value → ERANGE.
int udp_multi_stack_set_mac(udp_multi_stack* driver, uint64_t mac);
// VLAN identifier only (12 bits: above 4095 → ERANGE).
int udp_multi_stack_get_vlan(udp_multi_stack* driver, uint16_t* id);
int udp_multi_stack_set_vlan(udp_multi_stack* driver, uint16_t id);
int udp_multi_stack_set_address(udp_multi_stack* driver, uint32_t address, uint32_t netmask);
int udp_multi_stack_get_address(udp_multi_stack* driver, uint32_t* address, uint32_t* netmask);
int udp_multi_stack_get_gateway(udp_multi_stack* driver, uint32_t* gateway);
int udp_multi_stack_set_gateway(udp_multi_stack* driver, uint32_t gateway);

// ---- Receive-session fields (after udp_multi_stack_select_rx_session) -------

// Open (mode 2 when multicast is non-zero, else 1) and close (everything 0)
// write the whole page and apply it: EHOSTUNREACH when the core refuses,
// ETIMEDOUT when the apply bit does not clear within 1000 ms. safe_mode above
// 1 → ERANGE before anything is written.
int udp_multi_stack_open_rx_session(udp_multi_stack* driver, uint8_t multicast, uint8_t safe_mode,
                                    uint16_t interface_id, uint16_t port, uint32_t group_address);
int udp_multi_stack_close_rx_session(udp_multi_stack* driver);
// 0 closed, 1 open for unicast, 2 joined to a multicast group; 0 stored when
// the read fails.
int udp_multi_stack_get_rx_session_status(udp_multi_stack* driver, uint32_t* status);
int udp_multi_stack_get_rx_source_port(udp_multi_stack* driver, uint16_t* port);
int udp_multi_stack_get_rx_user_packet_count(udp_multi_stack* driver, uint32_t* count);
int udp_multi_stack_get_rx_user_byte_count(udp_multi_stack* driver, uint32_t* count);
int udp_multi_stack_get_rx_user_drop_count(udp_multi_stack* driver, uint32_t* count);

// ---- Transmit-session fields (after udp_multi_stack_select_tx_session) ------

int udp_multi_stack_open_tx_session(udp_multi_stack* driver, uint16_t interface_id,
                                    uint16_t source_port, uint16_t peer_port,
                                    uint32_t peer_address);
int udp_multi_stack_close_tx_session(udp_multi_stack* driver);
// 0 closed, 1 open; 0 stored when the read fails.
int udp_multi_stack_get_tx_session_status(udp_multi_stack* driver, uint32_t* status);
int udp_multi_stack_get_tx_peer_port(udp_multi_stack* driver, uint16_t* port);
int udp_multi_stack_get_tx_source_port(udp_multi_stack* driver, uint16_t* port);
int udp_multi_stack_get_tx_peer_address(udp_multi_stack* driver, uint32_t* address);
int udp_multi_stack_get_tx_user_packet_count(udp_multi_stack* driver, uint32_t* count);
int udp_multi_stack_get_tx_user_byte_count(udp_multi_stack* driver, uint32_t* count);
int udp_multi_stack_get_tx_user_error_count(udp_multi_stack* driver, uint32_t* count);
