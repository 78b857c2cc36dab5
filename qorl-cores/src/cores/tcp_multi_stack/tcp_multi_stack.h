// Register driver of the TCP standard stack core (hardware identifier 59): one
// accessor per register field. Internal to the library.
//
// Results: 0, or -1 with the errno of libqorl-hw-c; a value wider than its
// field is refused with ERANGE and nothing is written. Page counts and the ARP
// entry count are returned directly (0 when the read fails). Interface and
// session fields reach the page selected last; the caller holds the core lock
// from the selection on, and around ARP table commands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cores/register_field.h"
#include "qorl/hw/hw.h"

struct tcp_multi_stack {
    qorl_hw_core* core;
};

// Identifier 59, major 2, minor 3 or later; otherwise NULL with EINVAL.
tcp_multi_stack* tcp_multi_stack_create(qorl_hw_core* core);
// Frees the driver, not the core; NULL accepted.
// tcp_multi_stack_destroy, _get_major_version, _get_minor_version, _get_revision, _lock,
// _try_lock, _unlock and _reset.
QORL_CORES_DRIVER_CALLS(tcp_multi_stack, nullable)

// ---- Paging --------------------------------------------------------------

uint16_t tcp_multi_stack_count_interfaces(tcp_multi_stack* driver);
uint16_t tcp_multi_stack_get_session_count(tcp_multi_stack* driver);
// The result of qorl_hw_change_page: negative on failure (ERANGE at or beyond
// the page count).
int tcp_multi_stack_select_interface(tcp_multi_stack* driver, uint16_t index);
int tcp_multi_stack_select_session(tcp_multi_stack* driver, uint16_t index);

// ---- ARP ----------------------------------------------------------------

int tcp_multi_stack_get_arp_client_timeout(tcp_multi_stack* driver, uint16_t* timeout);
// 12-bit field: above 4095 → ERANGE.
int tcp_multi_stack_set_arp_client_timeout(tcp_multi_stack* driver, uint16_t timeout);
int tcp_multi_stack_enable_arp_server(tcp_multi_stack* driver);
int tcp_multi_stack_disable_arp_server(tcp_multi_stack* driver);
// False when the read fails.
bool tcp_multi_stack_is_arp_server_enabled(tcp_multi_stack* driver);
uint16_t tcp_multi_stack_get_max_arp_entry_count(tcp_multi_stack* driver);
// The same, failing with the read's errno (EINVAL for a NULL argument).
int tcp_multi_stack_read_max_arp_entry_count(tcp_multi_stack* driver, uint16_t* count);
int tcp_multi_stack_get_dynamic_lifetime(tcp_multi_stack* driver, uint16_t* lifetime);
int tcp_multi_stack_set_dynamic_lifetime(tcp_multi_stack* driver, uint16_t lifetime);

// ARP table commands (core lock held by the caller). The core's error flag
// gives EBUSY; a start bit that does not clear within 100 ms gives ETIMEDOUT.
// A MAC wider than 48 bits → ERANGE.
int tcp_multi_stack_add_arp_entry(tcp_multi_stack* driver, uint32_t address, uint64_t mac);
int tcp_multi_stack_delete_arp_entry(tcp_multi_stack* driver, uint32_t address, uint64_t mac);
int tcp_multi_stack_read_arp_entry(tcp_multi_stack* driver, uint16_t index, uint32_t* address,
                                   uint64_t* mac);
int tcp_multi_stack_flush_dynamic_arp_entries(tcp_multi_stack* driver);
// The read command, a refusal told apart from a failed step: 0 read, 1 the
// core refused it (an empty position), -1 with errno when a step failed.
int tcp_multi_stack_read_arp_position(tcp_multi_stack* driver, uint16_t index, uint32_t* address,
                                      uint64_t* mac);

// ---- ICMP, checksum verification ------------------------------------------

int tcp_multi_stack_enable_icmp_server(tcp_multi_stack* driver);
int tcp_multi_stack_disable_icmp_server(tcp_multi_stack* driver);
// True also when the read fails.
bool tcp_multi_stack_is_icmp_server_enabled(tcp_multi_stack* driver);
int tcp_multi_stack_enable_checksum_verification(tcp_multi_stack* driver);
int tcp_multi_stack_disable_checksum_verification(tcp_multi_stack* driver);
// False when the read fails.
bool tcp_multi_stack_is_checksum_verification_enabled(tcp_multi_stack* driver);

// ---- TCP engine settings and capabilities ---------------------------------

int tcp_multi_stack_get_syn_retry_timeout(tcp_multi_stack* driver, uint8_t* timeout);
// 4-bit field: above 15 → ERANGE.
int tcp_multi_stack_set_syn_retry_timeout(tcp_multi_stack* driver, uint8_t timeout);
int tcp_multi_stack_enable_passive_close(tcp_multi_stack* driver);
int tcp_multi_stack_disable_passive_close(tcp_multi_stack* driver);
bool tcp_multi_stack_is_passive_close_enabled(tcp_multi_stack* driver);
int tcp_multi_stack_get_maximum_segment_lifetime(tcp_multi_stack* driver, uint32_t* lifetime);
int tcp_multi_stack_set_maximum_segment_lifetime(tcp_multi_stack* driver, uint32_t lifetime);

int tcp_multi_stack_get_mtu(tcp_multi_stack* driver, uint16_t* mtu);
int tcp_multi_stack_get_mss(tcp_multi_stack* driver, uint16_t* mss);
int tcp_multi_stack_get_rx_fifo_size(tcp_multi_stack* driver, uint8_t* size);
bool tcp_multi_stack_drop_tx_packets_if_not_established_enabled(tcp_multi_stack* driver);
bool tcp_multi_stack_has_instant_ack(tcp_multi_stack* driver);
bool tcp_multi_stack_oos_seqnum_enabled(tcp_multi_stack* driver);
bool tcp_multi_stack_has_status_events(tcp_multi_stack* driver);
bool tcp_multi_stack_status_events_enabled(tcp_multi_stack* driver);
bool tcp_multi_stack_has_credit_events(tcp_multi_stack* driver);
bool tcp_multi_stack_credit_events_enabled(tcp_multi_stack* driver);
bool tcp_multi_stack_retransmission_external_memory_enabled(tcp_multi_stack* driver);
bool tcp_multi_stack_retransmission_full_duplex_external_memory_enabled(tcp_multi_stack* driver);
int tcp_multi_stack_get_retransmission_external_memory_latency(tcp_multi_stack* driver,
                                                               uint8_t* latency);
int tcp_multi_stack_get_retransmission_memory_address_width(tcp_multi_stack* driver,
                                                            uint8_t* width);
int tcp_multi_stack_get_retransmission_memory_data_width(tcp_multi_stack* driver, uint16_t* width);
bool tcp_multi_stack_reordering_enabled(tcp_multi_stack* driver);
int tcp_multi_stack_get_reordering_memory_address_width(tcp_multi_stack* driver, uint8_t* width);
int tcp_multi_stack_get_reordering_memory_data_width(tcp_multi_stack* driver, uint16_t* width);

// Length of the name plus its terminating NUL, or -1 (EINVAL for a NULL or
// empty buffer).
int64_t tcp_multi_stack_get_name(tcp_multi_stack* driver, char* buffer, size_t size);

// ---- Stack counters ----------------------------------------------------------

int tcp_multi_stack_get_etherrx_packet_count(tcp_multi_stack* driver, uint32_t* count);
int tcp_multi_stack_get_etherrx_crc_error_count(tcp_multi_stack* driver, uint32_t* count);
int tcp_multi_stack_get_ethertx_packet_count(tcp_multi_stack* driver, uint32_t* count);
int tcp_multi_stack_get_ipv4_rx_checksum_error_count(tcp_multi_stack* driver, uint32_t* count);
int tcp_multi_stack_get_rx_tcp_checksum_errors(tcp_multi_stack* driver, uint32_t* count);
int tcp_multi_stack_get_rx_fifo_backressure(tcp_multi_stack* driver, uint32_t* count);
int tcp_multi_stack_get_rx_fifo_maximum_packet_count(tcp_multi_stack* driver, uint32_t* count);
int tcp_multi_stack_get_rx_fifo_used_packet_count(tcp_multi_stack* driver, uint32_t* count);
int tcp_multi_stack_get_rx_fifo_max_available_words(tcp_multi_stack* driver, uint32_t* count);
int tcp_multi_stack_get_rx_fifo_used_words(tcp_multi_stack* driver, uint32_t* count);
int tcp_multi_stack_get_rx_reordering_count(tcp_multi_stack* driver, uint32_t* count);
int tcp_multi_stack_get_rx_reordering_recovered_packet_count(tcp_multi_stack* driver,
                                                             uint32_t* count);
int tcp_multi_stack_get_rx_reordering_stored_packet_count(tcp_multi_stack* driver, uint32_t* count);
int tcp_multi_stack_get_rx_reordering_out_of_buffer_packet_count(tcp_multi_stack* driver,
                                                                 uint32_t* count);
int tcp_multi_stack_get_rx_reordering_multigap_packet_count(tcp_multi_stack* driver,
                                                            uint32_t* count);

// ---- Interface fields (after tcp_multi_stack_select_interface) --------------

int tcp_multi_stack_get_mac(tcp_multi_stack* driver, uint64_t* mac);
// 48-bit field: a wider value → ERANGE.
int tcp_multi_stack_set_mac(tcp_multi_stack* driver, uint64_t mac);
// Identifier (12 bits), priority (0 to 7), drop-eligible flag (0 or 1); any
// of them out of range → ERANGE before anything is written.
int tcp_multi_stack_set_vlan(tcp_multi_stack* driver, uint16_t id, uint8_t priority,
                             uint8_t drop_eligible);
int tcp_multi_stack_get_vlan(tcp_multi_stack* driver, uint16_t* id, uint32_t* priority,
                             bool* drop_eligible);
int tcp_multi_stack_set_address(tcp_multi_stack* driver, uint32_t address, uint32_t netmask);
int tcp_multi_stack_get_address(tcp_multi_stack* driver, uint32_t* address, uint32_t* netmask);
int tcp_multi_stack_get_gateway(tcp_multi_stack* driver, uint32_t* gateway);
int tcp_multi_stack_set_gateway(tcp_multi_stack* driver, uint32_t gateway);

// ---- Session fields (after tcp_multi_stack_select_session) ------------------

// Writes the parameters and starts the open; EHOSTUNREACH when the core
// refuses it, ETIMEDOUT when the command does not end within 1000 ms. The
// one-bit flags (active, safe_mode, instant_ack, extra_flag, option_flag)
// above 1 → ERANGE before anything is written.
int tcp_multi_stack_open_session(tcp_multi_stack* driver, uint8_t active, uint8_t safe_mode,
                                 uint8_t instant_ack, uint8_t extra_flag, uint16_t interface_id,
                                 uint16_t source_port, uint16_t peer_port, uint32_t peer_address,
                                 uint16_t mss, uint16_t window, uint8_t option_byte,
                                 uint8_t option_flag, uint32_t initial_sequence_number,
                                 uint16_t retry_timeout);
int tcp_multi_stack_close_session(tcp_multi_stack* driver);
int tcp_multi_stack_reset_session(tcp_multi_stack* driver);

int tcp_multi_stack_get_source_port(tcp_multi_stack* driver, uint16_t* port);
int tcp_multi_stack_get_peer_port(tcp_multi_stack* driver, uint16_t* port);
int tcp_multi_stack_get_peer_address(tcp_multi_stack* driver, uint32_t* address);
int tcp_multi_stack_set_session_window_size(tcp_multi_stack* driver, uint16_t window);
int tcp_multi_stack_get_session_window_size(tcp_multi_stack* driver, uint16_t* window);
int tcp_multi_stack_get_session_init_seqnum(tcp_multi_stack* driver, uint32_t* seqnum);

// Hardware session state, 0 to 11.
int tcp_multi_stack_get_session_status(tcp_multi_stack* driver, uint32_t* status);
int tcp_multi_stack_get_status(tcp_multi_stack* driver, uint32_t* status);

int tcp_multi_stack_get_retry_memory_mask(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_rx_next_sequence_number(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_rx_last_ack(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_tx_next_sequence_number(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_tx_last_ack(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_rx_out_of_sequence_max(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_retry_current_seqnum(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_retry_current_count(tcp_multi_stack* driver, uint8_t* value);
int tcp_multi_stack_get_retry_current_date(tcp_multi_stack* driver, uint16_t* value);
int tcp_multi_stack_get_retry_memory_write_pointer(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_retry_memory_read_pointer(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_tx_split_size(tcp_multi_stack* driver, uint16_t* value);
int tcp_multi_stack_get_remote_mss(tcp_multi_stack* driver, uint16_t* value);
int tcp_multi_stack_get_remote_window_size(tcp_multi_stack* driver, uint16_t* value);
int tcp_multi_stack_get_remote_window_scale_factor(tcp_multi_stack* driver, uint8_t* value);
int tcp_multi_stack_get_remote_timestamp_enabled(tcp_multi_stack* driver, uint8_t* value);
int tcp_multi_stack_get_remote_timestamp_value(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_rx_segment_count(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_rx_dropped_segment_count(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_rx_out_of_sequence_segment_count(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_tx_split_count(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_tx_ack_only_count(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_rx_discarded_count(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_retry_count(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_rx_user_packet_count(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_rx_user_byte_count(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_tx_user_packet_count(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_tx_user_byte_count(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_tx_user_drop_count(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_rx_user_reordering_packet_count(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_congestion_control_send_fast_retransmit(tcp_multi_stack* driver,
                                                                uint8_t* value);
int tcp_multi_stack_get_congestion_control_dupplicate_ack_count(tcp_multi_stack* driver,
                                                                uint8_t* value);
int tcp_multi_stack_get_congestion_control_state(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_congestion_window(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_congestion_threshold(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_congestion_recover_seqnum(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_credit_event_sent(tcp_multi_stack* driver, uint32_t* value);
int tcp_multi_stack_get_tx_user_byte_count_sent(tcp_multi_stack* driver, uint32_t* value);
