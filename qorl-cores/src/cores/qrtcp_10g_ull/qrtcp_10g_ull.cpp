#include "cores/qrtcp_10g_ull/qrtcp_10g_ull.h"

#include "cores/register_field.h"
#include "hardware_ids.h"

using namespace qorl::cores;

namespace {

using field = register_field;

constexpr uint32_t session_command_timeout_ms = 1000;

// ---- Stack fields ----
constexpr field name_index{0x10, 0, 16};
constexpr field name_data{0x12, 0, 16};
constexpr field checksum_verification{0x3c, 0, 1};
constexpr field syn_retry_timeout{0x78, 0, 4};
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
constexpr field safe_mode{0x190, 1, 1};
constexpr field maximum_segment_lifetime{0x194, 0, 32};

// ---- Stack counters ----
constexpr field rx_tcp_checksum_errors{0x144, 0, 32};
constexpr field rx_fifo_backressure{0x150, 0, 32};
constexpr field rx_fifo_maximum_packet_count{0x15c, 0, 32};
constexpr field rx_fifo_used_packet_count{0x160, 0, 32};
constexpr field rx_fifo_max_available_words{0x164, 0, 32};
constexpr field rx_fifo_used_words{0x168, 0, 32};
constexpr field rx_reordering_count{0x16c, 0, 32};
constexpr field rx_reordering_recovered_packet_count{0x170, 0, 32};
constexpr field rx_reordering_stored_packet_count{0x174, 0, 32};
constexpr field rx_reordering_out_of_buffer_packet_count{0x178, 0, 32};
constexpr field rx_reordering_multigap_packet_count{0x17c, 0, 32};

// ---- Session window paging ----
constexpr field session_select{0x200, 0, 16};
constexpr field session_flag{0x204, 0, 1};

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
constexpr field congestion_control_send_fast_retransmit{0x2f0, 0, 1};
constexpr field congestion_control_dupplicate_ack_count{0x2f1, 0, 8};
constexpr field congestion_control_state{0x2f2, 0, 8};
constexpr field congestion_window{0x2f4, 0, 32};
constexpr field congestion_threshold{0x2f8, 0, 32};
constexpr field congestion_recover_seqnum{0x2fc, 0, 32};
constexpr field credit_event_sent{0x300, 0, 32};
constexpr field tx_user_byte_count_sent{0x304, 0, 32};

}  // namespace

qrtcp_10g_ull* qrtcp_10g_ull_create(qorl_hw_core* core) {
    return create_driver<qrtcp_10g_ull>(core, hardware_ids::ull_tcp, 0);
}

QORL_DEFINE_NULLABLE_DRIVER_BASICS(qrtcp_10g_ull)

int64_t qrtcp_10g_ull_get_name(qrtcp_10g_ull* driver, char* buffer, size_t size) {
    return read_driver_name(driver, name_index, name_data, buffer, size);
}

// ---- Settings --------------------------------------------------------------

bool qrtcp_10g_ull_is_checksum_verification_enabled(qrtcp_10g_ull* driver) {
    return read_driver_bit(driver, checksum_verification, true, false);
}
int qrtcp_10g_ull_enable_checksum_verification(qrtcp_10g_ull* driver) {
    return write_driver_field(driver, checksum_verification, 1);
}
int qrtcp_10g_ull_disable_checksum_verification(qrtcp_10g_ull* driver) {
    return write_driver_field(driver, checksum_verification, 0);
}

int qrtcp_10g_ull_get_syn_retry_timeout(qrtcp_10g_ull* driver, uint8_t* timeout) {
    return read_driver_field(driver, syn_retry_timeout, timeout);
}
int qrtcp_10g_ull_set_syn_retry_timeout(qrtcp_10g_ull* driver, uint8_t timeout) {
    return write_driver_field(driver, syn_retry_timeout, timeout);
}

bool qrtcp_10g_ull_is_passive_close_enabled(qrtcp_10g_ull* driver) {
    return read_driver_bit(driver, passive_close, true, false);
}
int qrtcp_10g_ull_enable_passive_close(qrtcp_10g_ull* driver) {
    return write_driver_field(driver, passive_close, 1);
}
int qrtcp_10g_ull_disable_passive_close(qrtcp_10g_ull* driver) {
    return write_driver_field(driver, passive_close, 0);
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
    return read_driver_field(driver, maximum_segment_lifetime, lifetime);
}
int qrtcp_10g_ull_set_maximum_segment_lifetime(qrtcp_10g_ull* driver, uint32_t lifetime) {
    return write_driver_field(driver, maximum_segment_lifetime, lifetime);
}

// ---- Capabilities ------------------------------------------------------------

int qrtcp_10g_ull_get_mtu(qrtcp_10g_ull* driver, uint16_t* value) {
    return read_driver_field(driver, mtu, value);
}
int qrtcp_10g_ull_get_mss(qrtcp_10g_ull* driver, uint16_t* value) {
    return read_driver_field(driver, mss, value);
}
uint16_t qrtcp_10g_ull_get_session_count(qrtcp_10g_ull* driver) {
    return read_driver_count(driver, session_count);
}
int qrtcp_10g_ull_get_rx_fifo_size(qrtcp_10g_ull* driver, uint8_t* size) {
    return read_driver_field(driver, rx_fifo_size, size);
}

#define QORL_TCP_ULL_BIT(accessor, name)                   \
    bool qrtcp_10g_ull_##accessor(qrtcp_10g_ull* driver) { \
        return read_driver_bit(driver, name, true, false); \
    }

QORL_TCP_ULL_BIT(drop_tx_packets_if_not_established_enabled, drop_tx_if_not_established)
QORL_TCP_ULL_BIT(has_instant_ack, instant_ack)
QORL_TCP_ULL_BIT(oos_seqnum_enabled, oos_seqnum)
QORL_TCP_ULL_BIT(status_events_enabled, status_events)
QORL_TCP_ULL_BIT(has_status_events, status_events)
QORL_TCP_ULL_BIT(credit_events_enabled, credit_events)
QORL_TCP_ULL_BIT(has_credit_events, credit_events)
QORL_TCP_ULL_BIT(retransmission_external_memory_enabled, retransmission_external_memory)
QORL_TCP_ULL_BIT(retransmission_full_duplex_external_memory_enabled,
                 retransmission_full_duplex_external_memory)
QORL_TCP_ULL_BIT(reordering_enabled, reordering)

#undef QORL_TCP_ULL_BIT

#define QORL_TCP_ULL_GETTER(name, type)                                \
    int qrtcp_10g_ull_get_##name(qrtcp_10g_ull* driver, type* value) { \
        return read_driver_field(driver, name, value);                 \
    }

QORL_TCP_ULL_GETTER(retransmission_external_memory_latency, uint8_t)
QORL_TCP_ULL_GETTER(retransmission_memory_address_width, uint8_t)
QORL_TCP_ULL_GETTER(retransmission_memory_data_width, uint16_t)
QORL_TCP_ULL_GETTER(reordering_memory_address_width, uint8_t)
QORL_TCP_ULL_GETTER(reordering_memory_data_width, uint16_t)

// ---- Stack counters --------------------------------------------------------

QORL_TCP_ULL_GETTER(rx_tcp_checksum_errors, uint32_t)
QORL_TCP_ULL_GETTER(rx_fifo_backressure, uint32_t)
QORL_TCP_ULL_GETTER(rx_fifo_maximum_packet_count, uint32_t)
QORL_TCP_ULL_GETTER(rx_fifo_used_packet_count, uint32_t)
QORL_TCP_ULL_GETTER(rx_fifo_max_available_words, uint32_t)
QORL_TCP_ULL_GETTER(rx_fifo_used_words, uint32_t)
QORL_TCP_ULL_GETTER(rx_reordering_count, uint32_t)
QORL_TCP_ULL_GETTER(rx_reordering_recovered_packet_count, uint32_t)
QORL_TCP_ULL_GETTER(rx_reordering_stored_packet_count, uint32_t)
QORL_TCP_ULL_GETTER(rx_reordering_out_of_buffer_packet_count, uint32_t)
QORL_TCP_ULL_GETTER(rx_reordering_multigap_packet_count, uint32_t)

// ---- Sessions ----------------------------------------------------------------

int qrtcp_10g_ull_select_session(qrtcp_10g_ull* driver, uint16_t index) {
    return select_driver_page(driver, session_count, session_select, session_flag, index);
}

int qrtcp_10g_ull_open_session(qrtcp_10g_ull* driver, uint8_t active, uint8_t instant_ack_flag,
                               uint8_t extra_flag, uint16_t interface_id, uint16_t source_port,
                               uint16_t peer_port, uint32_t peer_address, uint16_t mss_value,
                               uint16_t window, uint8_t option_byte, uint8_t option_flag,
                               uint32_t initial_sequence_number, uint16_t retry_timeout) {
    const field_value parameters[] = {
        {session_active, active},
        {session_instant_ack, instant_ack_flag},
        {session_extra_flag, extra_flag},
        {session_interface_id, interface_id},
        {session_source_port, source_port},
        {session_peer_port, peer_port},
        {session_peer_address, peer_address},
        {session_mss, mss_value},
        {session_window, window},
        {session_option_byte, option_byte},
        {session_option_flag, option_flag},
        {session_init_seqnum, initial_sequence_number},
        {session_retry_timeout, retry_timeout},
    };
    return run_driver_command_with(driver, parameters, session_open, session_open_refused,
                                   session_command_timeout_ms);
}

int qrtcp_10g_ull_close_session(qrtcp_10g_ull* driver) {
    return run_driver_command(driver, session_close, session_command_timeout_ms);
}

int qrtcp_10g_ull_reset_session(qrtcp_10g_ull* driver) {
    return run_driver_command(driver, session_reset, session_command_timeout_ms);
}

int qrtcp_10g_ull_get_source_port(qrtcp_10g_ull* driver, uint16_t* port) {
    return read_driver_field(driver, session_source_port, port);
}
int qrtcp_10g_ull_get_peer_port(qrtcp_10g_ull* driver, uint16_t* port) {
    return read_driver_field(driver, session_peer_port, port);
}
int qrtcp_10g_ull_get_peer_address(qrtcp_10g_ull* driver, uint32_t* address) {
    return read_driver_field(driver, session_peer_address, address);
}
int qrtcp_10g_ull_set_session_window_size(qrtcp_10g_ull* driver, uint16_t window) {
    return write_driver_field(driver, session_window, window);
}
int qrtcp_10g_ull_get_session_window_size(qrtcp_10g_ull* driver, uint16_t* window) {
    return read_driver_field(driver, session_window, window);
}
int qrtcp_10g_ull_get_session_init_seqnum(qrtcp_10g_ull* driver, uint32_t* seqnum) {
    return read_driver_field(driver, session_init_seqnum, seqnum);
}
int qrtcp_10g_ull_get_session_status(qrtcp_10g_ull* driver, uint32_t* status) {
    return read_driver_field(driver, session_status, status);
}
int qrtcp_10g_ull_get_status(qrtcp_10g_ull* driver, uint32_t* status) {
    return read_driver_field(driver, session_status, status);
}

QORL_TCP_ULL_GETTER(retry_memory_mask, uint32_t)
QORL_TCP_ULL_GETTER(rx_next_sequence_number, uint32_t)
QORL_TCP_ULL_GETTER(rx_last_ack, uint32_t)
QORL_TCP_ULL_GETTER(tx_next_sequence_number, uint32_t)
QORL_TCP_ULL_GETTER(tx_last_ack, uint32_t)
QORL_TCP_ULL_GETTER(rx_out_of_sequence_max, uint32_t)
QORL_TCP_ULL_GETTER(retry_current_seqnum, uint32_t)
QORL_TCP_ULL_GETTER(retry_current_count, uint8_t)
QORL_TCP_ULL_GETTER(retry_current_date, uint16_t)
QORL_TCP_ULL_GETTER(retry_memory_write_pointer, uint32_t)
QORL_TCP_ULL_GETTER(retry_memory_read_pointer, uint32_t)
QORL_TCP_ULL_GETTER(tx_split_size, uint16_t)
QORL_TCP_ULL_GETTER(remote_mss, uint16_t)
QORL_TCP_ULL_GETTER(remote_window_size, uint16_t)
QORL_TCP_ULL_GETTER(remote_window_scale_factor, uint8_t)
QORL_TCP_ULL_GETTER(remote_timestamp_enabled, uint8_t)
QORL_TCP_ULL_GETTER(remote_timestamp_value, uint32_t)
QORL_TCP_ULL_GETTER(rx_segment_count, uint32_t)
QORL_TCP_ULL_GETTER(rx_dropped_segment_count, uint32_t)
QORL_TCP_ULL_GETTER(rx_out_of_sequence_segment_count, uint32_t)
QORL_TCP_ULL_GETTER(tx_split_count, uint32_t)
QORL_TCP_ULL_GETTER(tx_state_management_packet_count, uint32_t)
QORL_TCP_ULL_GETTER(tx_ack_only_count, uint32_t)
QORL_TCP_ULL_GETTER(rx_discarded_count, uint32_t)
QORL_TCP_ULL_GETTER(retry_count, uint32_t)
QORL_TCP_ULL_GETTER(rx_user_packet_count, uint32_t)
QORL_TCP_ULL_GETTER(rx_user_byte_count, uint32_t)
QORL_TCP_ULL_GETTER(tx_user_packet_count, uint32_t)
QORL_TCP_ULL_GETTER(tx_user_byte_count, uint32_t)
QORL_TCP_ULL_GETTER(tx_user_drop_count, uint32_t)
QORL_TCP_ULL_GETTER(rx_user_reordering_packet_count, uint32_t)
QORL_TCP_ULL_GETTER(congestion_control_send_fast_retransmit, uint8_t)
QORL_TCP_ULL_GETTER(congestion_control_dupplicate_ack_count, uint8_t)
QORL_TCP_ULL_GETTER(congestion_control_state, uint32_t)
QORL_TCP_ULL_GETTER(congestion_window, uint32_t)
QORL_TCP_ULL_GETTER(congestion_threshold, uint32_t)
QORL_TCP_ULL_GETTER(congestion_recover_seqnum, uint32_t)
QORL_TCP_ULL_GETTER(credit_event_sent, uint32_t)
QORL_TCP_ULL_GETTER(tx_user_byte_count_sent, uint32_t)

#undef QORL_TCP_ULL_GETTER
