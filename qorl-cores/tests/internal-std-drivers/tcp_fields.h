// What the TCP cores, standard and ULL, share in their maps and their
// drivers' accessors: the fields read alike at the same place, as rows for
// both drivers' suites, the accessor named after the driver's prefix.
#pragma once

#include <optional>
#include <vector>

#include "qorl/testing/stack_driver.h"

// Rows of expect_getters() for the values of the stack fields, of the driver
// whose accessors begin with prefix.
#define QORL_TEST_TCP_STACK_GETTERS(prefix)                                                     \
    QORL_STACK_GETTER(prefix, syn_retry_timeout, 0x078, 4,                                      \
                      ::qorl::testing::stack_driver::stack_fields),                             \
        QORL_STACK_GETTER(prefix, mtu, 0x100, 16, ::qorl::testing::stack_driver::stack_fields), \
        QORL_STACK_GETTER(prefix, mss, 0x102, 16, ::qorl::testing::stack_driver::stack_fields), \
        QORL_STACK_GETTER(prefix, rx_fifo_size, 0x106, 8,                                       \
                          ::qorl::testing::stack_driver::stack_fields),                         \
        QORL_STACK_GETTER(prefix, retransmission_external_memory_latency, 0x10a, 8,             \
                          ::qorl::testing::stack_driver::stack_fields),                         \
        QORL_STACK_GETTER(prefix, retransmission_memory_address_width, 0x10b, 8,                \
                          ::qorl::testing::stack_driver::stack_fields),                         \
        QORL_STACK_GETTER(prefix, retransmission_memory_data_width, 0x10c, 16,                  \
                          ::qorl::testing::stack_driver::stack_fields),                         \
        QORL_STACK_GETTER(prefix, reordering_memory_address_width, 0x115, 8,                    \
                          ::qorl::testing::stack_driver::stack_fields),                         \
        QORL_STACK_GETTER(prefix, reordering_memory_data_width, 0x116, 16,                      \
                          ::qorl::testing::stack_driver::stack_fields),                         \
        QORL_STACK_GETTER(prefix, rx_tcp_checksum_errors, 0x144, 32,                            \
                          ::qorl::testing::stack_driver::stack_fields),                         \
        QORL_STACK_GETTER(prefix, rx_fifo_backressure, 0x150, 32,                               \
                          ::qorl::testing::stack_driver::stack_fields),                         \
        QORL_STACK_GETTER(prefix, rx_fifo_maximum_packet_count, 0x15c, 32,                      \
                          ::qorl::testing::stack_driver::stack_fields),                         \
        QORL_STACK_GETTER(prefix, rx_fifo_used_packet_count, 0x160, 32,                         \
                          ::qorl::testing::stack_driver::stack_fields),                         \
        QORL_STACK_GETTER(prefix, rx_fifo_max_available_words, 0x164, 32,                       \
                          ::qorl::testing::stack_driver::stack_fields),                         \
        QORL_STACK_GETTER(prefix, rx_fifo_used_words, 0x168, 32,                                \
                          ::qorl::testing::stack_driver::stack_fields),                         \
        QORL_STACK_GETTER(prefix, rx_reordering_count, 0x16c, 32,                               \
                          ::qorl::testing::stack_driver::stack_fields),                         \
        QORL_STACK_GETTER(prefix, rx_reordering_recovered_packet_count, 0x170, 32,              \
                          ::qorl::testing::stack_driver::stack_fields),                         \
        QORL_STACK_GETTER(prefix, rx_reordering_stored_packet_count, 0x174, 32,                 \
                          ::qorl::testing::stack_driver::stack_fields),                         \
        QORL_STACK_GETTER(prefix, rx_reordering_out_of_buffer_packet_count, 0x178, 32,          \
                          ::qorl::testing::stack_driver::stack_fields),                         \
        QORL_STACK_GETTER(prefix, rx_reordering_multigap_packet_count, 0x17c, 32,               \
                          ::qorl::testing::stack_driver::stack_fields),                         \
        QORL_STACK_GETTER(prefix, maximum_segment_lifetime, 0x194, 32,                          \
                          ::qorl::testing::stack_driver::stack_fields),

// The same for the values of the session window, in block.
#define QORL_TEST_TCP_SESSION_GETTERS(prefix, block)                                         \
    QORL_STACK_GETTER(prefix, source_port, 0x210, 16, block),                                \
        QORL_STACK_GETTER(prefix, peer_port, 0x212, 16, block),                              \
        QORL_STACK_GETTER(prefix, peer_address, 0x214, 32, block),                           \
        QORL_STACK_GETTER(prefix, session_window_size, 0x21a, 16, block),                    \
        QORL_STACK_GETTER(prefix, session_init_seqnum, 0x224, 32, block),                    \
        QORL_STACK_GETTER(prefix, retry_memory_mask, 0x22c, 32, block),                      \
        QORL_STACK_GETTER(prefix, session_status, 0x248, 4, block),                          \
        QORL_STACK_GETTER(prefix, status, 0x248, 4, block),                                  \
        QORL_STACK_GETTER(prefix, rx_next_sequence_number, 0x24c, 32, block),                \
        QORL_STACK_GETTER(prefix, rx_last_ack, 0x250, 32, block),                            \
        QORL_STACK_GETTER(prefix, tx_next_sequence_number, 0x254, 32, block),                \
        QORL_STACK_GETTER(prefix, tx_last_ack, 0x258, 32, block),                            \
        QORL_STACK_GETTER(prefix, rx_out_of_sequence_max, 0x25c, 32, block),                 \
        QORL_STACK_GETTER(prefix, retry_current_seqnum, 0x260, 32, block),                   \
        QORL_STACK_GETTER(prefix, retry_current_count, 0x264, 8, block),                     \
        QORL_STACK_GETTER(prefix, retry_current_date, 0x268, 16, block),                     \
        QORL_STACK_GETTER(prefix, retry_memory_write_pointer, 0x26c, 32, block),             \
        QORL_STACK_GETTER(prefix, retry_memory_read_pointer, 0x270, 32, block),              \
        QORL_STACK_GETTER(prefix, tx_split_size, 0x280, 16, block),                          \
        QORL_STACK_GETTER(prefix, remote_mss, 0x284, 16, block),                             \
        QORL_STACK_GETTER(prefix, remote_window_size, 0x288, 16, block),                     \
        QORL_STACK_GETTER(prefix, remote_window_scale_factor, 0x28a, 8, block),              \
        QORL_STACK_GETTER(prefix, remote_timestamp_enabled, 0x28c, 1, block),                \
        QORL_STACK_GETTER(prefix, remote_timestamp_value, 0x290, 32, block),                 \
        QORL_STACK_GETTER(prefix, rx_segment_count, 0x2a8, 32, block),                       \
        QORL_STACK_GETTER(prefix, rx_dropped_segment_count, 0x2b4, 32, block),               \
        QORL_STACK_GETTER(prefix, rx_out_of_sequence_segment_count, 0x2b8, 32, block),       \
        QORL_STACK_GETTER(prefix, tx_split_count, 0x2c0, 32, block),                         \
        QORL_STACK_GETTER(prefix, tx_ack_only_count, 0x2c8, 32, block),                      \
        QORL_STACK_GETTER(prefix, rx_discarded_count, 0x2cc, 32, block),                     \
        QORL_STACK_GETTER(prefix, retry_count, 0x2d0, 32, block),                            \
        QORL_STACK_GETTER(prefix, rx_user_packet_count, 0x2d4, 32, block),                   \
        QORL_STACK_GETTER(prefix, rx_user_byte_count, 0x2d8, 32, block),                     \
        QORL_STACK_GETTER(prefix, tx_user_packet_count, 0x2dc, 32, block),                   \
        QORL_STACK_GETTER(prefix, tx_user_byte_count, 0x2e0, 32, block),                     \
        QORL_STACK_GETTER(prefix, tx_user_drop_count, 0x2e4, 32, block),                     \
        QORL_STACK_GETTER(prefix, rx_user_reordering_packet_count, 0x2e8, 32, block),        \
        QORL_STACK_GETTER(prefix, congestion_control_dupplicate_ack_count, 0x2f1, 8, block), \
        QORL_STACK_GETTER(prefix, congestion_control_state, 0x2f2, 8, block),                \
        QORL_STACK_GETTER(prefix, congestion_window, 0x2f4, 32, block),                      \
        QORL_STACK_GETTER(prefix, congestion_threshold, 0x2f8, 32, block),                   \
        QORL_STACK_GETTER(prefix, congestion_recover_seqnum, 0x2fc, 32, block),              \
        QORL_STACK_GETTER(prefix, credit_event_sent, 0x300, 32, block),                      \
        QORL_STACK_GETTER(prefix, tx_user_byte_count_sent, 0x304, 32, block),

// Rows of expect_bits() for the bits of the stack fields that read 1 as true
// and false on a failed read.
#define QORL_TEST_TCP_FLAGS(prefix)                                                            \
    {"drop_tx_packets_if_not_established_enabled",                                             \
     prefix##_drop_tx_packets_if_not_established_enabled,                                      \
     {0x107, 0, 1},                                                                            \
     true,                                                                                     \
     false},                                                                                   \
        {"has_instant_ack", prefix##_has_instant_ack, {0x107, 2, 1}, true, false},             \
        {"oos_seqnum_enabled", prefix##_oos_seqnum_enabled, {0x107, 3, 1}, true, false},       \
        {"has_status_events", prefix##_has_status_events, {0x107, 4, 1}, true, false},         \
        {"status_events_enabled", prefix##_status_events_enabled, {0x107, 4, 1}, true, false}, \
        {"has_credit_events", prefix##_has_credit_events, {0x107, 5, 1}, true, false},         \
        {"credit_events_enabled", prefix##_credit_events_enabled, {0x107, 5, 1}, true, false}, \
        {"retransmission_external_memory_enabled",                                             \
         prefix##_retransmission_external_memory_enabled,                                      \
         {0x108, 0, 1},                                                                        \
         true,                                                                                 \
         false},                                                                               \
        {"retransmission_full_duplex_external_memory_enabled",                                 \
         prefix##_retransmission_full_duplex_external_memory_enabled,                          \
         {0x109, 0, 1},                                                                        \
         true,                                                                                 \
         false},                                                                               \
        {"reordering_enabled", prefix##_reordering_enabled, {0x114, 0, 1}, true, false},       \
        {"is_passive_close_enabled",                                                           \
         prefix##_is_passive_close_enabled,                                                    \
         {0x190, 0, 1},                                                                        \
         true,                                                                                 \
         false},

// Rows of expect_switches() for the switches of the stack fields that are on
// at 1.
#define QORL_TEST_TCP_SWITCHES(prefix) \
    {"passive close",                  \
     prefix##_enable_passive_close,    \
     prefix##_disable_passive_close,   \
     {0x190, 0, 1},                    \
     1},

namespace qorl::testing::stack_driver {

// The writes, in order, of the open both suites make (active, no instant
// ack, extra flag, interface 3, ports 40000 and 80, peer 10.0.0.2, MSS 1460,
// window 0x8000, option byte 7 and flag 1, sequence 0x12345678, retry 500),
// then the open bit; the standard core writes its safe mode after the active
// flag.
inline std::vector<access> tcp_open_writes(std::optional<access> safe_mode) {
    // Bit 0 of 0x20c is the active flag and heads the list in both variants. The result is meant
    // for comparison with the whole list of captured writes, so the order counts as much as the
    // values. Each record also fixes the bit offset and width: a driver that joined two flags into
    // one wider write would not match, even if the register ended up with the same contents.
    std::vector<access> writes{write_of(0x20c, 0, 1, 1)};
    // Without a value the list has 14 writes: the active flag and the 13 below. With one it has
    // 15. The standard suite passes write_of(0x20d, 0, 1, 1), that is, safe mode on. The caller
    // hands over the complete record, so this function needs to know neither the register nor the
    // bit nor the value expected there.
    if (safe_mode) {
        // It must be added here, before the loop, to stand between the active flag and the
        // instant-ack flag. For the standard core the three flags in 0x20d then follow in bit
        // order: bit 0 safe mode, bit 1 instant ack with 0, bit 2 the extra flag with 1. Added
        // after the loop, it would come behind the open bit and the comparison would fail.
        writes.push_back(*safe_mode);
    }
    for (const access& a : {
             write_of(0x20d, 1, 1, 0),
             write_of(0x20d, 2, 1, 1),
             write_of(0x20e, 0, 16, 3),
             write_of(0x210, 0, 16, 40000),
             write_of(0x212, 0, 16, 80),
             write_of(0x214, 0, 32, 0x0a000002),
             write_of(0x218, 0, 16, 1460),
             write_of(0x21a, 0, 16, 0x8000),
             write_of(0x21c, 0, 8, 7),
             write_of(0x220, 0, 1, 1),
             write_of(0x224, 0, 32, 0x12345678),
             write_of(0x228, 0, 16, 500),
             write_of(0x208, 1, 1, 1),
         }) {
        // Appending keeps the order of the list, which is not the order of addresses: after the
        // retry value at 0x228 comes bit 1 of 0x208, the open bit. It has to stay last, because it
        // starts the open with the parameters that are in the registers at that moment. A new
        // parameter therefore belongs somewhere before that record.
        writes.push_back(a);
    }
    // The list holds writes and nothing else. Whatever the driver reads while it waits for the
    // open to finish, and any page selection made before the call, must be kept out of the
    // captured side: by filtering the trace for writes, and by starting it after the page is
    // selected.
    return writes;
}

}  // namespace qorl::testing::stack_driver
