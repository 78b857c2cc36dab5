#ifndef QORL_CORES_C_UDP_H
#define QORL_CORES_C_UDP_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qorl/cores_c/address.h"
#include "qorl/cores_c/export.h"
#include "qorl/hw/hw.h"

QORL_CORES_EXTERN_C_BEGIN

/* One hardware UDP stack (ULL or STD): its receive and transmit sessions,
 * settings and counters. Functions returning int give 0, or -1 with errno; a
 * successful call leaves errno as it was. NULL handles and required pointers
 * are refused with EINVAL; ENOSYS when the stack lacks the operation. */
typedef struct qorl_udp qorl_udp;

/* Sessions of a stack: value handles that own nothing and stay valid as long
 * as the stack object lives. */
typedef struct qorl_udp_rx_session {
    uint16_t index;
    qorl_udp* stack;
} qorl_udp_rx_session;

typedef struct qorl_udp_tx_session {
    uint16_t index;
    qorl_udp* stack;
} qorl_udp_tx_session;

/* port: the local port of a receive session, the source port of a transmit
 * session; 0 asks for one generated within the session's band. */
typedef struct qorl_udp_session_parameters {
    uint16_t interface_id;
    uint16_t port;
} qorl_udp_session_parameters;

/* The stack's counters. */
typedef struct qorl_udp_statistics {
    uint32_t rx_udp_checksum_errors; /* not on STD stacks: left as set */
    uint8_t rx_fifo_maximum_packet_count;
} qorl_udp_statistics;

typedef struct qorl_udp_rx_session_statistics {
    uint32_t rx_user_packet_count;
    uint32_t rx_user_byte_count;
    uint32_t rx_user_drop_count;
} qorl_udp_rx_session_statistics;

typedef struct qorl_udp_tx_session_statistics {
    uint32_t tx_user_packet_count;
    uint32_t tx_user_byte_count;
    uint32_t tx_user_error_count;
} qorl_udp_tx_session_statistics;

/* stack: a UDP stack core (ULL 524 or STD 60); NULL with EINVAL for any other
 * core. Released with qorl_udp_destroy. */
QORL_CORES_API qorl_udp* qorl_udp_create(qorl_hw_core* stack);
/* NULL accepted. */
QORL_CORES_API void qorl_udp_destroy(qorl_udp* udp);

/* The stack's name into buffer (always terminated); its length with the
 * terminator, or -1 (EINVAL for a NULL buffer or a size of 0). */
QORL_CORES_API int64_t qorl_udp_get_name(qorl_udp* udp, char* buffer, size_t size);
QORL_CORES_API int qorl_udp_get_mtu(qorl_udp* udp, uint16_t* mtu);

/* false for a NULL handle. On a STD stack safe mode is a flag of this object,
 * applied to each receive session opened while it is on. */
QORL_CORES_API bool qorl_udp_is_safe_mode_enabled(qorl_udp* udp);
QORL_CORES_API int qorl_udp_enable_safe_mode(qorl_udp* udp);
QORL_CORES_API int qorl_udp_disable_safe_mode(qorl_udp* udp);
/* ENOSYS on a STD stack. */
QORL_CORES_API int qorl_udp_is_checksum_verification_enabled(qorl_udp* udp, bool* enabled);
QORL_CORES_API int qorl_udp_enable_checksum_verification(qorl_udp* udp);
QORL_CORES_API int qorl_udp_disable_checksum_verification(qorl_udp* udp);

/* 0 for a NULL handle or when the count cannot be read. */
QORL_CORES_API uint16_t qorl_udp_get_rx_session_count(qorl_udp* udp);
QORL_CORES_API uint16_t qorl_udp_get_tx_session_count(qorl_udp* udp);
/* The session of that index: ERANGE at or beyond the session count. */
QORL_CORES_API int qorl_udp_get_rx_session(qorl_udp* udp, uint16_t index,
                                           qorl_udp_rx_session* session);
QORL_CORES_API int qorl_udp_get_tx_session(qorl_udp* udp, uint16_t index,
                                           qorl_udp_tx_session* session);
/* The first closed session: ESRCH when none is. */
QORL_CORES_API int qorl_udp_get_available_rx_session(qorl_udp* udp, qorl_udp_rx_session* session);
QORL_CORES_API int qorl_udp_get_available_tx_session(qorl_udp* udp, qorl_udp_tx_session* session);
/* size: sizeof(qorl_udp_statistics); a smaller one gives EINVAL. */
QORL_CORES_API int qorl_udp_get_statistics_(qorl_udp* udp, qorl_udp_statistics* statistics,
                                            size_t size);

/* ---- Sessions ----------------------------------------------------------
 * Each runs under the stack's core lock. Opens and closes complete within
 * 1000 ms or fail with the poll's error; a command the core refuses fails
 * with EHOSTUNREACH. A session index that the core's 8-bit page select
 * cannot hold (above 255) is refused with ERANGE. */

/* Receive state: 0 closed, 1 open for unicast, 2 joined to a multicast
 * group. Transmit state: 0 closed, 1 open. */
QORL_CORES_API int qorl_udp_rx_session_get_state(const qorl_udp_rx_session* session,
                                                 uint32_t* state);
QORL_CORES_API int qorl_udp_tx_session_get_state(const qorl_udp_tx_session* session,
                                                 uint32_t* state);

/* Opens the receive session on the parameters' interface and port. */
QORL_CORES_API int qorl_udp_rx_session_listen(const qorl_udp_rx_session* session,
                                              const qorl_udp_session_parameters* parameters);
/* The same, joined to the multicast group. */
QORL_CORES_API int qorl_udp_rx_session_listen_multicast(
    const qorl_udp_rx_session* session, const qorl_ipv4_address* group,
    const qorl_udp_session_parameters* parameters);
QORL_CORES_API int qorl_udp_rx_session_close(const qorl_udp_rx_session* session);
/* The port listened on. */
QORL_CORES_API int qorl_udp_rx_session_get_source_port(const qorl_udp_rx_session* session,
                                                       uint16_t* port);
/* size: sizeof(qorl_udp_rx_session_statistics); a smaller one gives EINVAL. */
QORL_CORES_API int qorl_udp_rx_session_get_statistics_(const qorl_udp_rx_session* session,
                                                       qorl_udp_rx_session_statistics* statistics,
                                                       size_t size);

/* Opens the transmit session towards peer:peer_port from the parameters'
 * interface and source port. */
QORL_CORES_API int qorl_udp_tx_session_connect(const qorl_udp_tx_session* session,
                                               const qorl_ipv4_address* peer, uint16_t peer_port,
                                               const qorl_udp_session_parameters* parameters);
QORL_CORES_API int qorl_udp_tx_session_close(const qorl_udp_tx_session* session);
QORL_CORES_API int qorl_udp_tx_session_get_source_port(const qorl_udp_tx_session* session,
                                                       uint16_t* port);
QORL_CORES_API int qorl_udp_tx_session_getpeername(const qorl_udp_tx_session* session,
                                                   qorl_ipv4_endpoint* peer);
/* size: sizeof(qorl_udp_tx_session_statistics); a smaller one gives EINVAL. */
QORL_CORES_API int qorl_udp_tx_session_get_statistics_(const qorl_udp_tx_session* session,
                                                       qorl_udp_tx_session_statistics* statistics,
                                                       size_t size);

QORL_CORES_EXTERN_C_END

#endif
