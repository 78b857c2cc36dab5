// The TCP engine's part of the map, alike in both TCP cores (the standard
// stack and the ULL stack's TCP sub-core): settings, capabilities, counters
// and the session window, and the accessors both drivers make of them alike.
// The fields a core places or sizes its own way stay in its driver.
#pragma once

#include <cstdint>

#include "cores/register_field.h"

namespace qorl::cores::tcp_engine {

constexpr uint32_t session_command_timeout_ms = 1000;

// ---- Stack fields ----
constexpr register_field syn_retry_timeout{0x078, 0, 4};
constexpr register_field mtu{0x100, 0, 16};
constexpr register_field mss{0x102, 0, 16};
constexpr register_field session_count{0x104, 0, 16};
constexpr register_field rx_fifo_size{0x106, 0, 8};
constexpr register_field drop_tx_if_not_established{0x107, 0, 1};
constexpr register_field instant_ack{0x107, 2, 1};
constexpr register_field oos_seqnum{0x107, 3, 1};
constexpr register_field status_events{0x107, 4, 1};
constexpr register_field credit_events{0x107, 5, 1};
constexpr register_field retransmission_external_memory{0x108, 0, 1};
constexpr register_field retransmission_full_duplex_external_memory{0x109, 0, 1};
constexpr register_field retransmission_external_memory_latency{0x10a, 0, 8};
constexpr register_field retransmission_memory_address_width{0x10b, 0, 8};
constexpr register_field retransmission_memory_data_width{0x10c, 0, 16};
constexpr register_field reordering{0x114, 0, 1};
constexpr register_field reordering_memory_address_width{0x115, 0, 8};
constexpr register_field reordering_memory_data_width{0x116, 0, 16};
constexpr register_field passive_close{0x190, 0, 1};
constexpr register_field maximum_segment_lifetime{0x194, 0, 32};

// ---- Stack counters ----
constexpr register_field rx_tcp_checksum_errors{0x144, 0, 32};
constexpr register_field rx_fifo_backressure{0x150, 0, 32};
constexpr register_field rx_fifo_maximum_packet_count{0x15c, 0, 32};
constexpr register_field rx_fifo_used_packet_count{0x160, 0, 32};
constexpr register_field rx_fifo_max_available_words{0x164, 0, 32};
constexpr register_field rx_fifo_used_words{0x168, 0, 32};
constexpr register_field rx_reordering_count{0x16c, 0, 32};
constexpr register_field rx_reordering_recovered_packet_count{0x170, 0, 32};
constexpr register_field rx_reordering_stored_packet_count{0x174, 0, 32};
constexpr register_field rx_reordering_out_of_buffer_packet_count{0x178, 0, 32};
constexpr register_field rx_reordering_multigap_packet_count{0x17c, 0, 32};

// ---- Session window paging ----
constexpr register_field session_select{0x200, 0, 16};
constexpr register_field session_flag{0x204, 0, 1};

// ---- Session commands and parameters ----
constexpr register_field session_reset{0x208, 0, 1};
constexpr register_field session_open{0x208, 1, 1};
constexpr register_field session_close{0x208, 2, 1};
constexpr register_field session_open_refused{0x20a, 0, 1};
constexpr register_field session_active{0x20c, 0, 1};
constexpr register_field session_instant_ack{0x20d, 1, 1};
constexpr register_field session_extra_flag{0x20d, 2, 1};
constexpr register_field session_interface_id{0x20e, 0, 16};
constexpr register_field session_source_port{0x210, 0, 16};
constexpr register_field session_peer_port{0x212, 0, 16};
constexpr register_field session_peer_address{0x214, 0, 32};
constexpr register_field session_mss{0x218, 0, 16};
constexpr register_field session_window{0x21a, 0, 16};
constexpr register_field session_option_byte{0x21c, 0, 8};
constexpr register_field session_option_flag{0x220, 0, 1};
constexpr register_field session_init_seqnum{0x224, 0, 32};
constexpr register_field session_retry_timeout{0x228, 0, 16};

// ---- Session values ----
constexpr register_field retry_memory_mask{0x22c, 0, 32};
constexpr register_field session_status{0x248, 0, 4};
constexpr register_field rx_next_sequence_number{0x24c, 0, 32};
constexpr register_field rx_last_ack{0x250, 0, 32};
constexpr register_field tx_next_sequence_number{0x254, 0, 32};
constexpr register_field tx_last_ack{0x258, 0, 32};
constexpr register_field rx_out_of_sequence_max{0x25c, 0, 32};
constexpr register_field retry_current_seqnum{0x260, 0, 32};
constexpr register_field retry_current_count{0x264, 0, 8};
constexpr register_field retry_current_date{0x268, 0, 16};
constexpr register_field retry_memory_write_pointer{0x26c, 0, 32};
constexpr register_field retry_memory_read_pointer{0x270, 0, 32};
constexpr register_field tx_split_size{0x280, 0, 16};
constexpr register_field remote_mss{0x284, 0, 16};
constexpr register_field remote_window_size{0x288, 0, 16};
constexpr register_field remote_window_scale_factor{0x28a, 0, 8};
constexpr register_field remote_timestamp_enabled{0x28c, 0, 1};
constexpr register_field remote_timestamp_value{0x290, 0, 32};
constexpr register_field rx_segment_count{0x2a8, 0, 32};
constexpr register_field rx_dropped_segment_count{0x2b4, 0, 32};
constexpr register_field rx_out_of_sequence_segment_count{0x2b8, 0, 32};
constexpr register_field tx_split_count{0x2c0, 0, 32};
constexpr register_field tx_ack_only_count{0x2c8, 0, 32};
constexpr register_field rx_discarded_count{0x2cc, 0, 32};
constexpr register_field retry_count{0x2d0, 0, 32};
constexpr register_field rx_user_packet_count{0x2d4, 0, 32};
constexpr register_field rx_user_byte_count{0x2d8, 0, 32};
constexpr register_field tx_user_packet_count{0x2dc, 0, 32};
constexpr register_field tx_user_byte_count{0x2e0, 0, 32};
constexpr register_field tx_user_drop_count{0x2e4, 0, 32};
constexpr register_field rx_user_reordering_packet_count{0x2e8, 0, 32};
constexpr register_field congestion_control_dupplicate_ack_count{0x2f1, 0, 8};
constexpr register_field congestion_control_state{0x2f2, 0, 8};
constexpr register_field congestion_window{0x2f4, 0, 32};
constexpr register_field congestion_threshold{0x2f8, 0, 32};
constexpr register_field congestion_recover_seqnum{0x2fc, 0, 32};
constexpr register_field credit_event_sent{0x300, 0, 32};
constexpr register_field tx_user_byte_count_sent{0x304, 0, 32};

}  // namespace qorl::cores::tcp_engine

// The one-bit capabilities, read as set at 1: X(accessor, field).
#define QORL_TCP_ENGINE_BITS(X)                                               \
    X(drop_tx_packets_if_not_established_enabled, drop_tx_if_not_established) \
    X(has_instant_ack, instant_ack)                                           \
    X(oos_seqnum_enabled, oos_seqnum)                                         \
    X(status_events_enabled, status_events)                                   \
    X(has_status_events, status_events)                                       \
    X(credit_events_enabled, credit_events)                                   \
    X(has_credit_events, credit_events)                                       \
    X(retransmission_external_memory_enabled, retransmission_external_memory) \
    X(retransmission_full_duplex_external_memory_enabled,                     \
      retransmission_full_duplex_external_memory)                             \
    X(reordering_enabled, reordering)

// The values read through a getter named after their field: X(field, type).
#define QORL_TCP_ENGINE_VALUES(X)                         \
    X(retransmission_external_memory_latency, uint8_t)    \
    X(retransmission_memory_address_width, uint8_t)       \
    X(retransmission_memory_data_width, uint16_t)         \
    X(reordering_memory_address_width, uint8_t)           \
    X(reordering_memory_data_width, uint16_t)             \
    X(rx_tcp_checksum_errors, uint32_t)                   \
    X(rx_fifo_backressure, uint32_t)                      \
    X(rx_fifo_maximum_packet_count, uint32_t)             \
    X(rx_fifo_used_packet_count, uint32_t)                \
    X(rx_fifo_max_available_words, uint32_t)              \
    X(rx_fifo_used_words, uint32_t)                       \
    X(rx_reordering_count, uint32_t)                      \
    X(rx_reordering_recovered_packet_count, uint32_t)     \
    X(rx_reordering_stored_packet_count, uint32_t)        \
    X(rx_reordering_out_of_buffer_packet_count, uint32_t) \
    X(rx_reordering_multigap_packet_count, uint32_t)      \
    X(retry_memory_mask, uint32_t)                        \
    X(rx_next_sequence_number, uint32_t)                  \
    X(rx_last_ack, uint32_t)                              \
    X(tx_next_sequence_number, uint32_t)                  \
    X(tx_last_ack, uint32_t)                              \
    X(rx_out_of_sequence_max, uint32_t)                   \
    X(retry_current_seqnum, uint32_t)                     \
    X(retry_current_count, uint8_t)                       \
    X(retry_current_date, uint16_t)                       \
    X(retry_memory_write_pointer, uint32_t)               \
    X(retry_memory_read_pointer, uint32_t)                \
    X(tx_split_size, uint16_t)                            \
    X(remote_mss, uint16_t)                               \
    X(remote_window_size, uint16_t)                       \
    X(remote_window_scale_factor, uint8_t)                \
    X(remote_timestamp_enabled, uint8_t)                  \
    X(remote_timestamp_value, uint32_t)                   \
    X(rx_segment_count, uint32_t)                         \
    X(rx_dropped_segment_count, uint32_t)                 \
    X(rx_out_of_sequence_segment_count, uint32_t)         \
    X(tx_split_count, uint32_t)                           \
    X(tx_ack_only_count, uint32_t)                        \
    X(rx_discarded_count, uint32_t)                       \
    X(retry_count, uint32_t)                              \
    X(rx_user_packet_count, uint32_t)                     \
    X(rx_user_byte_count, uint32_t)                       \
    X(tx_user_packet_count, uint32_t)                     \
    X(tx_user_byte_count, uint32_t)                       \
    X(tx_user_drop_count, uint32_t)                       \
    X(rx_user_reordering_packet_count, uint32_t)          \
    X(congestion_control_send_fast_retransmit, uint8_t)   \
    X(congestion_control_dupplicate_ack_count, uint8_t)   \
    X(congestion_control_state, uint32_t)                 \
    X(congestion_window, uint32_t)                        \
    X(congestion_threshold, uint32_t)                     \
    X(congestion_recover_seqnum, uint32_t)                \
    X(credit_event_sent, uint32_t)                        \
    X(tx_user_byte_count_sent, uint32_t)
