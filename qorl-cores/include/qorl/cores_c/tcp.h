#ifndef QORL_CORES_C_TCP_H
#define QORL_CORES_C_TCP_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qorl/cores_c/address.h"
#include "qorl/cores_c/export.h"
#include "qorl/hw/hw.h"

QORL_CORES_EXTERN_C_BEGIN

/* One hardware TCP stack (ULL or STD): its settings, capabilities, counters
 * and sessions. Functions returning int give 0, or -1 with errno; a
 * successful call leaves errno as it was. NULL handles and out-pointers are
 * refused with EINVAL; ENOSYS when the stack lacks the operation. */
typedef struct qorl_tcp qorl_tcp;

/* A session of a stack: a value handle that owns nothing and stays valid as
 * long as the stack object lives. */
typedef struct qorl_tcp_session {
    uint16_t index;
    qorl_tcp* stack;
} qorl_tcp_session;

/* The stack's counters. */
typedef struct qorl_tcp_statistics {
    uint32_t rx_tcp_checksum_errors;
    uint32_t rx_fifo_backressure;
    uint32_t rx_fifo_maximum_packet_count;
    uint32_t rx_fifo_used_packet_count;
    uint32_t rx_fifo_max_available_words;
    uint32_t rx_fifo_used_words;
    uint32_t rx_reordering_count;
    uint32_t rx_reordering_recovered_packet_count;
    uint32_t rx_reordering_stored_packet_count;
    uint32_t rx_reordering_out_of_buffer_packet_count;
    uint32_t rx_reordering_multigap_packet_count;
} qorl_tcp_statistics;

/* stack: a TCP stack core (ULL 507 or STD 59); NULL with EINVAL for any other
 * core. Released with qorl_tcp_destroy. */
QORL_CORES_API qorl_tcp* qorl_tcp_create(qorl_hw_core* stack);
/* NULL accepted. */
QORL_CORES_API void qorl_tcp_destroy(qorl_tcp* tcp);

/* The stack's name into buffer (always terminated); its length with the
 * terminator, or -1 (EINVAL for a NULL buffer or a size of 0). */
QORL_CORES_API int64_t qorl_tcp_get_name(qorl_tcp* tcp, char* buffer, size_t size);

/* Queries: false for a NULL handle or a lacking operation. */
QORL_CORES_API bool qorl_tcp_has_instant_ack(qorl_tcp* tcp);
QORL_CORES_API bool qorl_tcp_is_safe_mode_enabled(qorl_tcp* tcp);
QORL_CORES_API bool qorl_tcp_is_checksum_verification_enabled(qorl_tcp* tcp);
QORL_CORES_API bool qorl_tcp_is_passive_close_enabled(qorl_tcp* tcp);
QORL_CORES_API bool qorl_tcp_drop_tx_packets_if_not_established_enabled(qorl_tcp* tcp);
QORL_CORES_API bool qorl_tcp_oos_seqnum_enabled(qorl_tcp* tcp);
QORL_CORES_API bool qorl_tcp_status_events_enabled(qorl_tcp* tcp);
QORL_CORES_API bool qorl_tcp_credit_events_enabled(qorl_tcp* tcp);
QORL_CORES_API bool qorl_tcp_retransmission_external_memory_enabled(qorl_tcp* tcp);
QORL_CORES_API bool qorl_tcp_retransmission_full_duplex_external_memory_enabled(qorl_tcp* tcp);
QORL_CORES_API bool qorl_tcp_reordering_enabled(qorl_tcp* tcp);

QORL_CORES_API int qorl_tcp_get_mss(qorl_tcp* tcp, uint16_t* mss);
/* On a STD stack safe mode applies to the sessions opened while it is on. */
QORL_CORES_API int qorl_tcp_enable_safe_mode(qorl_tcp* tcp);
QORL_CORES_API int qorl_tcp_disable_safe_mode(qorl_tcp* tcp);
QORL_CORES_API int qorl_tcp_enable_checksum_verification(qorl_tcp* tcp);
QORL_CORES_API int qorl_tcp_disable_checksum_verification(qorl_tcp* tcp);
/* 0 to 15: ERANGE above. */
QORL_CORES_API int qorl_tcp_get_syn_retry_timeout(qorl_tcp* tcp, uint8_t* timeout);
QORL_CORES_API int qorl_tcp_set_syn_retry_timeout(qorl_tcp* tcp, uint8_t timeout);
QORL_CORES_API int qorl_tcp_enable_passive_close(qorl_tcp* tcp);
QORL_CORES_API int qorl_tcp_disable_passive_close(qorl_tcp* tcp);
QORL_CORES_API int qorl_tcp_get_maximum_segment_lifetime(qorl_tcp* tcp, uint32_t* lifetime);
QORL_CORES_API int qorl_tcp_set_maximum_segment_lifetime(qorl_tcp* tcp, uint32_t lifetime);
QORL_CORES_API int qorl_tcp_get_rx_fifo_size(qorl_tcp* tcp, uint8_t* size);
QORL_CORES_API int qorl_tcp_get_retransmission_external_memory_latency(qorl_tcp* tcp,
                                                                       uint8_t* latency);
QORL_CORES_API int qorl_tcp_get_retransmission_memory_address_width(qorl_tcp* tcp, uint8_t* width);
QORL_CORES_API int qorl_tcp_get_retransmission_memory_data_width(qorl_tcp* tcp, uint16_t* width);
QORL_CORES_API int qorl_tcp_get_reordering_memory_address_width(qorl_tcp* tcp, uint8_t* width);
QORL_CORES_API int qorl_tcp_get_reordering_memory_data_width(qorl_tcp* tcp, uint16_t* width);

/* 0 for a NULL handle or when the count cannot be read. */
QORL_CORES_API uint16_t qorl_tcp_get_session_count(qorl_tcp* tcp);
/* The session of that index: ERANGE at or beyond the session count. */
QORL_CORES_API int qorl_tcp_get_session(qorl_tcp* tcp, uint16_t index, qorl_tcp_session* session);
/* The first closed session: ESRCH when none is. */
QORL_CORES_API int qorl_tcp_get_available_session(qorl_tcp* tcp, qorl_tcp_session* session);
/* size: sizeof(qorl_tcp_statistics); a smaller one gives EINVAL. */
QORL_CORES_API int qorl_tcp_get_statistics_(qorl_tcp* tcp, qorl_tcp_statistics* statistics,
                                            size_t size);

/* ---- Sessions ---------------------------------------------------------- */

/* A window parameter that asks for a receive window of 0. */
QORL_CORES_API extern const uint16_t QORL_TCP_ZERO_WINDOW;

/* Parameters of an open; a 0 asks for the default where one is named. */
typedef struct qorl_tcp_session_parameters {
    uint16_t interface_id;
    uint16_t source_port; /* 0: generated within the session's band */
    uint16_t mss;         /* 0: 1424 */
    uint16_t window;      /* 0: 40000; QORL_TCP_ZERO_WINDOW: 0 */
    uint8_t option_byte;
    uint16_t retry_timeout; /* 0: 10 */
    uint8_t option_flag;
    uint8_t instant_ack; /* 1: the session acknowledges at once */
    uint8_t extra_flag;
} qorl_tcp_session_parameters;

/* 32 bits. Events pass on the state the stack sent, which may lie outside
 * these values: C++ sees the full range. */
#ifdef __cplusplus
typedef enum qorl_tcp_state : uint32_t {
#else
typedef enum qorl_tcp_state {
#endif
    QORL_TCP_STATE_CLOSED = 0,
    QORL_TCP_STATE_OPENING = 1,
    QORL_TCP_STATE_ESTABLISHED = 2,
    QORL_TCP_STATE_CLOSING = 3
} qorl_tcp_state;

/* The values the core holds for one session. */
typedef struct qorl_tcp_session_statistics {
    uint32_t retry_memory_mask;
    uint32_t status;
    uint32_t rx_next_sequence_number;
    uint32_t rx_last_ack;
    uint32_t tx_next_sequence_number;
    uint32_t tx_last_ack;
    uint32_t rx_out_of_sequence_max;
    uint32_t retry_current_seqnum;
    uint8_t retry_current_count;
    uint16_t retry_current_date;
    uint32_t retry_memory_write_pointer;
    uint32_t retry_memory_read_pointer;
    uint16_t tx_split_size;
    uint16_t remote_mss;
    uint16_t remote_window_size;
    uint8_t remote_window_scale_factor;
    uint8_t remote_timestamp_enabled;
    uint32_t remote_timestamp_value;
    uint32_t rx_segment_count;
    uint32_t rx_dropped_segment_count;
    uint32_t rx_out_of_sequence_segment_count;
    uint32_t tx_split_count;
    uint32_t tx_state_management_packet_count; /* not on STD stacks: left as set */
    uint32_t tx_ack_only_count;
    uint32_t rx_discarded_count;
    uint32_t retry_count;
    uint32_t rx_user_packet_count;
    uint32_t rx_user_byte_count;
    uint32_t tx_user_packet_count;
    uint32_t tx_user_byte_count;
    uint32_t tx_user_drop_count;
    uint32_t rx_user_reordering_packet_count;
    uint8_t congestion_control_send_fast_retransmit;
    uint8_t congestion_control_dupplicate_ack_count;
    uint32_t congestion_control_state;
    uint32_t congestion_window;
    uint32_t congestion_threshold;
    uint32_t congestion_recover_seqnum;
    uint32_t credit_event_sent;
    uint32_t tx_user_byte_count_sent;
} qorl_tcp_session_statistics;

/* Each runs under the stack's core lock. Opens, closes and resets complete
 * within 1000 ms or fail with ETIMEDOUT; an open the core refuses fails with
 * EHOSTUNREACH. */

/* EIO for a hardware state the core should never report (12 to 15). */
QORL_CORES_API int qorl_tcp_session_get_state(const qorl_tcp_session* session,
                                              qorl_tcp_state* state);
/* Active open towards peer:peer_port. EINVAL for a NULL peer or parameters,
 * and when no initial sequence number can be made (the real-time clock not
 * later than the monotonic one, or within the first second after boot). */
QORL_CORES_API int qorl_tcp_session_connect(const qorl_tcp_session* session,
                                            const qorl_ipv4_address* peer, uint16_t peer_port,
                                            const qorl_tcp_session_parameters* parameters);
/* Passive open on the parameters' source port. */
QORL_CORES_API int qorl_tcp_session_listen(const qorl_tcp_session* session,
                                           const qorl_tcp_session_parameters* parameters);
QORL_CORES_API int qorl_tcp_session_close(const qorl_tcp_session* session);
QORL_CORES_API int qorl_tcp_session_reset(const qorl_tcp_session* session);
/* Written as given: 0 is a window of 0. */
QORL_CORES_API int qorl_tcp_session_set_window_size(const qorl_tcp_session* session,
                                                    uint16_t window);
QORL_CORES_API int qorl_tcp_session_get_window_size(const qorl_tcp_session* session,
                                                    uint16_t* window);
QORL_CORES_API int qorl_tcp_session_get_init_seqnum(const qorl_tcp_session* session,
                                                    uint32_t* seqnum);
QORL_CORES_API int qorl_tcp_session_get_source_port(const qorl_tcp_session* session,
                                                    uint16_t* port);
QORL_CORES_API int qorl_tcp_session_getpeername(const qorl_tcp_session* session,
                                                qorl_ipv4_endpoint* peer);
/* size: sizeof(qorl_tcp_session_statistics); a smaller one gives EINVAL. */
QORL_CORES_API int qorl_tcp_session_get_statistics_(const qorl_tcp_session* session,
                                                    qorl_tcp_session_statistics* statistics,
                                                    size_t size);

QORL_CORES_EXTERN_C_END

#endif
