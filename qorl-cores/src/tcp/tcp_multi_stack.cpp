// The STD backend: a TCP standard stack (59), whose one register map holds the
// whole stack. Safe mode is a flag of the host object, kept in front of it in
// the same allocation and handed to the core with every open; the core does
// not count state-management packets.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "cores/tcp_multi_stack/tcp_multi_stack.h"
#include "tcp/tcp_object.h"

using namespace qorl::cores;
using qorl::cores::tcp::to_driver;

namespace {

struct allocation {
    uint8_t safe_mode;
    qorl_tcp tcp;
};

allocation* allocation_of(qorl_tcp* tcp) {
    return reinterpret_cast<allocation*>(reinterpret_cast<char*>(tcp) - offsetof(allocation, tcp));
}

tcp_multi_stack* driver_of(qorl_tcp* tcp) {
    return static_cast<tcp_multi_stack*>(tcp->driver);
}

bool is_safe_mode_enabled(qorl_tcp* tcp) {
    return tcp != nullptr && allocation_of(tcp)->safe_mode != 0;
}

int enable_safe_mode(qorl_tcp* tcp) {
    if (tcp == nullptr) {
        return fail(EINVAL);
    }
    allocation_of(tcp)->safe_mode = 1;
    return 0;
}

int disable_safe_mode(qorl_tcp* tcp) {
    if (tcp == nullptr) {
        return fail(EINVAL);
    }
    allocation_of(tcp)->safe_mode = 0;
    return 0;
}

int open_session(qorl_tcp* tcp, uint8_t active, uint32_t peer_address, uint16_t peer_port,
                 uint32_t initial_sequence_number, const qorl_tcp_session_parameters* p) {
    if (tcp == nullptr || p == nullptr) {
        return fail(EINVAL);
    }
    return tcp_multi_stack_open_session(
        driver_of(tcp), active, allocation_of(tcp)->safe_mode, p->instant_ack, p->extra_flag,
        p->interface_id, p->source_port, peer_port, peer_address, p->mss, p->window, p->option_byte,
        p->option_flag, initial_sequence_number, p->retry_timeout);
}

void destroy(qorl_tcp* tcp) {
    if (tcp == nullptr) {
        return;
    }
    tcp_multi_stack_destroy(driver_of(tcp));
    std::free(allocation_of(tcp));
}

constexpr qorl_tcp std_slots{
    .core = nullptr,
    .lock = tcp::lock,
    .unlock = tcp::unlock,
    .get_name = to_driver<tcp_multi_stack_get_name>,
    .has_instant_ack = to_driver<tcp_multi_stack_has_instant_ack>,
    .get_mss = to_driver<tcp_multi_stack_get_mss>,
    .get_session_count = to_driver<tcp_multi_stack_get_session_count>,
    .select_session = to_driver<tcp_multi_stack_select_session>,
    .get_session_status = to_driver<tcp_multi_stack_get_session_status>,
    .is_safe_mode_enabled = is_safe_mode_enabled,
    .enable_safe_mode = enable_safe_mode,
    .disable_safe_mode = disable_safe_mode,
    .is_checksum_verification_enabled = to_driver<tcp_multi_stack_is_checksum_verification_enabled>,
    .enable_checksum_verification = to_driver<tcp_multi_stack_enable_checksum_verification>,
    .disable_checksum_verification = to_driver<tcp_multi_stack_disable_checksum_verification>,
    .get_syn_retry_timeout = to_driver<tcp_multi_stack_get_syn_retry_timeout>,
    .set_syn_retry_timeout = to_driver<tcp_multi_stack_set_syn_retry_timeout>,
    .is_passive_close_enabled = to_driver<tcp_multi_stack_is_passive_close_enabled>,
    .enable_passive_close = to_driver<tcp_multi_stack_enable_passive_close>,
    .disable_passive_close = to_driver<tcp_multi_stack_disable_passive_close>,
    .get_maximum_segment_lifetime = to_driver<tcp_multi_stack_get_maximum_segment_lifetime>,
    .set_maximum_segment_lifetime = to_driver<tcp_multi_stack_set_maximum_segment_lifetime>,
    .get_rx_fifo_size = to_driver<tcp_multi_stack_get_rx_fifo_size>,
    .drop_tx_packets_if_not_established_enabled =
        to_driver<tcp_multi_stack_drop_tx_packets_if_not_established_enabled>,
    .oos_seqnum_enabled = to_driver<tcp_multi_stack_oos_seqnum_enabled>,
    .status_events_enabled = to_driver<tcp_multi_stack_status_events_enabled>,
    .credit_events_enabled = to_driver<tcp_multi_stack_credit_events_enabled>,
    .retransmission_external_memory_enabled =
        to_driver<tcp_multi_stack_retransmission_external_memory_enabled>,
    .retransmission_full_duplex_external_memory_enabled =
        to_driver<tcp_multi_stack_retransmission_full_duplex_external_memory_enabled>,
    .get_retransmission_external_memory_latency =
        to_driver<tcp_multi_stack_get_retransmission_external_memory_latency>,
    .get_retransmission_memory_address_width =
        to_driver<tcp_multi_stack_get_retransmission_memory_address_width>,
    .get_retransmission_memory_data_width =
        to_driver<tcp_multi_stack_get_retransmission_memory_data_width>,
    .reordering_enabled = to_driver<tcp_multi_stack_reordering_enabled>,
    .get_reordering_memory_address_width =
        to_driver<tcp_multi_stack_get_reordering_memory_address_width>,
    .get_reordering_memory_data_width = to_driver<tcp_multi_stack_get_reordering_memory_data_width>,
    .get_rx_tcp_checksum_errors = to_driver<tcp_multi_stack_get_rx_tcp_checksum_errors>,
    .get_rx_fifo_backressure = to_driver<tcp_multi_stack_get_rx_fifo_backressure>,
    .get_rx_fifo_maximum_packet_count = to_driver<tcp_multi_stack_get_rx_fifo_maximum_packet_count>,
    .get_rx_fifo_used_packet_count = to_driver<tcp_multi_stack_get_rx_fifo_used_packet_count>,
    .get_rx_fifo_max_available_words = to_driver<tcp_multi_stack_get_rx_fifo_max_available_words>,
    .get_rx_fifo_used_words = to_driver<tcp_multi_stack_get_rx_fifo_used_words>,
    .get_rx_reordering_count = to_driver<tcp_multi_stack_get_rx_reordering_count>,
    .get_rx_reordering_recovered_packet_count =
        to_driver<tcp_multi_stack_get_rx_reordering_recovered_packet_count>,
    .get_rx_reordering_stored_packet_count =
        to_driver<tcp_multi_stack_get_rx_reordering_stored_packet_count>,
    .get_rx_reordering_out_of_buffer_packet_count =
        to_driver<tcp_multi_stack_get_rx_reordering_out_of_buffer_packet_count>,
    .get_rx_reordering_multigap_packet_count =
        to_driver<tcp_multi_stack_get_rx_reordering_multigap_packet_count>,
    .open_session = open_session,
    .close_session = to_driver<tcp_multi_stack_close_session>,
    .reset_session = to_driver<tcp_multi_stack_reset_session>,
    .set_session_window_size = to_driver<tcp_multi_stack_set_session_window_size>,
    .get_session_window_size = to_driver<tcp_multi_stack_get_session_window_size>,
    .get_session_init_seqnum = to_driver<tcp_multi_stack_get_session_init_seqnum>,
    .get_source_port = to_driver<tcp_multi_stack_get_source_port>,
    .get_peer_address = to_driver<tcp_multi_stack_get_peer_address>,
    .get_peer_port = to_driver<tcp_multi_stack_get_peer_port>,
    .get_retry_memory_mask = to_driver<tcp_multi_stack_get_retry_memory_mask>,
    .get_status = to_driver<tcp_multi_stack_get_status>,
    .get_rx_next_sequence_number = to_driver<tcp_multi_stack_get_rx_next_sequence_number>,
    .get_rx_last_ack = to_driver<tcp_multi_stack_get_rx_last_ack>,
    .get_tx_next_sequence_number = to_driver<tcp_multi_stack_get_tx_next_sequence_number>,
    .get_tx_last_ack = to_driver<tcp_multi_stack_get_tx_last_ack>,
    .get_rx_out_of_sequence_max = to_driver<tcp_multi_stack_get_rx_out_of_sequence_max>,
    .get_retry_current_seqnum = to_driver<tcp_multi_stack_get_retry_current_seqnum>,
    .get_retry_current_count = to_driver<tcp_multi_stack_get_retry_current_count>,
    .get_retry_current_date = to_driver<tcp_multi_stack_get_retry_current_date>,
    .get_retry_memory_write_pointer = to_driver<tcp_multi_stack_get_retry_memory_write_pointer>,
    .get_retry_memory_read_pointer = to_driver<tcp_multi_stack_get_retry_memory_read_pointer>,
    .get_tx_split_size = to_driver<tcp_multi_stack_get_tx_split_size>,
    .get_remote_mss = to_driver<tcp_multi_stack_get_remote_mss>,
    .get_remote_window_size = to_driver<tcp_multi_stack_get_remote_window_size>,
    .get_remote_window_scale_factor = to_driver<tcp_multi_stack_get_remote_window_scale_factor>,
    .get_remote_timestamp_enabled = to_driver<tcp_multi_stack_get_remote_timestamp_enabled>,
    .get_remote_timestamp_value = to_driver<tcp_multi_stack_get_remote_timestamp_value>,
    .get_rx_segment_count = to_driver<tcp_multi_stack_get_rx_segment_count>,
    .get_rx_dropped_segment_count = to_driver<tcp_multi_stack_get_rx_dropped_segment_count>,
    .get_rx_out_of_sequence_segment_count =
        to_driver<tcp_multi_stack_get_rx_out_of_sequence_segment_count>,
    .get_tx_split_count = to_driver<tcp_multi_stack_get_tx_split_count>,
    .get_tx_state_management_packet_count = nullptr,  // the STD core does not count them,
    .get_tx_ack_only_count = to_driver<tcp_multi_stack_get_tx_ack_only_count>,
    .get_rx_discarded_count = to_driver<tcp_multi_stack_get_rx_discarded_count>,
    .get_retry_count = to_driver<tcp_multi_stack_get_retry_count>,
    .get_rx_user_packet_count = to_driver<tcp_multi_stack_get_rx_user_packet_count>,
    .get_rx_user_byte_count = to_driver<tcp_multi_stack_get_rx_user_byte_count>,
    .get_tx_user_packet_count = to_driver<tcp_multi_stack_get_tx_user_packet_count>,
    .get_tx_user_byte_count = to_driver<tcp_multi_stack_get_tx_user_byte_count>,
    .get_tx_user_drop_count = to_driver<tcp_multi_stack_get_tx_user_drop_count>,
    .get_rx_user_reordering_packet_count =
        to_driver<tcp_multi_stack_get_rx_user_reordering_packet_count>,
    .get_congestion_control_send_fast_retransmit =
        to_driver<tcp_multi_stack_get_congestion_control_send_fast_retransmit>,
    .get_congestion_control_dupplicate_ack_count =
        to_driver<tcp_multi_stack_get_congestion_control_dupplicate_ack_count>,
    .get_congestion_control_state = to_driver<tcp_multi_stack_get_congestion_control_state>,
    .get_congestion_window = to_driver<tcp_multi_stack_get_congestion_window>,
    .get_congestion_threshold = to_driver<tcp_multi_stack_get_congestion_threshold>,
    .get_congestion_recover_seqnum = to_driver<tcp_multi_stack_get_congestion_recover_seqnum>,
    .get_credit_event_sent = to_driver<tcp_multi_stack_get_credit_event_sent>,
    .get_tx_user_byte_count_sent = to_driver<tcp_multi_stack_get_tx_user_byte_count_sent>,
    .destroy = destroy,
    .driver = nullptr,
};

}  // namespace

qorl_tcp* qorl_tcp_create_from_tcp_multi_stack(qorl_hw_core* stack) {
    if (stack == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    auto* whole = static_cast<allocation*>(std::calloc(1, sizeof(allocation)));
    if (whole == nullptr) {
        return nullptr;
    }
    tcp_multi_stack* driver = tcp_multi_stack_create(stack);
    if (driver == nullptr) {
        const int error = errno;
        std::free(whole);
        errno = error;
        return nullptr;
    }
    whole->tcp = std_slots;
    whole->tcp.core = stack;
    whole->tcp.driver = driver;
    return &whole->tcp;
}
