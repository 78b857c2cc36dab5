// The TCP engine's part of the map, alike in both TCP cores (the standard
// stack and the ULL stack's TCP sub-core): settings, capabilities, counters
// and the session window, and the accessors both drivers make of them alike,
// written once here: each driver's C function of the same name is one line
// over its template. The fields a core places or sizes its own way, and
// their accessors, stay in its driver.
#pragma once

#include <cstdint>
#include <span>

#include "cores/register_field.h"

namespace qorl::cores::tcp_engine {

// One limit shared by the open, close and reset commands, in milliseconds, so a change here alters
// how long all three may wait.
constexpr uint32_t session_command_timeout_ms = 1000;

// ---- Stack fields ----
constexpr register_field syn_retry_timeout{0x078, 0, 4};
// Offsets count bytes, not words: this 16-bit field fills 0x100 and 0x101, and the next one starts
// at 0x102.
constexpr register_field mtu{0x100, 0, 16};
constexpr register_field mss{0x102, 0, 16};
constexpr register_field session_count{0x104, 0, 16};
constexpr register_field rx_fifo_size{0x106, 0, 8};
// Five flags share byte 0x107, at bits 0, 2, 3, 4 and 5. The second number of a field is its
// lowest bit and the third its width, so credit_events at bit 5 has the mask 0x20. Bit 1 has no
// field in this map.
constexpr register_field drop_tx_if_not_established{0x107, 0, 1};
constexpr register_field instant_ack{0x107, 2, 1};
constexpr register_field oos_seqnum{0x107, 3, 1};
constexpr register_field status_events{0x107, 4, 1};
constexpr register_field credit_events{0x107, 5, 1};
constexpr register_field retransmission_external_memory{0x108, 0, 1};
constexpr register_field retransmission_full_duplex_external_memory{0x109, 0, 1};
constexpr register_field retransmission_external_memory_latency{0x10a, 0, 8};
constexpr register_field retransmission_memory_address_width{0x10b, 0, 8};
// Data widths get 16 bits where address widths get 8, since a memory bus of 512 bits would not fit
// in a byte.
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
// Handed to the page change together with session_select and session_count. The session fields
// that follow, from 0x208 on, exist once in the map and show the session whose page is in view.
constexpr register_field session_flag{0x204, 0, 1};

// ---- Session commands and parameters ----
constexpr register_field session_reset{0x208, 0, 1};
// The three commands are neighbouring bits of byte 0x208: reset is 0x01, open 0x02 and close 0x04.
// Each is run through its own field, so the position given here decides which command the core
// sees.
constexpr register_field session_open{0x208, 1, 1};
constexpr register_field session_close{0x208, 2, 1};
// Read as part of an open only. It sits in a byte of its own, apart from the command bits, and
// close and reset do not look at it.
constexpr register_field session_open_refused{0x20a, 0, 1};
constexpr register_field session_active{0x20c, 0, 1};
// Shares byte 0x20d with session_extra_flag, at bits 1 and 2. An open writes them as two separate
// fields, so writing one has to leave the other as it was.
constexpr register_field session_instant_ack{0x20d, 1, 1};
constexpr register_field session_extra_flag{0x20d, 2, 1};
constexpr register_field session_interface_id{0x20e, 0, 16};
constexpr register_field session_source_port{0x210, 0, 16};
constexpr register_field session_peer_port{0x212, 0, 16};
constexpr register_field session_peer_address{0x214, 0, 32};
constexpr register_field session_mss{0x218, 0, 16};
// Written from two places: by an open, as one of its parameters, and later by
// set_session_window_size on its own.
constexpr register_field session_window{0x21a, 0, 16};
constexpr register_field session_option_byte{0x21c, 0, 8};
constexpr register_field session_option_flag{0x220, 0, 1};
constexpr register_field session_init_seqnum{0x224, 0, 32};
constexpr register_field session_retry_timeout{0x228, 0, 16};

// ---- Session values ----
constexpr register_field retry_memory_mask{0x22c, 0, 32};
// Four bits wide, so a status lies between 0 and 15 even though its accessor hands it back in 32
// bits.
constexpr register_field session_status{0x248, 0, 4};
constexpr register_field rx_next_sequence_number{0x24c, 0, 32};
constexpr register_field rx_last_ack{0x250, 0, 32};
constexpr register_field tx_next_sequence_number{0x254, 0, 32};
constexpr register_field tx_last_ack{0x258, 0, 32};
constexpr register_field rx_out_of_sequence_max{0x25c, 0, 32};
constexpr register_field retry_current_seqnum{0x260, 0, 32};
// The 8-bit count kept beside the other retry_current fields. It is a different register from the
// 32-bit retry_count at 0x2d0, and the two have separate accessors.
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
// A 32-bit byte count covers at most 4,294,967,295 bytes, which a 10 Gbit/s stream reaches in
// about 3.4 seconds. Anyone deriving rates from it has to sample more often than that.
constexpr register_field tx_user_byte_count{0x2e0, 0, 32};
constexpr register_field tx_user_drop_count{0x2e4, 0, 32};
constexpr register_field rx_user_reordering_packet_count{0x2e8, 0, 32};
constexpr register_field congestion_control_dupplicate_ack_count{0x2f1, 0, 8};
// One byte wide and placed right after the duplicate acknowledgement count at 0x2f1, so the two
// are neighbours within the 32-bit word at 0x2f0.
constexpr register_field congestion_control_state{0x2f2, 0, 8};
constexpr register_field congestion_window{0x2f4, 0, 32};
constexpr register_field congestion_threshold{0x2f8, 0, 32};
constexpr register_field congestion_recover_seqnum{0x2fc, 0, 32};
constexpr register_field credit_event_sent{0x300, 0, 32};
constexpr register_field tx_user_byte_count_sent{0x304, 0, 32};

// ---- Settings ----

template <typename Driver>
int get_syn_retry_timeout(Driver* driver, uint8_t* timeout) {
    return read_driver_field(driver, syn_retry_timeout, timeout);
}
// The field has four bits, so a timeout has to lie between 0 and 15. The uint8_t parameter admits
// more, and no range test is made at this level: 16 already needs a fifth bit.
template <typename Driver>
int set_syn_retry_timeout(Driver* driver, uint8_t timeout) {
    return write_driver_field(driver, syn_retry_timeout, timeout);
}

// The bool leaves no room for an error: a failed read gives false, the same answer as a disabled
// setting. The enable and disable calls return an int, so there a failure does show.
template <typename Driver>
bool is_passive_close_enabled(Driver* driver) {
    return read_driver_bit(driver, passive_close, true, false);
}
template <typename Driver>
int enable_passive_close(Driver* driver) {
    return write_driver_field(driver, passive_close, 1);
}
template <typename Driver>
int disable_passive_close(Driver* driver) {
    return write_driver_field(driver, passive_close, 0);
}

template <typename Driver>
int get_maximum_segment_lifetime(Driver* driver, uint32_t* lifetime) {
    return read_driver_field(driver, maximum_segment_lifetime, lifetime);
}
// The field takes the full 32 bits, so every value of the parameter fits. The number goes to the
// register without a unit conversion.
template <typename Driver>
int set_maximum_segment_lifetime(Driver* driver, uint32_t lifetime) {
    return write_driver_field(driver, maximum_segment_lifetime, lifetime);
}

// ---- Capabilities (a one-bit one is false when its read fails) ----

template <typename Driver>
int get_mtu(Driver* driver, uint16_t* value) {
    return read_driver_field(driver, mtu, value);
}
template <typename Driver>
int get_mss(Driver* driver, uint16_t* value) {
    return read_driver_field(driver, mss, value);
}
// 0 when the read fails.
template <typename Driver>
uint16_t get_session_count(Driver* driver) {
    // Returned by value rather than through a pointer, so a loop up to this count simply does
    // nothing after a failed read. Valid session indexes run from 0 to one below it.
    return read_driver_count(driver, session_count);
}
template <typename Driver>
int get_rx_fifo_size(Driver* driver, uint8_t* size) {
    return read_driver_field(driver, rx_fifo_size, size);
}
// Reports a bit of the core's configuration. This header offers a way to read it but none to
// change it.
template <typename Driver>
bool drop_tx_packets_if_not_established_enabled(Driver* driver) {
    return read_driver_bit(driver, drop_tx_if_not_established, true, false);
}
template <typename Driver>
bool has_instant_ack(Driver* driver) {
    return read_driver_bit(driver, instant_ack, true, false);
}
template <typename Driver>
bool oos_seqnum_enabled(Driver* driver) {
    return read_driver_bit(driver, oos_seqnum, true, false);
}
template <typename Driver>
bool status_events_enabled(Driver* driver) {
    return read_driver_bit(driver, status_events, true, false);
}
// Reads the same bit as status_events_enabled, so the two names can never stand for different
// facts. A change to one has to be made in the other as well.
template <typename Driver>
bool has_status_events(Driver* driver) {
    return read_driver_bit(driver, status_events, true, false);
}
template <typename Driver>
bool credit_events_enabled(Driver* driver) {
    return read_driver_bit(driver, credit_events, true, false);
}
// The second name for the credit_events bit, paired with credit_events_enabled in the same way.
template <typename Driver>
bool has_credit_events(Driver* driver) {
    return read_driver_bit(driver, credit_events, true, false);
}
template <typename Driver>
bool retransmission_external_memory_enabled(Driver* driver) {
    return read_driver_bit(driver, retransmission_external_memory, true, false);
}
// Has its own bit at 0x109, apart from the external memory bit at 0x108. The two are read
// independently, and neither accessor checks the other.
template <typename Driver>
bool retransmission_full_duplex_external_memory_enabled(Driver* driver) {
    return read_driver_bit(driver, retransmission_full_duplex_external_memory, true, false);
}
// Unlike the one-bit capabilities, this returns a status and stores the number through the
// pointer, so a latency of 0 can be told from a failed read.
template <typename Driver>
int get_retransmission_external_memory_latency(Driver* driver, uint8_t* value) {
    return read_driver_field(driver, retransmission_external_memory_latency, value);
}
template <typename Driver>
int get_retransmission_memory_address_width(Driver* driver, uint8_t* value) {
    return read_driver_field(driver, retransmission_memory_address_width, value);
}
template <typename Driver>
int get_retransmission_memory_data_width(Driver* driver, uint16_t* value) {
    return read_driver_field(driver, retransmission_memory_data_width, value);
}
template <typename Driver>
bool reordering_enabled(Driver* driver) {
    return read_driver_bit(driver, reordering, true, false);
}
template <typename Driver>
int get_reordering_memory_address_width(Driver* driver, uint8_t* value) {
    return read_driver_field(driver, reordering_memory_address_width, value);
}
template <typename Driver>
int get_reordering_memory_data_width(Driver* driver, uint16_t* value) {
    return read_driver_field(driver, reordering_memory_data_width, value);
}

// ---- Stack counters ----

template <typename Driver>
int get_rx_tcp_checksum_errors(Driver* driver, uint32_t* count) {
    return read_driver_field(driver, rx_tcp_checksum_errors, count);
}
template <typename Driver>
int get_rx_fifo_backressure(Driver* driver, uint32_t* count) {
    return read_driver_field(driver, rx_fifo_backressure, count);
}
template <typename Driver>
int get_rx_fifo_maximum_packet_count(Driver* driver, uint32_t* count) {
    return read_driver_field(driver, rx_fifo_maximum_packet_count, count);
}
template <typename Driver>
int get_rx_fifo_used_packet_count(Driver* driver, uint32_t* count) {
    return read_driver_field(driver, rx_fifo_used_packet_count, count);
}
template <typename Driver>
int get_rx_fifo_max_available_words(Driver* driver, uint32_t* count) {
    return read_driver_field(driver, rx_fifo_max_available_words, count);
}
// A separate read from the maximum above. The FIFO may move between the two calls, so the pair is
// not a snapshot of one instant.
template <typename Driver>
int get_rx_fifo_used_words(Driver* driver, uint32_t* count) {
    return read_driver_field(driver, rx_fifo_used_words, count);
}
template <typename Driver>
int get_rx_reordering_count(Driver* driver, uint32_t* count) {
    return read_driver_field(driver, rx_reordering_count, count);
}
template <typename Driver>
int get_rx_reordering_recovered_packet_count(Driver* driver, uint32_t* count) {
    return read_driver_field(driver, rx_reordering_recovered_packet_count, count);
}
template <typename Driver>
int get_rx_reordering_stored_packet_count(Driver* driver, uint32_t* count) {
    return read_driver_field(driver, rx_reordering_stored_packet_count, count);
}
template <typename Driver>
int get_rx_reordering_out_of_buffer_packet_count(Driver* driver, uint32_t* count) {
    return read_driver_field(driver, rx_reordering_out_of_buffer_packet_count, count);
}
template <typename Driver>
int get_rx_reordering_multigap_packet_count(Driver* driver, uint32_t* count) {
    return read_driver_field(driver, rx_reordering_multigap_packet_count, count);
}

// ---- Sessions ----

// The result of qorl_hw_change_page (ERANGE at or beyond the session count).
template <typename Driver>
int select_session(Driver* driver, uint16_t index) {
    // The limit comes from the core's own session_count field, not from a cached number: with 64
    // sessions, 0 to 63 are accepted and 64 gives ERANGE. The choice persists in the core, and the
    // session calls below take no index, so this must succeed before them. Callers sharing a core
    // must not let another selection slip in between selecting and accessing.
    return select_driver_page(driver, session_count, session_select, session_flag, index);
}

// What an open writes, in the map's order.
struct session_parameters {
    // Becomes a one-bit field, as do instant_ack, extra_flag and option_flag, so these four bytes
    // are meant to hold 0 or 1. The other members are exactly as wide as their fields.
    uint8_t active;
    uint8_t instant_ack;
    uint8_t extra_flag;
    uint16_t interface_id;
    uint16_t source_port;
    uint16_t peer_port;
    // Passed on as a plain 32-bit number with no byte order conversion here, and get_peer_address
    // reads it back the same way.
    uint32_t peer_address;
    uint16_t mss;
    uint16_t window;
    uint8_t option_byte;
    uint8_t option_flag;
    uint32_t initial_sequence_number;
    uint16_t retry_timeout;
};

// Opens the selected session: its parameters written, with a core's own ones
// (the standard stack's safe mode) right after active, then the command run
// and its refusal read (EHOSTUNREACH).
template <typename Driver>
int open_session(Driver* driver, const session_parameters& p,
                 std::span<const field_value> after_active = {}) {
    // A list of its own, though it has one entry, so that a core's extra fields can be placed
    // between active and the remaining parameters.
    const field_value active[] = {{session_active, p.active}};
    // Twelve writes in rising address order, from 0x20d to 0x228. Entries pair a field with its
    // value by hand, so a new parameter needs a member in the struct, a field in the map and a
    // line here.
    const field_value rest[] = {
        {session_instant_ack, p.instant_ack},
        {session_extra_flag, p.extra_flag},
        {session_interface_id, p.interface_id},
        {session_source_port, p.source_port},
        {session_peer_port, p.peer_port},
        {session_peer_address, p.peer_address},
        {session_mss, p.mss},
        {session_window, p.window},
        {session_option_byte, p.option_byte},
        {session_option_flag, p.option_flag},
        {session_init_seqnum, p.initial_sequence_number},
        {session_retry_timeout, p.retry_timeout},
    };
    // The parameters go ahead of the command bit because the core opens the session with what the
    // registers hold at that moment. With the default empty span the lists give 1 + 0 + 12 = 13
    // writes; two extra fields would make it 15. The refusal field is passed along so that an open
    // turned down by the core differs from one that ran out of time.
    return run_driver_command_with(driver, {active, after_active, rest}, session_open,
                                   session_open_refused, session_command_timeout_ms);
}

// Acts on the selected session and takes no parameters, so it uses the plain command call, with no
// field writes ahead of it and no refusal to read afterwards.
template <typename Driver>
int close_session(Driver* driver) {
    return run_driver_command(driver, session_close, session_command_timeout_ms);
}
// Runs like close_session but through bit 0 of the command byte. It too reaches only the session
// whose page is in view.
template <typename Driver>
int reset_session(Driver* driver) {
    return run_driver_command(driver, session_reset, session_command_timeout_ms);
}

// Reads back the parameter register that open_session writes, so it tells how the selected session
// was set up. The peer port and peer address getters work the same way.
template <typename Driver>
int get_source_port(Driver* driver, uint16_t* port) {
    return read_driver_field(driver, session_source_port, port);
}
template <typename Driver>
int get_peer_port(Driver* driver, uint16_t* port) {
    return read_driver_field(driver, session_peer_port, port);
}
template <typename Driver>
int get_peer_address(Driver* driver, uint32_t* address) {
    return read_driver_field(driver, session_peer_address, address);
}
// Changes the window without running a command. The session_parameters used for the open are not
// updated, so opening again from the same struct puts the old window back.
template <typename Driver>
int set_session_window_size(Driver* driver, uint16_t window) {
    return write_driver_field(driver, session_window, window);
}
template <typename Driver>
int get_session_window_size(Driver* driver, uint16_t* window) {
    return read_driver_field(driver, session_window, window);
}
// Gives the starting number written by the open, not the present position in the stream. That is
// read through the next sequence number accessors.
template <typename Driver>
int get_session_init_seqnum(Driver* driver, uint32_t* seqnum) {
    return read_driver_field(driver, session_init_seqnum, seqnum);
}
template <typename Driver>
int get_session_status(Driver* driver, uint32_t* status) {
    return read_driver_field(driver, session_status, status);
}

// ---- Session values ----

template <typename Driver>
int get_retry_memory_mask(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, retry_memory_mask, value);
}
// TCP sequence numbers wrap at 2^32, so compare them by unsigned difference and not by size:
// 0x00000010 follows 0xfffffff0 by 0x20 bytes, although it is the smaller number.
template <typename Driver>
int get_rx_next_sequence_number(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, rx_next_sequence_number, value);
}
template <typename Driver>
int get_rx_last_ack(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, rx_last_ack, value);
}
template <typename Driver>
int get_tx_next_sequence_number(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, tx_next_sequence_number, value);
}
// Read on its own, so by the time it is set against the next transmit sequence number, that one
// may have moved on. A difference taken from the two is an estimate while the session is sending.
template <typename Driver>
int get_tx_last_ack(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, tx_last_ack, value);
}
template <typename Driver>
int get_rx_out_of_sequence_max(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, rx_out_of_sequence_max, value);
}
template <typename Driver>
int get_retry_current_seqnum(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, retry_current_seqnum, value);
}
template <typename Driver>
int get_retry_current_count(Driver* driver, uint8_t* value) {
    return read_driver_field(driver, retry_current_count, value);
}
template <typename Driver>
int get_retry_current_date(Driver* driver, uint16_t* value) {
    return read_driver_field(driver, retry_current_date, value);
}
template <typename Driver>
int get_retry_memory_write_pointer(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, retry_memory_write_pointer, value);
}
// Taken in a separate read from the write pointer, so on a busy session the two values can belong
// to different moments.
template <typename Driver>
int get_retry_memory_read_pointer(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, retry_memory_read_pointer, value);
}
template <typename Driver>
int get_tx_split_size(Driver* driver, uint16_t* value) {
    return read_driver_field(driver, tx_split_size, value);
}
template <typename Driver>
int get_remote_mss(Driver* driver, uint16_t* value) {
    return read_driver_field(driver, remote_mss, value);
}
template <typename Driver>
int get_remote_window_size(Driver* driver, uint16_t* value) {
    return read_driver_field(driver, remote_window_size, value);
}
// The window size and this factor are returned separately, and no shift is applied to either here.
// In TCP the factor is a shift count: a window field of 1024 with a factor of 7 means 1024 << 7 =
// 131072 bytes.
template <typename Driver>
int get_remote_window_scale_factor(Driver* driver, uint8_t* value) {
    return read_driver_field(driver, remote_window_scale_factor, value);
}
// A one-bit field returned through a pointer instead of as a bool, so the caller can tell a 0 from
// a failed read.
template <typename Driver>
int get_remote_timestamp_enabled(Driver* driver, uint8_t* value) {
    return read_driver_field(driver, remote_timestamp_enabled, value);
}
template <typename Driver>
int get_remote_timestamp_value(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, remote_timestamp_value, value);
}
// From here on the packet, segment and byte counts are those of the selected session, in contrast
// to the stack counters above. Totals over the sessions need a select_session before each read.
template <typename Driver>
int get_rx_segment_count(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, rx_segment_count, value);
}
template <typename Driver>
int get_rx_dropped_segment_count(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, rx_dropped_segment_count, value);
}
template <typename Driver>
int get_rx_out_of_sequence_segment_count(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, rx_out_of_sequence_segment_count, value);
}
template <typename Driver>
int get_tx_split_count(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, tx_split_count, value);
}
template <typename Driver>
int get_tx_ack_only_count(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, tx_ack_only_count, value);
}
template <typename Driver>
int get_rx_discarded_count(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, rx_discarded_count, value);
}
template <typename Driver>
int get_retry_count(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, retry_count, value);
}
template <typename Driver>
int get_rx_user_packet_count(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, rx_user_packet_count, value);
}
// Read apart from the packet count, so an average packet size worked out from both is approximate
// while data is arriving.
template <typename Driver>
int get_rx_user_byte_count(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, rx_user_byte_count, value);
}
template <typename Driver>
int get_tx_user_packet_count(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, tx_user_packet_count, value);
}
template <typename Driver>
int get_tx_user_byte_count(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, tx_user_byte_count, value);
}
template <typename Driver>
int get_tx_user_drop_count(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, tx_user_drop_count, value);
}
template <typename Driver>
int get_rx_user_reordering_packet_count(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, rx_user_reordering_packet_count, value);
}
// The spelling is common to the field, this template and the driver functions of the same name, so
// a rename has to reach them all together.
template <typename Driver>
int get_congestion_control_dupplicate_ack_count(Driver* driver, uint8_t* value) {
    return read_driver_field(driver, congestion_control_dupplicate_ack_count, value);
}
// The field has 8 bits while the result has 32, so the value stays within 0 to 255. The pointer
// type is part of the accessor's interface and says nothing about the register's width.
template <typename Driver>
int get_congestion_control_state(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, congestion_control_state, value);
}
template <typename Driver>
int get_congestion_window(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, congestion_window, value);
}
// A register of its own next to the congestion window, at 0x2f8 against 0x2f4. Comparing the two
// takes two reads, between which the core may update either.
template <typename Driver>
int get_congestion_threshold(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, congestion_threshold, value);
}
template <typename Driver>
int get_congestion_recover_seqnum(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, congestion_recover_seqnum, value);
}
template <typename Driver>
int get_credit_event_sent(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, credit_event_sent, value);
}
// Reads 0x304, not the 0x2e0 register behind get_tx_user_byte_count. The two counts are kept apart
// in the map, and one must not be substituted for the other.
template <typename Driver>
int get_tx_user_byte_count_sent(Driver* driver, uint32_t* value) {
    return read_driver_field(driver, tx_user_byte_count_sent, value);
}

}  // namespace qorl::cores::tcp_engine
