#ifndef QORL_CORES_C_UDP_DATA_STREAM_H
#define QORL_CORES_C_UDP_DATA_STREAM_H

#include <stdint.h>

#include "qorl/cores_c/data_stream/sink.h"
#include "qorl/cores_c/data_stream/source.h"
#include "qorl/cores_c/export.h"
#include "qorl/cores_c/udp.h"

QORL_CORES_EXTERN_C_BEGIN

/* The UDP layer's metadata: senders fill session_id (the transmit session)
 * and opcode; on receive the layer fills every field for the layer above. */
typedef struct qorl_udp_metadata {
    qorl_data_stream_metadata head;
    uint32_t session_id;
    uint8_t opcode;
    uint32_t source_address; /* receive only: integer form, first byte most significant */
    uint16_t source_port;    /* receive only */
} qorl_udp_metadata;

/* Makes sink the UDP layer over lower: each datagram gets the stack's 8-byte
 * header (total length, 1, opcode, session id) in front, taken from a
 * qorl_udp_metadata. A datagram whose header and payload exceed 65535 bytes
 * is refused with EMSGSIZE and nothing is sent. get_mtu: the lower sink's
 * less the header (ERANGE when the lower one is below 8). EINVAL for NULL. */
QORL_CORES_API int qorl_udp_create_sink(qorl_data_stream_sink* sink,
                                        const qorl_data_stream_sink* lower);

/* An on_data callback whose opaque is the qorl_data_stream_source it wraps:
 * strips the 16-byte receive header and hands the datagram on with a
 * qorl_udp_metadata carrying its session, source address and source port. A
 * message shorter than the header is handed on whole with the error flag set
 * (errno EBADMSG). */
QORL_CORES_API void qorl_udp_on_data(const void* data, uint32_t size, const void* metadata,
                                     void* opaque);

QORL_CORES_EXTERN_C_END

#endif
