// The TCP component object: the core the backend drives, 95 operation slots in
// a fixed order (an empty slot: the stack kind lacks the operation), then the
// backend's register driver. Slots from get_session_status on act on the
// session that select_session brought into view last; the component selects
// first and holds the core lock to the end of the operation.
#pragma once

#include <cerrno>
#include <cstdint>

#include "frame.h"
#include "qorl/cores_c/tcp.h"
#include "qorl/hw/hw.h"

// A hand-made virtual table and its data in one struct, letting callers drive either kind of TCP
// stack through the same function pointers. A backend's create function returns an object whose
// slots, core and driver belong together, and callers pass that object back as the first argument
// of each slot. A session operation runs as lock, select_session, the operation, unlock, because
// the selection is shared state that another caller could otherwise change in between. The order
// of members matters to the backends' slot tables, which are written with designated initializers.
struct qorl_tcp {
    // Used by the lock and unlock slots below. For a ULL stack it is the TCP sub-core, for which
    // the backend sets it explicitly after creation.
    qorl_hw_core* core;
    int (*lock)(qorl_tcp*);
    // Aborts the process itself when the hardware unlock fails.
    int (*unlock)(qorl_tcp*);
    // Returns a 64-bit signed value, unlike the int status of most slots, so don't store the
    // result in an int.
    int64_t (*get_name)(qorl_tcp*, char*, size_t);
    // Slots returning bool cannot report an error, so false may also stand for a failed call, as
    // it does for a null object in the standard stack's is_safe_mode_enabled.
    bool (*has_instant_ack)(qorl_tcp*);
    int (*get_mss)(qorl_tcp*, uint16_t*);
    uint16_t (*get_session_count)(qorl_tcp*);
    int (*select_session)(qorl_tcp*, uint16_t);
    int (*get_session_status)(qorl_tcp*, uint32_t*);
    bool (*is_safe_mode_enabled)(qorl_tcp*);
    int (*enable_safe_mode)(qorl_tcp*);
    int (*disable_safe_mode)(qorl_tcp*);
    bool (*is_checksum_verification_enabled)(qorl_tcp*);
    int (*enable_checksum_verification)(qorl_tcp*);
    int (*disable_checksum_verification)(qorl_tcp*);
    int (*get_syn_retry_timeout)(qorl_tcp*, uint8_t*);
    int (*set_syn_retry_timeout)(qorl_tcp*, uint8_t);
    bool (*is_passive_close_enabled)(qorl_tcp*);
    int (*enable_passive_close)(qorl_tcp*);
    int (*disable_passive_close)(qorl_tcp*);
    int (*get_maximum_segment_lifetime)(qorl_tcp*, uint32_t*);
    int (*set_maximum_segment_lifetime)(qorl_tcp*, uint32_t);
    int (*get_rx_fifo_size)(qorl_tcp*, uint8_t*);
    bool (*drop_tx_packets_if_not_established_enabled)(qorl_tcp*);
    bool (*oos_seqnum_enabled)(qorl_tcp*);
    bool (*status_events_enabled)(qorl_tcp*);
    bool (*credit_events_enabled)(qorl_tcp*);
    bool (*retransmission_external_memory_enabled)(qorl_tcp*);
    bool (*retransmission_full_duplex_external_memory_enabled)(qorl_tcp*);
    int (*get_retransmission_external_memory_latency)(qorl_tcp*, uint8_t*);
    int (*get_retransmission_memory_address_width)(qorl_tcp*, uint8_t*);
    // Data widths are written as 16 bits but address widths as 8, so the two output variables must
    // not share a type.
    int (*get_retransmission_memory_data_width)(qorl_tcp*, uint16_t*);
    bool (*reordering_enabled)(qorl_tcp*);
    int (*get_reordering_memory_address_width)(qorl_tcp*, uint8_t*);
    int (*get_reordering_memory_data_width)(qorl_tcp*, uint16_t*);
    // Stack counters, in the order of qorl_tcp_statistics.
    int (*get_rx_tcp_checksum_errors)(qorl_tcp*, uint32_t*);
    int (*get_rx_fifo_backressure)(qorl_tcp*, uint32_t*);
    int (*get_rx_fifo_maximum_packet_count)(qorl_tcp*, uint32_t*);
    int (*get_rx_fifo_used_packet_count)(qorl_tcp*, uint32_t*);
    int (*get_rx_fifo_max_available_words)(qorl_tcp*, uint32_t*);
    int (*get_rx_fifo_used_words)(qorl_tcp*, uint32_t*);
    int (*get_rx_reordering_count)(qorl_tcp*, uint32_t*);
    int (*get_rx_reordering_recovered_packet_count)(qorl_tcp*, uint32_t*);
    int (*get_rx_reordering_stored_packet_count)(qorl_tcp*, uint32_t*);
    int (*get_rx_reordering_out_of_buffer_packet_count)(qorl_tcp*, uint32_t*);
    int (*get_rx_reordering_multigap_packet_count)(qorl_tcp*, uint32_t*);
    // active, peer address, peer port, initial sequence number, the
    // parameters with every default resolved.
    int (*open_session)(qorl_tcp*, uint8_t, uint32_t, uint16_t, uint32_t,
                        const qorl_tcp_session_parameters*);
    int (*close_session)(qorl_tcp*);
    int (*reset_session)(qorl_tcp*);
    int (*set_session_window_size)(qorl_tcp*, uint16_t);
    int (*get_session_window_size)(qorl_tcp*, uint16_t*);
    int (*get_session_init_seqnum)(qorl_tcp*, uint32_t*);
    int (*get_source_port)(qorl_tcp*, uint16_t*);
    int (*get_peer_address)(qorl_tcp*, uint32_t*);
    int (*get_peer_port)(qorl_tcp*, uint16_t*);
    // Session values, in the order of qorl_tcp_session_statistics.
    int (*get_retry_memory_mask)(qorl_tcp*, uint32_t*);
    int (*get_status)(qorl_tcp*, uint32_t*);
    // TCP sequence numbers wrap modulo 2^32, so compare them by unsigned difference, not by size:
    // 0x00000010 minus 0xFFFFFFF0 gives 0x20, which is 32 bytes ahead.
    int (*get_rx_next_sequence_number)(qorl_tcp*, uint32_t*);
    int (*get_rx_last_ack)(qorl_tcp*, uint32_t*);
    int (*get_tx_next_sequence_number)(qorl_tcp*, uint32_t*);
    int (*get_tx_last_ack)(qorl_tcp*, uint32_t*);
    int (*get_rx_out_of_sequence_max)(qorl_tcp*, uint32_t*);
    int (*get_retry_current_seqnum)(qorl_tcp*, uint32_t*);
    int (*get_retry_current_count)(qorl_tcp*, uint8_t*);
    int (*get_retry_current_date)(qorl_tcp*, uint16_t*);
    int (*get_retry_memory_write_pointer)(qorl_tcp*, uint32_t*);
    int (*get_retry_memory_read_pointer)(qorl_tcp*, uint32_t*);
    int (*get_tx_split_size)(qorl_tcp*, uint16_t*);
    int (*get_remote_mss)(qorl_tcp*, uint16_t*);
    int (*get_remote_window_size)(qorl_tcp*, uint16_t*);
    // In TCP window scaling the factor is a left shift: a window field of 1000 with factor 3
    // stands for 8000 bytes, which is why a scaled window can exceed the 16 bits of the slot
    // above.
    int (*get_remote_window_scale_factor)(qorl_tcp*, uint8_t*);
    int (*get_remote_timestamp_enabled)(qorl_tcp*, uint8_t*);
    int (*get_remote_timestamp_value)(qorl_tcp*, uint32_t*);
    int (*get_rx_segment_count)(qorl_tcp*, uint32_t*);
    int (*get_rx_dropped_segment_count)(qorl_tcp*, uint32_t*);
    int (*get_rx_out_of_sequence_segment_count)(qorl_tcp*, uint32_t*);
    int (*get_tx_split_count)(qorl_tcp*, uint32_t*);
    // Null for the standard stack, so test it before calling.
    int (*get_tx_state_management_packet_count)(qorl_tcp*, uint32_t*);
    int (*get_tx_ack_only_count)(qorl_tcp*, uint32_t*);
    int (*get_rx_discarded_count)(qorl_tcp*, uint32_t*);
    int (*get_retry_count)(qorl_tcp*, uint32_t*);
    int (*get_rx_user_packet_count)(qorl_tcp*, uint32_t*);
    // A 32-bit result cannot express more than 4,294,967,295 bytes, a little over three seconds of
    // traffic at 10 Gb/s.
    int (*get_rx_user_byte_count)(qorl_tcp*, uint32_t*);
    int (*get_tx_user_packet_count)(qorl_tcp*, uint32_t*);
    int (*get_tx_user_byte_count)(qorl_tcp*, uint32_t*);
    int (*get_tx_user_drop_count)(qorl_tcp*, uint32_t*);
    int (*get_rx_user_reordering_packet_count)(qorl_tcp*, uint32_t*);
    int (*get_congestion_control_send_fast_retransmit)(qorl_tcp*, uint8_t*);
    int (*get_congestion_control_dupplicate_ack_count)(qorl_tcp*, uint8_t*);
    int (*get_congestion_control_state)(qorl_tcp*, uint32_t*);
    int (*get_congestion_window)(qorl_tcp*, uint32_t*);
    int (*get_congestion_threshold)(qorl_tcp*, uint32_t*);
    int (*get_congestion_recover_seqnum)(qorl_tcp*, uint32_t*);
    int (*get_credit_event_sent)(qorl_tcp*, uint32_t*);
    int (*get_tx_user_byte_count_sent)(qorl_tcp*, uint32_t*);
    void (*destroy)(qorl_tcp*);
    // Untyped so that both backends can share the struct. Each backend casts it back to its own
    // driver type with no check, so a slot of one backend must never run on an object of the
    // other.
    void* driver;
};

// Backends; NULL with errno when the stack does not fit.
qorl_tcp* qorl_tcp_create_from_qrtcp_ip_10g_ull(qorl_hw_core* stack);
qorl_tcp* qorl_tcp_create_from_tcp_multi_stack(qorl_hw_core* stack);

namespace qorl::cores::tcp {

// The %s has to stay a string conversion; unlock_core receives this text as its message.
constexpr const char* unlock_message = "Failed to unlock TCP core: %s";

// The lock slots: the driver's core lock; a failed unlock is not recoverable.
inline int lock(qorl_tcp* tcp) {
    return lock_core(tcp->core);
}

// Both backends put this same function in their unlock slot, so it works purely from tcp->core and
// needs nothing from the driver.
inline int unlock(qorl_tcp* tcp) {
    return unlock_core(tcp->core, unlock_message);
}

}  // namespace qorl::cores::tcp
