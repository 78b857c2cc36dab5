#include "cores/qrtcp_10g_ull/qrtcp_10g_ull.h"

#include "cores/register_field.h"
#include "cores/tcp_engine_map.h"
#include "hardware_ids.h"

using namespace qorl::cores;
using namespace qorl::cores::tcp_engine;

namespace {

using field = register_field;

// ---- Stack fields (the engine's are in tcp_engine_map.h) ----
constexpr field name_index{0x10, 0, 16};
constexpr field name_data{0x12, 0, 16};
constexpr field checksum_verification{0x3c, 0, 1};
constexpr field safe_mode{0x190, 1, 1};

// ---- Session values ----
constexpr field tx_state_management_packet_count{0x2c4, 0, 32};
constexpr field congestion_control_send_fast_retransmit{0x2f0, 0, 1};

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

QORL_TCP_ENGINE_BITS(QORL_TCP_ULL_BIT)

#undef QORL_TCP_ULL_BIT

#define QORL_TCP_ULL_GETTER(name, type)                                \
    int qrtcp_10g_ull_get_##name(qrtcp_10g_ull* driver, type* value) { \
        return read_driver_field(driver, name, value);                 \
    }

// ---- Stack counters --------------------------------------------------------

QORL_TCP_ENGINE_VALUES(QORL_TCP_ULL_GETTER)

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

QORL_TCP_ULL_GETTER(tx_state_management_packet_count, uint32_t)

#undef QORL_TCP_ULL_GETTER
