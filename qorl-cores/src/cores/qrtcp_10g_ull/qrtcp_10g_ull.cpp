/*
 * Gives the TCP core a flat set of calls, nearly all of them handed straight to the shared
 * tcp_engine functions, which hold the common register map. The name, checksum verification, safe
 * mode and two session values use fields defined here instead. Session calls carry no index:
 * qrtcp_10g_ull_select_session picks the session, and opening, closing and reading then work on
 * that one. The selection is shared state, so a caller must keep others out from the select to its
 * last session call.
 */
#include "cores/qrtcp_10g_ull/qrtcp_10g_ull.h"

#include "cores/register_field.h"
#include "cores/tcp_engine_map.h"
#include "hardware_ids.h"

using namespace qorl::cores;

namespace {

using field = register_field;

// ---- Stack fields (the engine's are in tcp_engine_map.h) ----
constexpr field name_index{0x10, 0, 16};
// Works as a pair with name_index, and both are handed to read_driver_name: the name is reached
// through a 16-bit window rather than laid out in registers of its own.
constexpr field name_data{0x12, 0, 16};
constexpr field checksum_verification{0x3c, 0, 1};
// Bit 1 of its byte, mask 0x02, not bit 0 as in the other one-bit fields here.
constexpr field safe_mode{0x190, 1, 1};

// ---- Session values ----
constexpr field tx_state_management_packet_count{0x2c4, 0, 32};
constexpr field congestion_control_send_fast_retransmit{0x2f0, 0, 1};

}  // namespace

qrtcp_10g_ull* qrtcp_10g_ull_create(qorl_hw_core* core) {
    // Keeps no minor version, unlike the Ethernet and ARP drivers: none of the calls below depends
    // on one.
    return create_driver<qrtcp_10g_ull>(core, hardware_ids::ull_tcp, 0);
}

int64_t qrtcp_10g_ull_get_name(qrtcp_10g_ull* driver, char* buffer, size_t size) {
    return read_driver_name(driver, name_index, name_data, buffer, size);
}

// ---- Settings --------------------------------------------------------------

bool qrtcp_10g_ull_is_checksum_verification_enabled(qrtcp_10g_ull* driver) {
    // The last two arguments differ from those of the safe-mode query, which passes true twice.
    // Copying one call over the other would change what it answers.
    return read_driver_bit(driver, checksum_verification, true, false);
}
int qrtcp_10g_ull_enable_checksum_verification(qrtcp_10g_ull* driver) {
    return write_driver_field(driver, checksum_verification, 1);
}
int qrtcp_10g_ull_disable_checksum_verification(qrtcp_10g_ull* driver) {
    return write_driver_field(driver, checksum_verification, 0);
}

int qrtcp_10g_ull_get_syn_retry_timeout(qrtcp_10g_ull* driver, uint8_t* timeout) {
    return tcp_engine::get_syn_retry_timeout(driver, timeout);
}
int qrtcp_10g_ull_set_syn_retry_timeout(qrtcp_10g_ull* driver, uint8_t timeout) {
    // The value goes on as it came, with no range check or unit conversion at this level; a
    // refusal can come from tcp_engine alone. The other forwarding setters below work the same
    // way.
    return tcp_engine::set_syn_retry_timeout(driver, timeout);
}

bool qrtcp_10g_ull_is_passive_close_enabled(qrtcp_10g_ull* driver) {
    // A bool leaves no room for a status, so what a failed read looks like is settled inside
    // tcp_engine. Callers that must tell failure from "off" cannot do so from the return value.
    return tcp_engine::is_passive_close_enabled(driver);
}
int qrtcp_10g_ull_enable_passive_close(qrtcp_10g_ull* driver) {
    return tcp_engine::enable_passive_close(driver);
}
int qrtcp_10g_ull_disable_passive_close(qrtcp_10g_ull* driver) {
    return tcp_engine::disable_passive_close(driver);
}

// Unknown reads as on: a caller must not take a stack for unprotected when it
// cannot tell.
bool qrtcp_10g_ull_is_safe_mode_enabled(qrtcp_10g_ull* driver) {
    return read_driver_bit(driver, safe_mode, true, true);
}
int qrtcp_10g_ull_enable_safe_mode(qrtcp_10g_ull* driver) {
    return write_driver_field(driver, safe_mode, 1);
}
int qrtcp_10g_ull_disable_safe_mode(qrtcp_10g_ull* driver) {
    return write_driver_field(driver, safe_mode, 0);
}

int qrtcp_10g_ull_get_maximum_segment_lifetime(qrtcp_10g_ull* driver, uint32_t* lifetime) {
    return tcp_engine::get_maximum_segment_lifetime(driver, lifetime);
}
int qrtcp_10g_ull_set_maximum_segment_lifetime(qrtcp_10g_ull* driver, uint32_t lifetime) {
    // In TCP the TIME-WAIT state lasts twice this lifetime, so a lifetime of 30 seconds means a
    // wait of 60. Too low a value lets late segments of an old connection meet a new one on the
    // same ports.
    return tcp_engine::set_maximum_segment_lifetime(driver, lifetime);
}

// ---- Capabilities ------------------------------------------------------------

int qrtcp_10g_ull_get_mtu(qrtcp_10g_ull* driver, uint16_t* mtu) {
    return tcp_engine::get_mtu(driver, mtu);
}
int qrtcp_10g_ull_get_mss(qrtcp_10g_ull* driver, uint16_t* mss) {
    // Read from the engine, not worked out from the MTU. Over IPv4 with no options the two
    // normally differ by 40 header bytes, for example 1500 and 1460.
    return tcp_engine::get_mss(driver, mss);
}
uint16_t qrtcp_10g_ull_get_session_count(qrtcp_10g_ull* driver) {
    // Returns the count itself with no status beside it, so a scan that uses it as a bound cannot
    // learn from the result that a read failed.
    return tcp_engine::get_session_count(driver);
}
int qrtcp_10g_ull_get_rx_fifo_size(qrtcp_10g_ull* driver, uint8_t* size) {
    return tcp_engine::get_rx_fifo_size(driver, size);
}
bool qrtcp_10g_ull_drop_tx_packets_if_not_established_enabled(qrtcp_10g_ull* driver) {
    return tcp_engine::drop_tx_packets_if_not_established_enabled(driver);
}
bool qrtcp_10g_ull_has_instant_ack(qrtcp_10g_ull* driver) {
    return tcp_engine::has_instant_ack(driver);
}
bool qrtcp_10g_ull_oos_seqnum_enabled(qrtcp_10g_ull* driver) {
    return tcp_engine::oos_seqnum_enabled(driver);
}
bool qrtcp_10g_ull_status_events_enabled(qrtcp_10g_ull* driver) {
    // Asks the engine something else than qrtcp_10g_ull_has_status_events; the answers may differ,
    // so neither call can stand in for the other.
    return tcp_engine::status_events_enabled(driver);
}
bool qrtcp_10g_ull_has_status_events(qrtcp_10g_ull* driver) {
    return tcp_engine::has_status_events(driver);
}
bool qrtcp_10g_ull_credit_events_enabled(qrtcp_10g_ull* driver) {
    // Paired with qrtcp_10g_ull_has_credit_events in the same way as the two status-event queries.
    return tcp_engine::credit_events_enabled(driver);
}
bool qrtcp_10g_ull_has_credit_events(qrtcp_10g_ull* driver) {
    return tcp_engine::has_credit_events(driver);
}
bool qrtcp_10g_ull_retransmission_external_memory_enabled(qrtcp_10g_ull* driver) {
    return tcp_engine::retransmission_external_memory_enabled(driver);
}
bool qrtcp_10g_ull_retransmission_full_duplex_external_memory_enabled(qrtcp_10g_ull* driver) {
    return tcp_engine::retransmission_full_duplex_external_memory_enabled(driver);
}
int qrtcp_10g_ull_get_retransmission_external_memory_latency(qrtcp_10g_ull* driver,
                                                             uint8_t* latency) {
    // The latency goes through a pointer and the return value is the status, so a latency of 0 is
    // not mistaken for a failure.
    return tcp_engine::get_retransmission_external_memory_latency(driver, latency);
}
int qrtcp_10g_ull_get_retransmission_memory_address_width(qrtcp_10g_ull* driver, uint8_t* width) {
    // A width of n bits spans 2 to the power n addresses: 20 gives 1,048,576. That is why uint8_t
    // is enough here.
    return tcp_engine::get_retransmission_memory_address_width(driver, width);
}
int qrtcp_10g_ull_get_retransmission_memory_data_width(qrtcp_10g_ull* driver, uint16_t* width) {
    // Uses uint16_t where the address width uses uint8_t, since a data width such as 512 bits
    // would not fit in 8 bits.
    return tcp_engine::get_retransmission_memory_data_width(driver, width);
}
bool qrtcp_10g_ull_reordering_enabled(qrtcp_10g_ull* driver) {
    return tcp_engine::reordering_enabled(driver);
}
int qrtcp_10g_ull_get_reordering_memory_address_width(qrtcp_10g_ull* driver, uint8_t* width) {
    return tcp_engine::get_reordering_memory_address_width(driver, width);
}
int qrtcp_10g_ull_get_reordering_memory_data_width(qrtcp_10g_ull* driver, uint16_t* width) {
    return tcp_engine::get_reordering_memory_data_width(driver, width);
}

// ---- Stack counters --------------------------------------------------------

int qrtcp_10g_ull_get_rx_tcp_checksum_errors(qrtcp_10g_ull* driver, uint32_t* count) {
    // This and the other counters of this section belong to the stack as a whole, so no session
    // has to be selected first.
    return tcp_engine::get_rx_tcp_checksum_errors(driver, count);
}
int qrtcp_10g_ull_get_rx_fifo_backressure(qrtcp_10g_ull* driver, uint32_t* count) {
    return tcp_engine::get_rx_fifo_backressure(driver, count);
}
int qrtcp_10g_ull_get_rx_fifo_maximum_packet_count(qrtcp_10g_ull* driver, uint32_t* count) {
    return tcp_engine::get_rx_fifo_maximum_packet_count(driver, count);
}
int qrtcp_10g_ull_get_rx_fifo_used_packet_count(qrtcp_10g_ull* driver, uint32_t* count) {
    return tcp_engine::get_rx_fifo_used_packet_count(driver, count);
}
int qrtcp_10g_ull_get_rx_fifo_max_available_words(qrtcp_10g_ull* driver, uint32_t* count) {
    return tcp_engine::get_rx_fifo_max_available_words(driver, count);
}
int qrtcp_10g_ull_get_rx_fifo_used_words(qrtcp_10g_ull* driver, uint32_t* count) {
    // A separate read from qrtcp_10g_ull_get_rx_fifo_max_available_words. Traffic may move the
    // level between the two calls, so a ratio of them is approximate.
    return tcp_engine::get_rx_fifo_used_words(driver, count);
}
int qrtcp_10g_ull_get_rx_reordering_count(qrtcp_10g_ull* driver, uint32_t* count) {
    // The reordering counts are fetched one call at a time and do not form a snapshot; while
    // traffic runs, sums and differences between them can be slightly off.
    return tcp_engine::get_rx_reordering_count(driver, count);
}
int qrtcp_10g_ull_get_rx_reordering_recovered_packet_count(qrtcp_10g_ull* driver, uint32_t* count) {
    return tcp_engine::get_rx_reordering_recovered_packet_count(driver, count);
}
int qrtcp_10g_ull_get_rx_reordering_stored_packet_count(qrtcp_10g_ull* driver, uint32_t* count) {
    return tcp_engine::get_rx_reordering_stored_packet_count(driver, count);
}
int qrtcp_10g_ull_get_rx_reordering_out_of_buffer_packet_count(qrtcp_10g_ull* driver,
                                                               uint32_t* count) {
    return tcp_engine::get_rx_reordering_out_of_buffer_packet_count(driver, count);
}
int qrtcp_10g_ull_get_rx_reordering_multigap_packet_count(qrtcp_10g_ull* driver, uint32_t* count) {
    return tcp_engine::get_rx_reordering_multigap_packet_count(driver, count);
}

// ---- Sessions ----------------------------------------------------------------

int qrtcp_10g_ull_select_session(qrtcp_10g_ull* driver, uint16_t index) {
    // Has to come before the session calls below. If it fails, the earlier selection may still
    // stand, and going on could open, close or read the wrong session.
    return tcp_engine::select_session(driver, index);
}

// Opens the selected session: there is no index among the arguments, so the select must have
// succeeded.
int qrtcp_10g_ull_open_session(qrtcp_10g_ull* driver, uint8_t active, uint8_t instant_ack,
                               uint8_t extra_flag, uint16_t interface_id, uint16_t source_port,
                               uint16_t peer_port, uint32_t peer_address, uint16_t mss,
                               uint16_t window, uint8_t option_byte, uint8_t option_flag,
                               uint32_t initial_sequence_number, uint16_t retry_timeout) {
    // The braces fill the engine's parameter by position, so this order must match its members.
    // Neighbours of one type, such as source_port and peer_port or mss and window, would still
    // compile if swapped. The braces do refuse a narrowing conversion, so a member made smaller
    // than its argument shows up as a compile error.
    return tcp_engine::open_session(
        driver,
        {active, instant_ack, extra_flag, interface_id, source_port, peer_port, peer_address, mss,
         window, option_byte, option_flag, initial_sequence_number, retry_timeout});
}

int qrtcp_10g_ull_close_session(qrtcp_10g_ull* driver) {
    // The return value reports on the request; the state the session then is in is read with
    // qrtcp_10g_ull_get_session_status.
    return tcp_engine::close_session(driver);
}
int qrtcp_10g_ull_reset_session(qrtcp_10g_ull* driver) {
    // In TCP a reset drops the connection at once, where a close lets both sides finish, so data
    // still under way can be lost.
    return tcp_engine::reset_session(driver);
}

int qrtcp_10g_ull_get_source_port(qrtcp_10g_ull* driver, uint16_t* port) {
    return tcp_engine::get_source_port(driver, port);
}
int qrtcp_10g_ull_get_peer_port(qrtcp_10g_ull* driver, uint16_t* port) {
    return tcp_engine::get_peer_port(driver, port);
}
int qrtcp_10g_ull_get_peer_address(qrtcp_10g_ull* driver, uint32_t* address) {
    return tcp_engine::get_peer_address(driver, address);
}
int qrtcp_10g_ull_set_session_window_size(qrtcp_10g_ull* driver, uint16_t window) {
    // Sixteen bits allow at most 65535, the same limit as the window field of a TCP header before
    // scaling.
    return tcp_engine::set_session_window_size(driver, window);
}
int qrtcp_10g_ull_get_session_window_size(qrtcp_10g_ull* driver, uint16_t* window) {
    return tcp_engine::get_session_window_size(driver, window);
}
int qrtcp_10g_ull_get_session_init_seqnum(qrtcp_10g_ull* driver, uint32_t* seqnum) {
    return tcp_engine::get_session_init_seqnum(driver, seqnum);
}
int qrtcp_10g_ull_get_session_status(qrtcp_10g_ull* driver, uint32_t* status) {
    return tcp_engine::get_session_status(driver, status);
}
int qrtcp_10g_ull_get_status(qrtcp_10g_ull* driver, uint32_t* status) {
    // The same engine call as in qrtcp_10g_ull_get_session_status, so the two names give the same
    // value; a change to one belongs in the other too.
    return tcp_engine::get_session_status(driver, status);
}

// ---- Session values ------------------------------------------------------------

int qrtcp_10g_ull_get_retry_memory_mask(qrtcp_10g_ull* driver, uint32_t* value) {
    return tcp_engine::get_retry_memory_mask(driver, value);
}
int qrtcp_10g_ull_get_rx_next_sequence_number(qrtcp_10g_ull* driver, uint32_t* value) {
    // TCP sequence numbers wrap at 2 to the power 32, so compare them by their difference and not
    // with a plain "less than". From 0xfffffff0 to 0x10 the uint32_t difference is 0x20, 32 bytes
    // ahead, although the second number is smaller.
    return tcp_engine::get_rx_next_sequence_number(driver, value);
}
int qrtcp_10g_ull_get_rx_last_ack(qrtcp_10g_ull* driver, uint32_t* value) {
    return tcp_engine::get_rx_last_ack(driver, value);
}
int qrtcp_10g_ull_get_tx_next_sequence_number(qrtcp_10g_ull* driver, uint32_t* value) {
    return tcp_engine::get_tx_next_sequence_number(driver, value);
}
int qrtcp_10g_ull_get_tx_last_ack(qrtcp_10g_ull* driver, uint32_t* value) {
    return tcp_engine::get_tx_last_ack(driver, value);
}
int qrtcp_10g_ull_get_rx_out_of_sequence_max(qrtcp_10g_ull* driver, uint32_t* value) {
    return tcp_engine::get_rx_out_of_sequence_max(driver, value);
}
int qrtcp_10g_ull_get_retry_current_seqnum(qrtcp_10g_ull* driver, uint32_t* value) {
    return tcp_engine::get_retry_current_seqnum(driver, value);
}
int qrtcp_10g_ull_get_retry_current_count(qrtcp_10g_ull* driver, uint8_t* value) {
    // Not the value of qrtcp_10g_ull_get_retry_count: that one comes from another engine call and
    // fills a uint32_t.
    return tcp_engine::get_retry_current_count(driver, value);
}
int qrtcp_10g_ull_get_retry_current_date(qrtcp_10g_ull* driver, uint16_t* value) {
    return tcp_engine::get_retry_current_date(driver, value);
}
int qrtcp_10g_ull_get_retry_memory_write_pointer(qrtcp_10g_ull* driver, uint32_t* value) {
    // The write and read pointers come from two calls, so on a running session one may move before
    // the other is read.
    return tcp_engine::get_retry_memory_write_pointer(driver, value);
}
int qrtcp_10g_ull_get_retry_memory_read_pointer(qrtcp_10g_ull* driver, uint32_t* value) {
    return tcp_engine::get_retry_memory_read_pointer(driver, value);
}
int qrtcp_10g_ull_get_tx_split_size(qrtcp_10g_ull* driver, uint16_t* value) {
    return tcp_engine::get_tx_split_size(driver, value);
}
int qrtcp_10g_ull_get_remote_mss(qrtcp_10g_ull* driver, uint16_t* value) {
    return tcp_engine::get_remote_mss(driver, value);
}
int qrtcp_10g_ull_get_remote_window_size(qrtcp_10g_ull* driver, uint16_t* value) {
    // Returned apart from the scale factor, and not combined with it here. TCP shifts the
    // advertised window left by that factor: 512 with a factor of 7 means 65536 bytes, which no
    // longer fits in a uint16_t.
    return tcp_engine::get_remote_window_size(driver, value);
}
int qrtcp_10g_ull_get_remote_window_scale_factor(qrtcp_10g_ull* driver, uint8_t* value) {
    return tcp_engine::get_remote_window_scale_factor(driver, value);
}
int qrtcp_10g_ull_get_remote_timestamp_enabled(qrtcp_10g_ull* driver, uint8_t* value) {
    // Handed out through a pointer, unlike the bool capability queries, so a failed read can be
    // told from a peer without timestamps. Ask this before using the timestamp value.
    return tcp_engine::get_remote_timestamp_enabled(driver, value);
}
int qrtcp_10g_ull_get_remote_timestamp_value(qrtcp_10g_ull* driver, uint32_t* value) {
    return tcp_engine::get_remote_timestamp_value(driver, value);
}
int qrtcp_10g_ull_get_rx_segment_count(qrtcp_10g_ull* driver, uint32_t* value) {
    return tcp_engine::get_rx_segment_count(driver, value);
}
int qrtcp_10g_ull_get_rx_dropped_segment_count(qrtcp_10g_ull* driver, uint32_t* value) {
    return tcp_engine::get_rx_dropped_segment_count(driver, value);
}
int qrtcp_10g_ull_get_rx_out_of_sequence_segment_count(qrtcp_10g_ull* driver, uint32_t* value) {
    return tcp_engine::get_rx_out_of_sequence_segment_count(driver, value);
}
int qrtcp_10g_ull_get_tx_split_count(qrtcp_10g_ull* driver, uint32_t* value) {
    return tcp_engine::get_tx_split_count(driver, value);
}
int qrtcp_10g_ull_get_tx_state_management_packet_count(qrtcp_10g_ull* driver, uint32_t* value) {
    // Goes through the field defined at the top, not through tcp_engine, so a change to the shared
    // map does not reach it.
    return read_driver_field(driver, tx_state_management_packet_count, value);
}
int qrtcp_10g_ull_get_tx_ack_only_count(qrtcp_10g_ull* driver, uint32_t* value) {
    return tcp_engine::get_tx_ack_only_count(driver, value);
}
int qrtcp_10g_ull_get_rx_discarded_count(qrtcp_10g_ull* driver, uint32_t* value) {
    return tcp_engine::get_rx_discarded_count(driver, value);
}
int qrtcp_10g_ull_get_retry_count(qrtcp_10g_ull* driver, uint32_t* value) {
    return tcp_engine::get_retry_count(driver, value);
}
int qrtcp_10g_ull_get_rx_user_packet_count(qrtcp_10g_ull* driver, uint32_t* value) {
    return tcp_engine::get_rx_user_packet_count(driver, value);
}
int qrtcp_10g_ull_get_rx_user_byte_count(qrtcp_10g_ull* driver, uint32_t* value) {
    // A 32-bit byte count covers 4 GiB, which a full 10 Gbit/s stream passes in about 3.4 seconds.
    // Rates need samples closer together than that, or a wrap goes unseen.
    return tcp_engine::get_rx_user_byte_count(driver, value);
}
int qrtcp_10g_ull_get_tx_user_packet_count(qrtcp_10g_ull* driver, uint32_t* value) {
    return tcp_engine::get_tx_user_packet_count(driver, value);
}
int qrtcp_10g_ull_get_tx_user_byte_count(qrtcp_10g_ull* driver, uint32_t* value) {
    // The same 32-bit limit holds as for received bytes, so sample it as often.
    return tcp_engine::get_tx_user_byte_count(driver, value);
}
int qrtcp_10g_ull_get_tx_user_drop_count(qrtcp_10g_ull* driver, uint32_t* value) {
    return tcp_engine::get_tx_user_drop_count(driver, value);
}
int qrtcp_10g_ull_get_rx_user_reordering_packet_count(qrtcp_10g_ull* driver, uint32_t* value) {
    return tcp_engine::get_rx_user_reordering_packet_count(driver, value);
}
int qrtcp_10g_ull_get_congestion_control_send_fast_retransmit(qrtcp_10g_ull* driver,
                                                              uint8_t* value) {
    // The field is one bit wide, so value ends up 0 or 1; like the state-management packet count,
    // it is read here and not in tcp_engine.
    return read_driver_field(driver, congestion_control_send_fast_retransmit, value);
}
int qrtcp_10g_ull_get_congestion_control_dupplicate_ack_count(qrtcp_10g_ull* driver,
                                                              uint8_t* value) {
    // The spelling "dupplicate" is part of both this name and the engine's, so correcting one side
    // alone breaks the build.
    return tcp_engine::get_congestion_control_dupplicate_ack_count(driver, value);
}
int qrtcp_10g_ull_get_congestion_control_state(qrtcp_10g_ull* driver, uint32_t* value) {
    return tcp_engine::get_congestion_control_state(driver, value);
}
int qrtcp_10g_ull_get_congestion_window(qrtcp_10g_ull* driver, uint32_t* value) {
    // In TCP the window is judged against the congestion threshold: below it the sender is in slow
    // start, above it in congestion avoidance. The two are read separately and may belong to
    // different moments.
    return tcp_engine::get_congestion_window(driver, value);
}
int qrtcp_10g_ull_get_congestion_threshold(qrtcp_10g_ull* driver, uint32_t* value) {
    return tcp_engine::get_congestion_threshold(driver, value);
}
int qrtcp_10g_ull_get_congestion_recover_seqnum(qrtcp_10g_ull* driver, uint32_t* value) {
    // A sequence number, so the wrap-aware comparison described at the receive sequence number
    // applies.
    return tcp_engine::get_congestion_recover_seqnum(driver, value);
}
int qrtcp_10g_ull_get_credit_event_sent(qrtcp_10g_ull* driver, uint32_t* value) {
    return tcp_engine::get_credit_event_sent(driver, value);
}
int qrtcp_10g_ull_get_tx_user_byte_count_sent(qrtcp_10g_ull* driver, uint32_t* value) {
    // A different engine value from qrtcp_10g_ull_get_tx_user_byte_count, despite the close names.
    // Both fill a uint32_t, so the compiler will not catch a mix-up.
    return tcp_engine::get_tx_user_byte_count_sent(driver, value);
}
