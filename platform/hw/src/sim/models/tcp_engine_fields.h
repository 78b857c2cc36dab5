// The TCP engine's part of the register map, at the same addresses on the TCP
// sub-core of a ULL stack (506) and on the TCP standard stack core (59): the
// stack-wide settings, capabilities and counters, and the session window
// behind which the engine (sim/tcp_engine.h) runs. Both models and the engine
// take these fields from here. What a core places or sizes its own way stays
// in its model: its name pair, checksum verification and safe mode, the
// fast-retransmit flag (one bit on a 506, eight on a 59), a 59's interfaces
// and ARP table.
#pragma once

#include <cstdint>
#include <utility>

#include "sim/models/fields.h"

namespace qorl::sim::tcp_engine_fields {

using field = qorl_hw_register_description;

// ---- Stack fields ----
constexpr field syn_retry_timeout{0x078, 0, 4};
constexpr field mtu{0x100, 0, 16};
constexpr field mss{0x102, 0, 16};
constexpr field session_count{0x104, 0, 16};
constexpr field rx_fifo_size{0x106, 0, 8};
constexpr field drop_tx_if_not_established{0x107, 0, 1};
constexpr field instant_ack{0x107, 2, 1};
constexpr field oos_seqnum{0x107, 3, 1};
constexpr field status_events{0x107, 4, 1};
constexpr field credit_events{0x107, 5, 1};
constexpr field retransmission_external_memory{0x108, 0, 1};
constexpr field retransmission_full_duplex_external_memory{0x109, 0, 1};
constexpr field retransmission_external_memory_latency{0x10a, 0, 8};
constexpr field retransmission_memory_address_width{0x10b, 0, 8};
constexpr field retransmission_memory_data_width{0x10c, 0, 16};
constexpr field reordering{0x114, 0, 1};
constexpr field reordering_memory_address_width{0x115, 0, 8};
constexpr field reordering_memory_data_width{0x116, 0, 16};
constexpr field passive_close{0x190, 0, 1};
constexpr field maximum_segment_lifetime{0x194, 0, 32};

// ---- Stack counters: plain storage ----
constexpr named_field stack_counters[] = {
    {"rx_tcp_checksum_errors", {0x144, 0, 32}},
    {"rx_fifo_backressure", {0x150, 0, 32}},
    {"rx_fifo_maximum_packet_count", {0x15c, 0, 32}},
    {"rx_fifo_used_packet_count", {0x160, 0, 32}},
    {"rx_fifo_max_available_words", {0x164, 0, 32}},
    {"rx_fifo_used_words", {0x168, 0, 32}},
    {"rx_reordering_count", {0x16c, 0, 32}},
    {"rx_reordering_recovered_packet_count", {0x170, 0, 32}},
    {"rx_reordering_stored_packet_count", {0x174, 0, 32}},
    {"rx_reordering_out_of_buffer_packet_count", {0x178, 0, 32}},
    {"rx_reordering_multigap_packet_count", {0x17c, 0, 32}},
};

// ---- Session window paging ----
constexpr field session_select{0x200, 0, 16};
constexpr field session_flag{0x204, 0, 1};
// The bytes of the selected session's page.
constexpr std::pair<uint64_t, uint64_t> session_page{0x208, 0x307};

// ---- Session commands and parameters ----
constexpr field session_reset{0x208, 0, 1};
constexpr field session_open{0x208, 1, 1};
constexpr field session_close{0x208, 2, 1};
constexpr field session_open_refused{0x20a, 0, 1};
constexpr field session_active{0x20c, 0, 1};
constexpr field session_instant_ack{0x20d, 1, 1};
constexpr field session_extra_flag{0x20d, 2, 1};
constexpr field session_interface_id{0x20e, 0, 16};
constexpr field session_source_port{0x210, 0, 16};
constexpr field session_peer_port{0x212, 0, 16};
constexpr field session_peer_address{0x214, 0, 32};
constexpr field session_mss{0x218, 0, 16};
constexpr field session_window{0x21a, 0, 16};
constexpr field session_option_byte{0x21c, 0, 8};
constexpr field session_option_flag{0x220, 0, 1};
constexpr field session_init_seqnum{0x224, 0, 32};
constexpr field session_retry_timeout{0x228, 0, 16};

// ---- Session values ----
constexpr field retry_memory_mask{0x22c, 0, 32};
constexpr field session_status{0x248, 0, 4};
constexpr field rx_next_sequence_number{0x24c, 0, 32};
constexpr field rx_last_ack{0x250, 0, 32};
constexpr field tx_next_sequence_number{0x254, 0, 32};
constexpr field tx_last_ack{0x258, 0, 32};
constexpr field rx_out_of_sequence_max{0x25c, 0, 32};
constexpr field retry_current_seqnum{0x260, 0, 32};
constexpr field retry_current_count{0x264, 0, 8};
constexpr field retry_current_date{0x268, 0, 16};
constexpr field retry_memory_write_pointer{0x26c, 0, 32};
constexpr field retry_memory_read_pointer{0x270, 0, 32};
constexpr field tx_split_size{0x280, 0, 16};
constexpr field remote_mss{0x284, 0, 16};
constexpr field remote_window_size{0x288, 0, 16};
constexpr field remote_window_scale_factor{0x28a, 0, 8};
constexpr field remote_timestamp_enabled{0x28c, 0, 1};
constexpr field remote_timestamp_value{0x290, 0, 32};
constexpr field rx_segment_count{0x2a8, 0, 32};
constexpr field rx_dropped_segment_count{0x2b4, 0, 32};
constexpr field rx_out_of_sequence_segment_count{0x2b8, 0, 32};
constexpr field tx_split_count{0x2c0, 0, 32};
// Counted by the engine on both cores; only the 506's map shows it.
constexpr field tx_state_management_packet_count{0x2c4, 0, 32};
constexpr field tx_ack_only_count{0x2c8, 0, 32};
constexpr field rx_discarded_count{0x2cc, 0, 32};
constexpr field retry_count{0x2d0, 0, 32};
constexpr field rx_user_packet_count{0x2d4, 0, 32};
constexpr field rx_user_byte_count{0x2d8, 0, 32};
constexpr field tx_user_packet_count{0x2dc, 0, 32};
constexpr field tx_user_byte_count{0x2e0, 0, 32};
constexpr field tx_user_drop_count{0x2e4, 0, 32};
constexpr field rx_user_reordering_packet_count{0x2e8, 0, 32};
constexpr field congestion_control_dupplicate_ack_count{0x2f1, 0, 8};
constexpr field congestion_control_state{0x2f2, 0, 8};
constexpr field congestion_window{0x2f4, 0, 32};
constexpr field congestion_threshold{0x2f8, 0, 32};
constexpr field congestion_recover_seqnum{0x2fc, 0, 32};
constexpr field credit_event_sent{0x300, 0, 32};
constexpr field tx_user_byte_count_sent{0x304, 0, 32};

// The session window's fields that both maps have.
constexpr field session_fields[] = {
    session_reset,
    session_open,
    session_close,
    session_open_refused,
    session_active,
    session_instant_ack,
    session_extra_flag,
    session_interface_id,
    session_source_port,
    session_peer_port,
    session_peer_address,
    session_mss,
    session_window,
    session_option_byte,
    session_option_flag,
    session_init_seqnum,
    session_retry_timeout,
    retry_memory_mask,
    session_status,
    rx_next_sequence_number,
    rx_last_ack,
    tx_next_sequence_number,
    tx_last_ack,
    rx_out_of_sequence_max,
    retry_current_seqnum,
    retry_current_count,
    retry_current_date,
    retry_memory_write_pointer,
    retry_memory_read_pointer,
    tx_split_size,
    remote_mss,
    remote_window_size,
    remote_window_scale_factor,
    remote_timestamp_enabled,
    remote_timestamp_value,
    rx_segment_count,
    rx_dropped_segment_count,
    rx_out_of_sequence_segment_count,
    tx_split_count,
    tx_ack_only_count,
    rx_discarded_count,
    retry_count,
    rx_user_packet_count,
    rx_user_byte_count,
    tx_user_packet_count,
    tx_user_byte_count,
    tx_user_drop_count,
    rx_user_reordering_packet_count,
    congestion_control_dupplicate_ack_count,
    congestion_control_state,
    congestion_window,
    congestion_threshold,
    congestion_recover_seqnum,
    credit_event_sent,
    tx_user_byte_count_sent,
};

}  // namespace qorl::sim::tcp_engine_fields
