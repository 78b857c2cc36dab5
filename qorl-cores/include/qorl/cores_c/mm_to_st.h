#ifndef QORL_CORES_C_MM_TO_ST_H
#define QORL_CORES_C_MM_TO_ST_H

#include <stddef.h>
#include <stdint.h>

#include "qorl/cores_c/export.h"
#include "qorl/hw/hw.h"

QORL_CORES_EXTERN_C_BEGIN

/* The to-stream bridge: a size and a run of 32-bit register writes become one
 * packet on the bridge's output stream. Functions returning int give 0, or -1
 * with errno; a NULL handle gives EINVAL. */
typedef struct qorl_mm_to_st qorl_mm_to_st;

/* core: the bridge core itself (major 0). NULL with EINVAL for a NULL core or
 * another core. */
QORL_CORES_API qorl_mm_to_st* qorl_mm_to_st_create(qorl_hw_core* core);
/* NULL accepted. */
QORL_CORES_API void qorl_mm_to_st_destroy(qorl_mm_to_st* writer);

/* The bridge core's lock, held by callers around the *_nolock functions. */
QORL_CORES_API int qorl_mm_to_st_lock(const qorl_mm_to_st* writer);
QORL_CORES_API int qorl_mm_to_st_unlock(const qorl_mm_to_st* writer);

/* Sends one packet of size bytes and waits up to 1000 ms for the bridge to
 * take it. EIO when the bridge is still busy with an earlier packet,
 * EMSGSIZE for a size above 65535 (nothing is sent). */
QORL_CORES_API int qorl_mm_to_st_write_nolock(const qorl_mm_to_st* writer, const uint8_t* data,
                                              size_t size);
/* The same under the core lock. */
QORL_CORES_API int qorl_mm_to_st_write(const qorl_mm_to_st* writer, const uint8_t* data,
                                       size_t size);

/* The largest packet in bytes, the data width and the identifier width; -1
 * with EINVAL for a NULL handle or a failed read. */
QORL_CORES_API int64_t qorl_mm_to_st_get_mtu(const qorl_mm_to_st* writer);
QORL_CORES_API int64_t qorl_mm_to_st_get_data_width(const qorl_mm_to_st* writer);
QORL_CORES_API int64_t qorl_mm_to_st_get_id_width(const qorl_mm_to_st* writer);

QORL_CORES_EXTERN_C_END

#endif
