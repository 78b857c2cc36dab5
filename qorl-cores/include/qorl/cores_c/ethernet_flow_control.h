#ifndef QORL_CORES_C_ETHERNET_FLOW_CONTROL_H
#define QORL_CORES_C_ETHERNET_FLOW_CONTROL_H

#include <stdbool.h>
#include <stdint.h>

#include "qorl/cores_c/export.h"
#include "qorl/hw/hw.h"

QORL_CORES_EXTERN_C_BEGIN

/* Pause-frame flow control of a UDP ULL stack's Ethernet. Sizes and
 * thresholds are in bytes; the hardware keeps them in whole words of
 * get_internal_word_size bytes, so a threshold is stored rounded down to a
 * word. Functions returning int give 0, or -1 with errno; a successful call
 * leaves errno as it was. */
typedef struct qorl_ethernet_flow_control qorl_ethernet_flow_control;

/* stack: a UDP ULL stack core whose Ethernet has flow control; NULL with
 * EINVAL otherwise. Released with qorl_ethernet_flow_control_destroy. */
QORL_CORES_API qorl_ethernet_flow_control* qorl_ethernet_flow_control_create(qorl_hw_core* stack);
/* NULL accepted. */
QORL_CORES_API void qorl_ethernet_flow_control_destroy(qorl_ethernet_flow_control* fc);

/* true with errno EINVAL for a NULL handle; false when the register cannot be
 * read (errno of the read). An answer read leaves errno as it was, so a caller
 * that cleared errno tells a failure from false. */
QORL_CORES_API bool qorl_ethernet_flow_control_is_enabled(const qorl_ethernet_flow_control* fc);
QORL_CORES_API int qorl_ethernet_flow_control_enable(qorl_ethernet_flow_control* fc);
QORL_CORES_API int qorl_ethernet_flow_control_disable(qorl_ethernet_flow_control* fc);

QORL_CORES_API int qorl_ethernet_flow_control_get_buffer_size(const qorl_ethernet_flow_control* fc,
                                                              uint32_t* bytes);
QORL_CORES_API int qorl_ethernet_flow_control_get_internal_word_size(
    const qorl_ethernet_flow_control* fc, uint32_t* bytes);
QORL_CORES_API int qorl_ethernet_flow_control_get_used_buffer(const qorl_ethernet_flow_control* fc,
                                                              uint32_t* bytes);

/* Buffer use at which pause frames start (pause) and stop (resume). Accepted
 * from the word size up to, not including, the buffer size, and at most
 * 65535 words: ERANGE otherwise, nothing written. */
QORL_CORES_API int qorl_ethernet_flow_control_get_pause_threshold(
    const qorl_ethernet_flow_control* fc, uint32_t* bytes);
QORL_CORES_API int qorl_ethernet_flow_control_set_pause_threshold(qorl_ethernet_flow_control* fc,
                                                                  uint32_t bytes);
QORL_CORES_API int qorl_ethernet_flow_control_get_resume_threshold(
    const qorl_ethernet_flow_control* fc, uint32_t* bytes);
QORL_CORES_API int qorl_ethernet_flow_control_set_resume_threshold(qorl_ethernet_flow_control* fc,
                                                                   uint32_t bytes);

/* Interface whose MAC the pause frames carry. */
QORL_CORES_API int qorl_ethernet_flow_control_get_source_interface(
    const qorl_ethernet_flow_control* fc, uint16_t* id);
QORL_CORES_API int qorl_ethernet_flow_control_set_source_interface(qorl_ethernet_flow_control* fc,
                                                                   uint16_t id);

/* In pause quanta of 512 bit times. */
QORL_CORES_API int qorl_ethernet_flow_control_get_pause_time(const qorl_ethernet_flow_control* fc,
                                                             uint16_t* quanta);
QORL_CORES_API int qorl_ethernet_flow_control_set_pause_time(qorl_ethernet_flow_control* fc,
                                                             uint16_t quanta);

/* Pause frames sent. */
QORL_CORES_API int qorl_ethernet_flow_control_get_pause_frame_count(
    const qorl_ethernet_flow_control* fc, uint32_t* count);

QORL_CORES_EXTERN_C_END

#endif
