#ifndef QORL_CORES_C_DATA_STREAM_SINK_H
#define QORL_CORES_C_DATA_STREAM_SINK_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "qorl/cores_c/export.h"
#include "qorl/hw/hw.h"

QORL_CORES_EXTERN_C_BEGIN

/* One node of a gather list; the message is the nodes' bytes in list order.
 * Nodes belong to the caller and are only read during a send. */
typedef struct qorl_data_stream_sink_buffer {
    const void* data;
    uint32_t size;
    const struct qorl_data_stream_sink_buffer* next;
} qorl_data_stream_sink_buffer;

/* The head of every layer's metadata record. */
typedef struct qorl_data_stream_metadata {
    const void* lower_metadata; /* the layer below's record; NULL at the bottom */
    uint8_t error;              /* non-zero when a layer found the message damaged */
} qorl_data_stream_metadata;

typedef struct qorl_data_stream_sink qorl_data_stream_sink;

/* Sends one message: 0, or non-zero with errno. Receives the next_sink and impl
 * members of the sink it belongs to. */
typedef int (*qorl_data_stream_sink_send_io_vec_fn)(const qorl_data_stream_sink* next_sink,
                                                    void* impl,
                                                    const qorl_data_stream_sink_buffer* buffers,
                                                    const void* metadata);
/* The largest payload the sink takes in one message, or -1 with errno. */
typedef int64_t (*qorl_data_stream_sink_get_mtu_fn)(const qorl_data_stream_sink* sink);

/* One layer of a sink chain, owned by the caller and filled by the library. */
struct qorl_data_stream_sink {
    const qorl_data_stream_sink* next_sink; /* NULL for the bottom sink */
    void* impl;                             /* the c2a stream of the bottom sink */
    qorl_data_stream_sink_send_io_vec_fn send_io_vec;
    qorl_data_stream_sink_get_mtu_fn get_mtu;
};

/* Makes sink the bottom of a chain over stream, which must outlive it: 0, or -1
 * with EINVAL for a NULL argument (sink then untouched). Its send refuses a
 * gather list of more than 128 nodes with E2BIG, sending nothing. */
QORL_CORES_API int qorl_data_stream_sink_from_qorl_hw_stream(qorl_data_stream_sink* sink,
                                                             qorl_hw_c2a_stream* stream);

/* ---- Receiving ---- */

/* Receives each message: data and metadata live only during the call; the
 * metadata begins with a qorl_data_stream_metadata head. */
typedef void (*qorl_data_stream_on_data_fn)(const void* data, uint32_t size, const void* metadata,
                                            void* opaque);

/* A receiver owned by the caller. A layer wrapping another source gets that
 * source's record as its opaque. */
typedef struct qorl_data_stream_source {
    void* opaque;
    qorl_data_stream_on_data_fn on_data;
} qorl_data_stream_source;

/* Polls stream once, handing every delivered message to source with the
 * metadata head {NULL, 0}. Negative with errno on failure (EINVAL for a NULL
 * argument), non-negative otherwise. */
QORL_CORES_API int qorl_data_stream_hw_source_poll_once(qorl_hw_a2c_stream* stream,
                                                        const qorl_data_stream_source* source);

/* ---- Sending ---- */

/* Sends one message through the chain that begins at sink. */
static inline int qorl_data_stream_sink_send_io_vec(const qorl_data_stream_sink* sink,
                                                    const qorl_data_stream_sink_buffer* buffers,
                                                    const void* metadata) {
    if (sink == NULL) {
        /* a programming error: no chain to send through */
        fputs("qorl_data_stream_sink_send_io_vec: send_io_vec requires a sink argument\n", stderr);
        abort();
    }
    return sink->send_io_vec(sink->next_sink, sink->impl, buffers, metadata);
}

QORL_CORES_EXTERN_C_END

#endif
