// The ULL backend: a TCP ULL stack (507) driven through its TCP sub-core (506).
// Every operation is the sub-core driver's accessor of the same name.
#include <cerrno>
#include <cstdlib>

#include "cores/qrtcp_10g_ull/qrtcp_10g_ull.h"
#include "hardware_ids.h"
#include "tcp/tcp_object.h"
#include "utils/utils.h"

using namespace qorl::cores;
using qorl::cores::tcp::to_driver;

namespace {

// Builds the qorl_tcp object for a ULL stack and supplies the functions behind its slots. Creation
// looks up the stack's TCP sub-core, passes it with the slot table and the driver's create
// function to create_with_slots, then records the sub-core as the object's core, which the lock
// slots work on. After that, a call on the object goes through a slot to a driver function, mostly
// by way of the to_driver adapter. Opening a session and destroying the object have their own
// functions, and these reach the driver through this cast, valid only while tcp->driver points to
// a qrtcp_10g_ull.
qrtcp_10g_ull* driver_of(qorl_tcp* tcp) {
    return static_cast<qrtcp_10g_ull*>(tcp->driver);
}

// Written by hand rather than through to_driver because the slot takes a parameter block while the
// driver wants each value as a separate argument. The values are passed on as they stand: no
// default is filled in and no range is checked, so the caller must have resolved both. The
// driver's result is returned unchanged.
int open_session(qorl_tcp* tcp, uint8_t active, uint32_t peer_address, uint16_t peer_port,
                 uint32_t initial_sequence_number, const qorl_tcp_session_parameters* p) {
    // Both pointers are read below, p for nine fields, so a null in either one ends the call with
    // EINVAL before the driver is reached. The driver pointer inside tcp is not tested here.
    if (tcp == nullptr || p == nullptr) {
        return fail(EINVAL);
    }
    // Mind the argument order: the slot receives the peer address before the peer port, but the
    // driver takes the port first. Both are plain unsigned integers, so a swap would still compile
    // through implicit conversion. An address value of 0x0A000001 would then be cut to its low 16
    // bits and arrive as port 1.
    return qrtcp_10g_ull_open_session(driver_of(tcp), active, p->instant_ack, p->extra_flag,
                                      p->interface_id, p->source_port, peer_port, peer_address,
                                      p->mss, p->window, p->option_byte, p->option_flag,
                                      initial_sequence_number, p->retry_timeout);
}

// Ends the life of the object and its driver together, and accepts null as a no-op. The core
// pointer is not released here, so the sub-core outlives the object. After the call, tcp must not
// be used again, not even to unlock.
void destroy(qorl_tcp* tcp) {
    if (tcp == nullptr) {
        return;
    }
    // This has to come before the free, because the driver pointer is stored inside the object
    // that the next line releases.
    qrtcp_10g_ull_destroy(driver_of(tcp));
    // std::free ties the object to the C allocator: whatever creates it must use malloc or a
    // relative, since releasing memory from new this way is undefined behaviour.
    std::free(tcp);
}

// Compile-time template for each ULL object, handed to create_with_slots as a template argument.
// Designated initializers must follow the declaration order in qorl_tcp, so a slot added or moved
// there has to be added or moved here too. A slot left out would compile and silently become null,
// which reads as an operation the stack lacks. core and driver are null because they belong to a
// single object and cannot be known at compile time.
constexpr qorl_tcp ull_slots{
    .core = nullptr,
    .lock = tcp::lock,
    .unlock = tcp::unlock,
    .get_name = to_driver<qrtcp_10g_ull_get_name>,
    .has_instant_ack = to_driver<qrtcp_10g_ull_has_instant_ack>,
    .get_mss = to_driver<qrtcp_10g_ull_get_mss>,
    .get_session_count = to_driver<qrtcp_10g_ull_get_session_count>,
    .select_session = to_driver<qrtcp_10g_ull_select_session>,
    .get_session_status = to_driver<qrtcp_10g_ull_get_session_status>,
    .is_safe_mode_enabled = to_driver<qrtcp_10g_ull_is_safe_mode_enabled>,
    .enable_safe_mode = to_driver<qrtcp_10g_ull_enable_safe_mode>,
    .disable_safe_mode = to_driver<qrtcp_10g_ull_disable_safe_mode>,
    .is_checksum_verification_enabled = to_driver<qrtcp_10g_ull_is_checksum_verification_enabled>,
    .enable_checksum_verification = to_driver<qrtcp_10g_ull_enable_checksum_verification>,
    .disable_checksum_verification = to_driver<qrtcp_10g_ull_disable_checksum_verification>,
    .get_syn_retry_timeout = to_driver<qrtcp_10g_ull_get_syn_retry_timeout>,
    .set_syn_retry_timeout = to_driver<qrtcp_10g_ull_set_syn_retry_timeout>,
    .is_passive_close_enabled = to_driver<qrtcp_10g_ull_is_passive_close_enabled>,
    .enable_passive_close = to_driver<qrtcp_10g_ull_enable_passive_close>,
    .disable_passive_close = to_driver<qrtcp_10g_ull_disable_passive_close>,
    .get_maximum_segment_lifetime = to_driver<qrtcp_10g_ull_get_maximum_segment_lifetime>,
    .set_maximum_segment_lifetime = to_driver<qrtcp_10g_ull_set_maximum_segment_lifetime>,
    .get_rx_fifo_size = to_driver<qrtcp_10g_ull_get_rx_fifo_size>,
    .drop_tx_packets_if_not_established_enabled =
        to_driver<qrtcp_10g_ull_drop_tx_packets_if_not_established_enabled>,
    .oos_seqnum_enabled = to_driver<qrtcp_10g_ull_oos_seqnum_enabled>,
    .status_events_enabled = to_driver<qrtcp_10g_ull_status_events_enabled>,
    .credit_events_enabled = to_driver<qrtcp_10g_ull_credit_events_enabled>,
    .retransmission_external_memory_enabled =
        to_driver<qrtcp_10g_ull_retransmission_external_memory_enabled>,
    .retransmission_full_duplex_external_memory_enabled =
        to_driver<qrtcp_10g_ull_retransmission_full_duplex_external_memory_enabled>,
    .get_retransmission_external_memory_latency =
        to_driver<qrtcp_10g_ull_get_retransmission_external_memory_latency>,
    .get_retransmission_memory_address_width =
        to_driver<qrtcp_10g_ull_get_retransmission_memory_address_width>,
    .get_retransmission_memory_data_width =
        to_driver<qrtcp_10g_ull_get_retransmission_memory_data_width>,
    .reordering_enabled = to_driver<qrtcp_10g_ull_reordering_enabled>,
    .get_reordering_memory_address_width =
        to_driver<qrtcp_10g_ull_get_reordering_memory_address_width>,
    .get_reordering_memory_data_width = to_driver<qrtcp_10g_ull_get_reordering_memory_data_width>,
    .get_rx_tcp_checksum_errors = to_driver<qrtcp_10g_ull_get_rx_tcp_checksum_errors>,
    .get_rx_fifo_backressure = to_driver<qrtcp_10g_ull_get_rx_fifo_backressure>,
    .get_rx_fifo_maximum_packet_count = to_driver<qrtcp_10g_ull_get_rx_fifo_maximum_packet_count>,
    .get_rx_fifo_used_packet_count = to_driver<qrtcp_10g_ull_get_rx_fifo_used_packet_count>,
    .get_rx_fifo_max_available_words = to_driver<qrtcp_10g_ull_get_rx_fifo_max_available_words>,
    .get_rx_fifo_used_words = to_driver<qrtcp_10g_ull_get_rx_fifo_used_words>,
    .get_rx_reordering_count = to_driver<qrtcp_10g_ull_get_rx_reordering_count>,
    .get_rx_reordering_recovered_packet_count =
        to_driver<qrtcp_10g_ull_get_rx_reordering_recovered_packet_count>,
    .get_rx_reordering_stored_packet_count =
        to_driver<qrtcp_10g_ull_get_rx_reordering_stored_packet_count>,
    .get_rx_reordering_out_of_buffer_packet_count =
        to_driver<qrtcp_10g_ull_get_rx_reordering_out_of_buffer_packet_count>,
    .get_rx_reordering_multigap_packet_count =
        to_driver<qrtcp_10g_ull_get_rx_reordering_multigap_packet_count>,
    .open_session = open_session,
    .close_session = to_driver<qrtcp_10g_ull_close_session>,
    .reset_session = to_driver<qrtcp_10g_ull_reset_session>,
    .set_session_window_size = to_driver<qrtcp_10g_ull_set_session_window_size>,
    .get_session_window_size = to_driver<qrtcp_10g_ull_get_session_window_size>,
    .get_session_init_seqnum = to_driver<qrtcp_10g_ull_get_session_init_seqnum>,
    .get_source_port = to_driver<qrtcp_10g_ull_get_source_port>,
    .get_peer_address = to_driver<qrtcp_10g_ull_get_peer_address>,
    .get_peer_port = to_driver<qrtcp_10g_ull_get_peer_port>,
    .get_retry_memory_mask = to_driver<qrtcp_10g_ull_get_retry_memory_mask>,
    .get_status = to_driver<qrtcp_10g_ull_get_status>,
    .get_rx_next_sequence_number = to_driver<qrtcp_10g_ull_get_rx_next_sequence_number>,
    .get_rx_last_ack = to_driver<qrtcp_10g_ull_get_rx_last_ack>,
    .get_tx_next_sequence_number = to_driver<qrtcp_10g_ull_get_tx_next_sequence_number>,
    .get_tx_last_ack = to_driver<qrtcp_10g_ull_get_tx_last_ack>,
    .get_rx_out_of_sequence_max = to_driver<qrtcp_10g_ull_get_rx_out_of_sequence_max>,
    .get_retry_current_seqnum = to_driver<qrtcp_10g_ull_get_retry_current_seqnum>,
    .get_retry_current_count = to_driver<qrtcp_10g_ull_get_retry_current_count>,
    .get_retry_current_date = to_driver<qrtcp_10g_ull_get_retry_current_date>,
    .get_retry_memory_write_pointer = to_driver<qrtcp_10g_ull_get_retry_memory_write_pointer>,
    .get_retry_memory_read_pointer = to_driver<qrtcp_10g_ull_get_retry_memory_read_pointer>,
    .get_tx_split_size = to_driver<qrtcp_10g_ull_get_tx_split_size>,
    .get_remote_mss = to_driver<qrtcp_10g_ull_get_remote_mss>,
    .get_remote_window_size = to_driver<qrtcp_10g_ull_get_remote_window_size>,
    .get_remote_window_scale_factor = to_driver<qrtcp_10g_ull_get_remote_window_scale_factor>,
    .get_remote_timestamp_enabled = to_driver<qrtcp_10g_ull_get_remote_timestamp_enabled>,
    .get_remote_timestamp_value = to_driver<qrtcp_10g_ull_get_remote_timestamp_value>,
    .get_rx_segment_count = to_driver<qrtcp_10g_ull_get_rx_segment_count>,
    .get_rx_dropped_segment_count = to_driver<qrtcp_10g_ull_get_rx_dropped_segment_count>,
    .get_rx_out_of_sequence_segment_count =
        to_driver<qrtcp_10g_ull_get_rx_out_of_sequence_segment_count>,
    .get_tx_split_count = to_driver<qrtcp_10g_ull_get_tx_split_count>,
    .get_tx_state_management_packet_count =
        to_driver<qrtcp_10g_ull_get_tx_state_management_packet_count>,
    .get_tx_ack_only_count = to_driver<qrtcp_10g_ull_get_tx_ack_only_count>,
    .get_rx_discarded_count = to_driver<qrtcp_10g_ull_get_rx_discarded_count>,
    .get_retry_count = to_driver<qrtcp_10g_ull_get_retry_count>,
    .get_rx_user_packet_count = to_driver<qrtcp_10g_ull_get_rx_user_packet_count>,
    .get_rx_user_byte_count = to_driver<qrtcp_10g_ull_get_rx_user_byte_count>,
    .get_tx_user_packet_count = to_driver<qrtcp_10g_ull_get_tx_user_packet_count>,
    .get_tx_user_byte_count = to_driver<qrtcp_10g_ull_get_tx_user_byte_count>,
    .get_tx_user_drop_count = to_driver<qrtcp_10g_ull_get_tx_user_drop_count>,
    .get_rx_user_reordering_packet_count =
        to_driver<qrtcp_10g_ull_get_rx_user_reordering_packet_count>,
    .get_congestion_control_send_fast_retransmit =
        to_driver<qrtcp_10g_ull_get_congestion_control_send_fast_retransmit>,
    .get_congestion_control_dupplicate_ack_count =
        to_driver<qrtcp_10g_ull_get_congestion_control_dupplicate_ack_count>,
    .get_congestion_control_state = to_driver<qrtcp_10g_ull_get_congestion_control_state>,
    .get_congestion_window = to_driver<qrtcp_10g_ull_get_congestion_window>,
    .get_congestion_threshold = to_driver<qrtcp_10g_ull_get_congestion_threshold>,
    .get_congestion_recover_seqnum = to_driver<qrtcp_10g_ull_get_congestion_recover_seqnum>,
    .get_credit_event_sent = to_driver<qrtcp_10g_ull_get_credit_event_sent>,
    .get_tx_user_byte_count_sent = to_driver<qrtcp_10g_ull_get_tx_user_byte_count_sent>,
    .destroy = destroy,
    .driver = nullptr,
};

}  // namespace

// Takes the whole stack but builds the object on its TCP sub-core. Null comes back either when the
// sub-core lookup yields nothing or when the object cannot be created.
qorl_tcp* qorl_tcp_create_from_qrtcp_ip_10g_ull(qorl_hw_core* stack) {
    // The lookup goes by hardware ID, so the driver is created on the TCP registers rather than on
    // the enclosing stack.
    qorl_hw_core* sub_core = only_sub_core(stack, qorl::cores::hardware_ids::ull_tcp);
    // No object exists yet at this point, so there is nothing to release before returning.
    if (sub_core == nullptr) {
        return nullptr;
    }
    qorl_tcp* tcp = create_with_slots<ull_slots, qrtcp_10g_ull_create>(sub_core);
    if (tcp != nullptr) {
        // The lock and unlock slots read tcp->core, so it must name the sub-core before the caller
        // first locks. With the outer stack here instead, the lock would be taken on a different
        // core from the one the driver was created on.
        tcp->core = sub_core;
    }
    return tcp;
}
