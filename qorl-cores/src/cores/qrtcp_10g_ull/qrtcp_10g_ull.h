// Register driver of the TCP sub-core (506) of a ULL stack: the stack-wide
// TCP settings, capabilities and counters, and a window of per-session
// registers showing the session selected last. Internal to the library.
//
// Results: 0, or -1 with the errno of libqorl-hw-c; a NULL driver or output
// gives EINVAL, a value wider than its field ERANGE with nothing written.
// Session fields reach the session selected last: the caller holds the core
// lock from the selection on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cores/register_field.h"
#include "qorl/hw/hw.h"

struct qrtcp_10g_ull {
    qorl_hw_core* core;
};

// NULL with EINVAL unless core is 506 of major 0.
qrtcp_10g_ull* qrtcp_10g_ull_create(qorl_hw_core* core);
// NULL accepted.
// qrtcp_10g_ull_destroy, _get_major_version, _get_minor_version, _get_revision, _lock,
// _try_lock, _unlock and _reset.
QORL_CORES_DRIVER_CALLS(qrtcp_10g_ull, nullable)

// Length of the name plus its terminating NUL, or -1 (EINVAL for a NULL or
// empty buffer).
int64_t qrtcp_10g_ull_get_name(qrtcp_10g_ull* driver, char* buffer, size_t size);

// ---- Settings --------------------------------------------------------------

bool qrtcp_10g_ull_is_checksum_verification_enabled(qrtcp_10g_ull* driver);
int qrtcp_10g_ull_enable_checksum_verification(qrtcp_10g_ull* driver);
int qrtcp_10g_ull_disable_checksum_verification(qrtcp_10g_ull* driver);
int qrtcp_10g_ull_get_syn_retry_timeout(qrtcp_10g_ull* driver, uint8_t* timeout);
// 4-bit field: above 15 → ERANGE.
int qrtcp_10g_ull_set_syn_retry_timeout(qrtcp_10g_ull* driver, uint8_t timeout);
bool qrtcp_10g_ull_is_passive_close_enabled(qrtcp_10g_ull* driver);
int qrtcp_10g_ull_enable_passive_close(qrtcp_10g_ull* driver);
int qrtcp_10g_ull_disable_passive_close(qrtcp_10g_ull* driver);
// True also when the read fails.
bool qrtcp_10g_ull_is_safe_mode_enabled(qrtcp_10g_ull* driver);
int qrtcp_10g_ull_enable_safe_mode(qrtcp_10g_ull* driver);
int qrtcp_10g_ull_disable_safe_mode(qrtcp_10g_ull* driver);
int qrtcp_10g_ull_get_maximum_segment_lifetime(qrtcp_10g_ull* driver, uint32_t* lifetime);
int qrtcp_10g_ull_set_maximum_segment_lifetime(qrtcp_10g_ull* driver, uint32_t lifetime);

// ---- Capabilities (booleans are false when the read fails) -----------------

int qrtcp_10g_ull_get_mtu(qrtcp_10g_ull* driver, uint16_t* mtu);
int qrtcp_10g_ull_get_mss(qrtcp_10g_ull* driver, uint16_t* mss);
// 0 when the read fails.
uint16_t qrtcp_10g_ull_get_session_count(qrtcp_10g_ull* driver);
int qrtcp_10g_ull_get_rx_fifo_size(qrtcp_10g_ull* driver, uint8_t* size);
bool qrtcp_10g_ull_drop_tx_packets_if_not_established_enabled(qrtcp_10g_ull* driver);
bool qrtcp_10g_ull_has_instant_ack(qrtcp_10g_ull* driver);
bool qrtcp_10g_ull_oos_seqnum_enabled(qrtcp_10g_ull* driver);
bool qrtcp_10g_ull_status_events_enabled(qrtcp_10g_ull* driver);
bool qrtcp_10g_ull_has_status_events(qrtcp_10g_ull* driver);
bool qrtcp_10g_ull_credit_events_enabled(qrtcp_10g_ull* driver);
bool qrtcp_10g_ull_has_credit_events(qrtcp_10g_ull* driver);
bool qrtcp_10g_ull_retransmission_external_memory_enabled(qrtcp_10g_ull* driver);
bool qrtcp_10g_ull_retransmission_full_duplex_external_memory_enabled(qrtcp_10g_ull* driver);
int qrtcp_10g_ull_get_retransmission_external_memory_latency(qrtcp_10g_ull* driver,
                                                             uint8_t* latency);
int qrtcp_10g_ull_get_retransmission_memory_address_width(qrtcp_10g_ull* driver, uint8_t* width);
int qrtcp_10g_ull_get_retransmission_memory_data_width(qrtcp_10g_ull* driver, uint16_t* width);
bool qrtcp_10g_ull_reordering_enabled(qrtcp_10g_ull* driver);
int qrtcp_10g_ull_get_reordering_memory_address_width(qrtcp_10g_ull* driver, uint8_t* width);
int qrtcp_10g_ull_get_reordering_memory_data_width(qrtcp_10g_ull* driver, uint16_t* width);

// ---- Stack counters --------------------------------------------------------

int qrtcp_10g_ull_get_rx_tcp_checksum_errors(qrtcp_10g_ull* driver, uint32_t* count);
int qrtcp_10g_ull_get_rx_fifo_backressure(qrtcp_10g_ull* driver, uint32_t* count);
int qrtcp_10g_ull_get_rx_fifo_maximum_packet_count(qrtcp_10g_ull* driver, uint32_t* count);
int qrtcp_10g_ull_get_rx_fifo_used_packet_count(qrtcp_10g_ull* driver, uint32_t* count);
int qrtcp_10g_ull_get_rx_fifo_max_available_words(qrtcp_10g_ull* driver, uint32_t* count);
int qrtcp_10g_ull_get_rx_fifo_used_words(qrtcp_10g_ull* driver, uint32_t* count);
int qrtcp_10g_ull_get_rx_reordering_count(qrtcp_10g_ull* driver, uint32_t* count);
int qrtcp_10g_ull_get_rx_reordering_recovered_packet_count(qrtcp_10g_ull* driver, uint32_t* count);
int qrtcp_10g_ull_get_rx_reordering_stored_packet_count(qrtcp_10g_ull* driver, uint32_t* count);
int qrtcp_10g_ull_get_rx_reordering_out_of_buffer_packet_count(qrtcp_10g_ull* driver,
                                                               uint32_t* count);
int qrtcp_10g_ull_get_rx_reordering_multigap_packet_count(qrtcp_10g_ull* driver, uint32_t* count);

// ---- Sessions ----------------------------------------------------------------

// The result of qorl_hw_change_page: negative on failure (ERANGE at or beyond
// the session count).
int qrtcp_10g_ull_select_session(qrtcp_10g_ull* driver, uint16_t index);

// Writes the parameters and runs the open; EHOSTUNREACH when the core refuses
// it, ETIMEDOUT when the command does not end within 1000 ms. One-bit flags
// above 1 → ERANGE before anything is written.
int qrtcp_10g_ull_open_session(qrtcp_10g_ull* driver, uint8_t active, uint8_t instant_ack,
                               uint8_t extra_flag, uint16_t interface_id, uint16_t source_port,
                               uint16_t peer_port, uint32_t peer_address, uint16_t mss,
                               uint16_t window, uint8_t option_byte, uint8_t option_flag,
                               uint32_t initial_sequence_number, uint16_t retry_timeout);
int qrtcp_10g_ull_close_session(qrtcp_10g_ull* driver);
int qrtcp_10g_ull_reset_session(qrtcp_10g_ull* driver);

int qrtcp_10g_ull_get_source_port(qrtcp_10g_ull* driver, uint16_t* port);
int qrtcp_10g_ull_get_peer_port(qrtcp_10g_ull* driver, uint16_t* port);
int qrtcp_10g_ull_get_peer_address(qrtcp_10g_ull* driver, uint32_t* address);
int qrtcp_10g_ull_set_session_window_size(qrtcp_10g_ull* driver, uint16_t window);
int qrtcp_10g_ull_get_session_window_size(qrtcp_10g_ull* driver, uint16_t* window);
int qrtcp_10g_ull_get_session_init_seqnum(qrtcp_10g_ull* driver, uint32_t* seqnum);

// Hardware session state, 0 to 11.
int qrtcp_10g_ull_get_session_status(qrtcp_10g_ull* driver, uint32_t* status);
int qrtcp_10g_ull_get_status(qrtcp_10g_ull* driver, uint32_t* status);

int qrtcp_10g_ull_get_retry_memory_mask(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_rx_next_sequence_number(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_rx_last_ack(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_tx_next_sequence_number(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_tx_last_ack(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_rx_out_of_sequence_max(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_retry_current_seqnum(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_retry_current_count(qrtcp_10g_ull* driver, uint8_t* value);
int qrtcp_10g_ull_get_retry_current_date(qrtcp_10g_ull* driver, uint16_t* value);
int qrtcp_10g_ull_get_retry_memory_write_pointer(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_retry_memory_read_pointer(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_tx_split_size(qrtcp_10g_ull* driver, uint16_t* value);
int qrtcp_10g_ull_get_remote_mss(qrtcp_10g_ull* driver, uint16_t* value);
int qrtcp_10g_ull_get_remote_window_size(qrtcp_10g_ull* driver, uint16_t* value);
int qrtcp_10g_ull_get_remote_window_scale_factor(qrtcp_10g_ull* driver, uint8_t* value);
int qrtcp_10g_ull_get_remote_timestamp_enabled(qrtcp_10g_ull* driver, uint8_t* value);
int qrtcp_10g_ull_get_remote_timestamp_value(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_rx_segment_count(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_rx_dropped_segment_count(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_rx_out_of_sequence_segment_count(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_tx_split_count(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_tx_state_management_packet_count(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_tx_ack_only_count(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_rx_discarded_count(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_retry_count(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_rx_user_packet_count(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_rx_user_byte_count(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_tx_user_packet_count(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_tx_user_byte_count(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_tx_user_drop_count(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_rx_user_reordering_packet_count(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_congestion_control_send_fast_retransmit(qrtcp_10g_ull* driver,
                                                              uint8_t* value);
int qrtcp_10g_ull_get_congestion_control_dupplicate_ack_count(qrtcp_10g_ull* driver,
                                                              uint8_t* value);
int qrtcp_10g_ull_get_congestion_control_state(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_congestion_window(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_congestion_threshold(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_congestion_recover_seqnum(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_credit_event_sent(qrtcp_10g_ull* driver, uint32_t* value);
int qrtcp_10g_ull_get_tx_user_byte_count_sent(qrtcp_10g_ull* driver, uint32_t* value);
