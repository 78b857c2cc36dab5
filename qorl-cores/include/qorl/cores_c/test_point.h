#ifndef QORL_CORES_C_TEST_POINT_H
#define QORL_CORES_C_TEST_POINT_H

#include <stdint.h>

#include "qorl/cores_c/export.h"
#include "qorl/hw/hw.h"

QORL_CORES_EXTERN_C_BEGIN

/* A stream test point: counts the packets, bytes, errors, drops and link
 * losses of the stream it sits on, reports the link, and on request drops
 * packets, applies back-pressure or corrupts packets a given number of times.
 * Functions give 0 (or the answer they name), or -1 with errno; a NULL handle
 * or out-parameter gives EINVAL. Out-parameters are written only on success. */
typedef struct qorl_test_point qorl_test_point;

/* core: the test point core itself (major 0, minor 5 or later); NULL with
 * EINVAL for any other core. */
QORL_CORES_API qorl_test_point* qorl_test_point_create(qorl_hw_core* core);
/* NULL accepted. */
QORL_CORES_API void qorl_test_point_destroy(qorl_test_point* test_point);

QORL_CORES_API int qorl_test_point_get_packet_count(const qorl_test_point* test_point,
                                                    uint32_t* count);
QORL_CORES_API int qorl_test_point_get_bytes_count(const qorl_test_point* test_point,
                                                   uint32_t* count);
QORL_CORES_API int qorl_test_point_get_error_count(const qorl_test_point* test_point,
                                                   uint32_t* count);
QORL_CORES_API int qorl_test_point_get_drop_count(const qorl_test_point* test_point,
                                                  uint32_t* count);
QORL_CORES_API int qorl_test_point_get_link_loss_count(const qorl_test_point* test_point,
                                                       uint32_t* count);

/* 1 or 0. */
QORL_CORES_API int qorl_test_point_is_drop_mode_enabled(const qorl_test_point* test_point);
QORL_CORES_API int qorl_test_point_enable_drop_mode(qorl_test_point* test_point);
QORL_CORES_API int qorl_test_point_disable_drop_mode(qorl_test_point* test_point);
/* 1 when the link is up, else 0. */
QORL_CORES_API int qorl_test_point_get_link_status(const qorl_test_point* test_point);

/* 1 when the test point can take an injection of that kind, else 0. */
QORL_CORES_API int qorl_test_point_is_ready_to_drop(const qorl_test_point* test_point);
QORL_CORES_API int qorl_test_point_is_ready_to_backpressure(const qorl_test_point* test_point);
QORL_CORES_API int qorl_test_point_is_ready_to_generate_errors(const qorl_test_point* test_point);
/* The same query under its older name. */
QORL_CORES_API int qorl_test_is_ready_to_generate_errors(const qorl_test_point* test_point);

/* Injections, each under the core lock: the count is written, the command
 * started and waited for (500 ms; ETIMEDOUT when the core does not take it). */
QORL_CORES_API int qorl_test_point_generate_drops(qorl_test_point* test_point, uint16_t count);
QORL_CORES_API int qorl_test_point_generate_backpressure(qorl_test_point* test_point,
                                                         uint16_t count);
QORL_CORES_API int qorl_test_point_generate_errors(qorl_test_point* test_point, uint16_t count);

QORL_CORES_EXTERN_C_END

#endif
