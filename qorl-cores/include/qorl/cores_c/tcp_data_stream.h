#ifndef QORL_CORES_C_TCP_DATA_STREAM_H
#define QORL_CORES_C_TCP_DATA_STREAM_H

#include <stdint.h>

#include "qorl/cores_c/data_stream/sink.h"
#include "qorl/cores_c/data_stream/source.h"
#include "qorl/cores_c/export.h"
#include "qorl/cores_c/tcp.h"

QORL_CORES_EXTERN_C_BEGIN

/* The TCP layer's metadata: filled by senders, built for the layer above on
 * receive. */
typedef struct qorl_tcp_metadata {
    qorl_data_stream_metadata head;
    uint32_t session_id;
    uint8_t opcode;
} qorl_tcp_metadata;

/* Makes sink the TCP layer over lower: each message gets the stack's 8-byte
 * header (total length, 1, opcode, session id) in front, taken from a
 * qorl_tcp_metadata. A message whose header and payload exceed 65535 bytes is
 * refused with EMSGSIZE and nothing is sent. get_mtu: the lower sink's less
 * the header (ERANGE when the lower one is below 8). EINVAL for NULL. */
QORL_CORES_API int qorl_tcp_create_sink(qorl_data_stream_sink* sink,
                                        const qorl_data_stream_sink* lower);

/* An on_data callback whose opaque is the qorl_data_stream_source it wraps:
 * strips the receive header and hands the payload on with a
 * qorl_tcp_metadata. A message shorter than the header is handed on whole
 * with the error flag set (errno EBADMSG). */
QORL_CORES_API void qorl_tcp_on_data(const void* data, uint32_t size, const void* metadata,
                                     void* opaque);

/* What comes with a state change: reset_by_peer for closed, the peer for
 * established; nothing for opening and closing. */
typedef union qorl_tcp_state_info {
    uint8_t reset_by_peer;
    struct {
        uint32_t peer_address;
        uint16_t peer_port;
    } established;
} qorl_tcp_state_info;

typedef void (*qorl_tcp_on_state_change_fn)(uint32_t session_id, qorl_tcp_state state,
                                            const qorl_tcp_state_info* info, void* opaque);
typedef void (*qorl_tcp_on_credit_change_fn)(uint32_t session_id, uint32_t credit, void* opaque);
/* A malformed event; errno tells why (EBADMSG). */
typedef void (*qorl_tcp_on_emi_error_fn)(void* opaque);

/* Decodes the events of a stack's event (EMI) stream into callbacks. */
typedef struct qorl_tcp_context qorl_tcp_context;

/* EINVAL when a callback is NULL; opaque may be NULL. */
QORL_CORES_API qorl_tcp_context* qorl_tcp_context_create(
    qorl_tcp_on_state_change_fn on_state_change, qorl_tcp_on_credit_change_fn on_credit_change,
    qorl_tcp_on_emi_error_fn on_emi_error, void* opaque);
/* NULL accepted. */
QORL_CORES_API void qorl_tcp_context_destroy(qorl_tcp_context* context);
/* The on_data callback of the source polled on the event a2c stream, with the
 * context as its opaque. The callbacks run inside the poll. */
QORL_CORES_API void qorl_tcp_context_on_emi_data(const void* data, uint32_t size,
                                                 const void* metadata, void* opaque);

/* Control messages to a stack on its event c2a stream. */
typedef struct qorl_tcp_emi_control qorl_tcp_emi_control;

/* lower: the caller's bottom sink over the event c2a stream; it must outlive
 * the object. EINVAL for NULL. */
QORL_CORES_API qorl_tcp_emi_control* qorl_tcp_emi_control_create(
    const qorl_data_stream_sink* lower);
/* NULL accepted. */
QORL_CORES_API void qorl_tcp_emi_control_destroy(qorl_tcp_emi_control* control);
/* Sets the receive window of a session; the result of the send. */
QORL_CORES_API int qorl_tcp_emi_control_set_window_size(qorl_tcp_emi_control* control,
                                                        uint32_t session_id, uint32_t window);

QORL_CORES_EXTERN_C_END

#endif
