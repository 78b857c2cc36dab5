// The STD backend: a TCP standard stack (59), whose one register map holds the
// whole stack. Safe mode is the host's flag (driver_slots.h), handed to the
// core with every open; the core does not count state-management packets.
#include <cerrno>

#include "cores/tcp_multi_stack/tcp_multi_stack.h"
#include "driver_slots.h"
#include "tcp/tcp_object.h"

using namespace qorl::cores;

namespace {

// Builds the qorl_tcp object for a standard stack, whose driver is created directly on the stack
// core with no sub-core lookup. Most slots forward to the register driver through call_driver.
// Safe mode is the exception: its three slots read or write a flag kept on the host, and
// open_session passes the flag's current value to the driver. A change to safe mode therefore
// takes effect at the next open and does nothing by itself to a session already open. This cast
// recovers the driver for open_session and relies on tcp->driver pointing to a tcp_multi_stack.
tcp_multi_stack* driver_of(qorl_tcp* tcp) {
    return static_cast<tcp_multi_stack*>(tcp->driver);
}

// Answers from the host flag without reading the core, so it tells what the next open will ask
// for, not how the selected session was opened. The bool result leaves no room for an error: a
// null object gives false, the same answer as safe mode switched off.
bool is_safe_mode_enabled(qorl_tcp* tcp) {
    // The null test must stay on the left, since && then skips host_flag for a null object.
    return tcp != nullptr && host_flag(tcp) != 0;
}

// Only records the choice and returns 0; no register is written. Calling it twice leaves the flag
// at 1, so one disable is enough to undo any number of enables.
int enable_safe_mode(qorl_tcp* tcp) {
    if (tcp == nullptr) {
        return fail(EINVAL);
    }
    // host_flag yields something assignable, so this changes the stored flag itself and the next
    // open_session sees it.
    host_flag(tcp) = 1;
    return 0;
}

// Counterpart of enable_safe_mode, with the same null check and the same delayed effect: sessions
// opened while the flag was 1 are not touched.
int disable_safe_mode(qorl_tcp* tcp) {
    if (tcp == nullptr) {
        return fail(EINVAL);
    }
    // The flag belongs to the object, not to a session. Clearing it while one session is selected
    // also changes how the sessions of other indices will be opened through this object.
    host_flag(tcp) = 0;
    return 0;
}

// Unpacks the parameter block into the driver's argument list and adds the safe-mode flag, which
// is not part of the block. Nothing is defaulted or range-checked on the way, and the driver's
// result goes back to the caller as it is.
int open_session(qorl_tcp* tcp, uint8_t active, uint32_t peer_address, uint16_t peer_port,
                 uint32_t initial_sequence_number, const qorl_tcp_session_parameters* p) {
    // Without this check a null p would be dereferenced while the arguments are built, and a null
    // tcp already in driver_of. Either one gives EINVAL, and no open is attempted.
    if (tcp == nullptr || p == nullptr) {
        return fail(EINVAL);
    }
    // The flag goes in third, right after active; the ULL driver's open takes no such argument, so
    // the two calls cannot be copied from one another. For example, enable_safe_mode followed by
    // an open passes 1, and a disable before the next open makes that one pass 0. The peer port
    // again precedes the peer address, the reverse of the slot's order, and the compiler would not
    // reject a swap.
    return tcp_multi_stack_open_session(driver_of(tcp), active, host_flag(tcp), p->instant_ack,
                                        p->extra_flag, p->interface_id, p->source_port, peer_port,
                                        peer_address, p->mss, p->window, p->option_byte,
                                        p->option_flag, initial_sequence_number, p->retry_timeout);
}

// Compile-time template for each standard-stack object, in the declaration order that designated
// initializers require. The get_tx_state_management_packet_count slot is deliberately null, so
// code that walks the statistics must test a slot before calling it; a call through a null
// function pointer is undefined behaviour. The destroy slot uses the host-flag variant to match
// the create function below, and the two should be changed together. core and driver start null
// because their values differ from object to object.
constexpr qorl_tcp std_slots{
    .core = nullptr,
    .lock = tcp::lock,
    .unlock = tcp::unlock,
    .get_name = call_driver<tcp_multi_stack_get_name>,
    .has_instant_ack = call_driver<tcp_multi_stack_has_instant_ack>,
    .get_mss = call_driver<tcp_multi_stack_get_mss>,
    .get_session_count = call_driver<tcp_multi_stack_get_session_count>,
    .select_session = call_driver<tcp_multi_stack_select_session>,
    .get_session_status = call_driver<tcp_multi_stack_get_session_status>,
    .is_safe_mode_enabled = is_safe_mode_enabled,
    .enable_safe_mode = enable_safe_mode,
    .disable_safe_mode = disable_safe_mode,
    .is_checksum_verification_enabled =
        call_driver<tcp_multi_stack_is_checksum_verification_enabled>,
    .enable_checksum_verification = call_driver<tcp_multi_stack_enable_checksum_verification>,
    .disable_checksum_verification = call_driver<tcp_multi_stack_disable_checksum_verification>,
    .get_syn_retry_timeout = call_driver<tcp_multi_stack_get_syn_retry_timeout>,
    .set_syn_retry_timeout = call_driver<tcp_multi_stack_set_syn_retry_timeout>,
    .is_passive_close_enabled = call_driver<tcp_multi_stack_is_passive_close_enabled>,
    .enable_passive_close = call_driver<tcp_multi_stack_enable_passive_close>,
    .disable_passive_close = call_driver<tcp_multi_stack_disable_passive_close>,
    .get_maximum_segment_lifetime = call_driver<tcp_multi_stack_get_maximum_segment_lifetime>,
    .set_maximum_segment_lifetime = call_driver<tcp_multi_stack_set_maximum_segment_lifetime>,
    .get_rx_fifo_size = call_driver<tcp_multi_stack_get_rx_fifo_size>,
    .drop_tx_packets_if_not_established_enabled =
        call_driver<tcp_multi_stack_drop_tx_packets_if_not_established_enabled>,
    .oos_seqnum_enabled = call_driver<tcp_multi_stack_oos_seqnum_enabled>,
    .status_events_enabled = call_driver<tcp_multi_stack_status_events_enabled>,
    .credit_events_enabled = call_driver<tcp_multi_stack_credit_events_enabled>,
    .retransmission_external_memory_enabled =
        call_driver<tcp_multi_stack_retransmission_external_memory_enabled>,
    .retransmission_full_duplex_external_memory_enabled =
        call_driver<tcp_multi_stack_retransmission_full_duplex_external_memory_enabled>,
    .get_retransmission_external_memory_latency =
        call_driver<tcp_multi_stack_get_retransmission_external_memory_latency>,
    .get_retransmission_memory_address_width =
        call_driver<tcp_multi_stack_get_retransmission_memory_address_width>,
    .get_retransmission_memory_data_width =
        call_driver<tcp_multi_stack_get_retransmission_memory_data_width>,
    .reordering_enabled = call_driver<tcp_multi_stack_reordering_enabled>,
    .get_reordering_memory_address_width =
        call_driver<tcp_multi_stack_get_reordering_memory_address_width>,
    .get_reordering_memory_data_width =
        call_driver<tcp_multi_stack_get_reordering_memory_data_width>,
    .get_rx_tcp_checksum_errors = call_driver<tcp_multi_stack_get_rx_tcp_checksum_errors>,
    .get_rx_fifo_backressure = call_driver<tcp_multi_stack_get_rx_fifo_backressure>,
    .get_rx_fifo_maximum_packet_count =
        call_driver<tcp_multi_stack_get_rx_fifo_maximum_packet_count>,
    .get_rx_fifo_used_packet_count = call_driver<tcp_multi_stack_get_rx_fifo_used_packet_count>,
    .get_rx_fifo_max_available_words = call_driver<tcp_multi_stack_get_rx_fifo_max_available_words>,
    .get_rx_fifo_used_words = call_driver<tcp_multi_stack_get_rx_fifo_used_words>,
    .get_rx_reordering_count = call_driver<tcp_multi_stack_get_rx_reordering_count>,
    .get_rx_reordering_recovered_packet_count =
        call_driver<tcp_multi_stack_get_rx_reordering_recovered_packet_count>,
    .get_rx_reordering_stored_packet_count =
        call_driver<tcp_multi_stack_get_rx_reordering_stored_packet_count>,
    .get_rx_reordering_out_of_buffer_packet_count =
        call_driver<tcp_multi_stack_get_rx_reordering_out_of_buffer_packet_count>,
    .get_rx_reordering_multigap_packet_count =
        call_driver<tcp_multi_stack_get_rx_reordering_multigap_packet_count>,
    .open_session = open_session,
    .close_session = call_driver<tcp_multi_stack_close_session>,
    .reset_session = call_driver<tcp_multi_stack_reset_session>,
    .set_session_window_size = call_driver<tcp_multi_stack_set_session_window_size>,
    .get_session_window_size = call_driver<tcp_multi_stack_get_session_window_size>,
    .get_session_init_seqnum = call_driver<tcp_multi_stack_get_session_init_seqnum>,
    .get_source_port = call_driver<tcp_multi_stack_get_source_port>,
    .get_peer_address = call_driver<tcp_multi_stack_get_peer_address>,
    .get_peer_port = call_driver<tcp_multi_stack_get_peer_port>,
    .get_retry_memory_mask = call_driver<tcp_multi_stack_get_retry_memory_mask>,
    .get_status = call_driver<tcp_multi_stack_get_status>,
    .get_rx_next_sequence_number = call_driver<tcp_multi_stack_get_rx_next_sequence_number>,
    .get_rx_last_ack = call_driver<tcp_multi_stack_get_rx_last_ack>,
    .get_tx_next_sequence_number = call_driver<tcp_multi_stack_get_tx_next_sequence_number>,
    .get_tx_last_ack = call_driver<tcp_multi_stack_get_tx_last_ack>,
    .get_rx_out_of_sequence_max = call_driver<tcp_multi_stack_get_rx_out_of_sequence_max>,
    .get_retry_current_seqnum = call_driver<tcp_multi_stack_get_retry_current_seqnum>,
    .get_retry_current_count = call_driver<tcp_multi_stack_get_retry_current_count>,
    .get_retry_current_date = call_driver<tcp_multi_stack_get_retry_current_date>,
    .get_retry_memory_write_pointer = call_driver<tcp_multi_stack_get_retry_memory_write_pointer>,
    .get_retry_memory_read_pointer = call_driver<tcp_multi_stack_get_retry_memory_read_pointer>,
    .get_tx_split_size = call_driver<tcp_multi_stack_get_tx_split_size>,
    .get_remote_mss = call_driver<tcp_multi_stack_get_remote_mss>,
    .get_remote_window_size = call_driver<tcp_multi_stack_get_remote_window_size>,
    .get_remote_window_scale_factor = call_driver<tcp_multi_stack_get_remote_window_scale_factor>,
    .get_remote_timestamp_enabled = call_driver<tcp_multi_stack_get_remote_timestamp_enabled>,
    .get_remote_timestamp_value = call_driver<tcp_multi_stack_get_remote_timestamp_value>,
    .get_rx_segment_count = call_driver<tcp_multi_stack_get_rx_segment_count>,
    .get_rx_dropped_segment_count = call_driver<tcp_multi_stack_get_rx_dropped_segment_count>,
    .get_rx_out_of_sequence_segment_count =
        call_driver<tcp_multi_stack_get_rx_out_of_sequence_segment_count>,
    .get_tx_split_count = call_driver<tcp_multi_stack_get_tx_split_count>,
    .get_tx_state_management_packet_count = nullptr,  // the STD core does not count them,
    .get_tx_ack_only_count = call_driver<tcp_multi_stack_get_tx_ack_only_count>,
    .get_rx_discarded_count = call_driver<tcp_multi_stack_get_rx_discarded_count>,
    .get_retry_count = call_driver<tcp_multi_stack_get_retry_count>,
    .get_rx_user_packet_count = call_driver<tcp_multi_stack_get_rx_user_packet_count>,
    .get_rx_user_byte_count = call_driver<tcp_multi_stack_get_rx_user_byte_count>,
    .get_tx_user_packet_count = call_driver<tcp_multi_stack_get_tx_user_packet_count>,
    .get_tx_user_byte_count = call_driver<tcp_multi_stack_get_tx_user_byte_count>,
    .get_tx_user_drop_count = call_driver<tcp_multi_stack_get_tx_user_drop_count>,
    .get_rx_user_reordering_packet_count =
        call_driver<tcp_multi_stack_get_rx_user_reordering_packet_count>,
    .get_congestion_control_send_fast_retransmit =
        call_driver<tcp_multi_stack_get_congestion_control_send_fast_retransmit>,
    .get_congestion_control_dupplicate_ack_count =
        call_driver<tcp_multi_stack_get_congestion_control_dupplicate_ack_count>,
    .get_congestion_control_state = call_driver<tcp_multi_stack_get_congestion_control_state>,
    .get_congestion_window = call_driver<tcp_multi_stack_get_congestion_window>,
    .get_congestion_threshold = call_driver<tcp_multi_stack_get_congestion_threshold>,
    .get_congestion_recover_seqnum = call_driver<tcp_multi_stack_get_congestion_recover_seqnum>,
    .get_credit_event_sent = call_driver<tcp_multi_stack_get_credit_event_sent>,
    .get_tx_user_byte_count_sent = call_driver<tcp_multi_stack_get_tx_user_byte_count_sent>,
    .destroy = destroy_with_host_flag<tcp_multi_stack_destroy, qorl_tcp>,
    .driver = nullptr,
};

}  // namespace

// Passes the stack core itself to the driver, since one register map covers the whole stack. The
// creation helper has to be the host-flag one: the safe-mode slots and open_session all call
// host_flag on the object, and its destroy slot is the matching destroy_with_host_flag. A null
// result from the helper is returned unchanged.
qorl_tcp* qorl_tcp_create_from_tcp_multi_stack(qorl_hw_core* stack) {
    return create_with_host_flag<std_slots, tcp_multi_stack_create>(stack);
}
