#ifndef QORL_CORES_C_DATA_STREAM_SOURCE_H
#define QORL_CORES_C_DATA_STREAM_SOURCE_H

#include <stdint.h>

#include "qorl/cores_c/data_stream/sink.h"
#include "qorl/cores_c/export.h"
#include "qorl/hw/hw.h"

QORL_CORES_EXTERN_C_BEGIN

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

QORL_CORES_EXTERN_C_END

#endif
