#ifndef QORL_CORES_C_MM_FROM_ST_H
#define QORL_CORES_C_MM_FROM_ST_H

#include <stddef.h>
#include <stdint.h>

#include "qorl/cores_c/export.h"
#include "qorl/hw/hw.h"

QORL_CORES_EXTERN_C_BEGIN

/* The from-stream bridge: holds the packets of its input stream and hands
 * them out through a size register and a data register. Functions returning
 * int give 0, or -1 with errno; a NULL handle gives EINVAL. */
typedef struct qorl_mm_from_st qorl_mm_from_st;

/* core: the bridge core itself (major 0). NULL with EINVAL for a NULL core or
 * another core. */
QORL_CORES_API qorl_mm_from_st* qorl_mm_from_st_create(qorl_hw_core* core);
/* NULL accepted. */
QORL_CORES_API void qorl_mm_from_st_destroy(qorl_mm_from_st* reader);

/* The bridge core's lock, held by callers around the *_nolock functions. */
QORL_CORES_API int qorl_mm_from_st_lock(const qorl_mm_from_st* reader);
QORL_CORES_API int qorl_mm_from_st_unlock(const qorl_mm_from_st* reader);

/* Takes the next waiting packet: copies at most capacity bytes of it into
 * buffer and returns its full size (larger than capacity when it was cut), 0
 * when none waits, or -1. A capacity of 0 only gives the size and leaves the
 * packet in the bridge. A packet left half-read is discarded first (EIO when
 * it never ends). */
QORL_CORES_API int64_t qorl_mm_from_st_read_nolock(const qorl_mm_from_st* reader, uint8_t* buffer,
                                                   size_t capacity);
/* The same under the core lock. */
QORL_CORES_API int64_t qorl_mm_from_st_read(const qorl_mm_from_st* reader, uint8_t* buffer,
                                            size_t capacity);

/* The largest packet in bytes, the data width and the identifier width; -1
 * with EINVAL for a NULL handle or a failed read. */
QORL_CORES_API int64_t qorl_mm_from_st_get_mtu(const qorl_mm_from_st* reader);
QORL_CORES_API int64_t qorl_mm_from_st_get_data_width(const qorl_mm_from_st* reader);
QORL_CORES_API int64_t qorl_mm_from_st_get_id_width(const qorl_mm_from_st* reader);

QORL_CORES_EXTERN_C_END

#endif
