#ifndef QORL_CORES_C_MEMORY_TESTER_H
#define QORL_CORES_C_MEMORY_TESTER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qorl/cores_c/export.h"
#include "qorl/hw/hw.h"

QORL_CORES_EXTERN_C_BEGIN

/* The tester of one on-board memory: runs a suite of numbered tests (0 to 15)
 * over the memory a given number of times and reports whether it is done,
 * whether it failed, which test failed last and how many failures it saw.
 * Functions give 0, or -1 with errno; a NULL handle or out-parameter gives
 * EINVAL. */
typedef struct qorl_memory_tester qorl_memory_tester;

/* Four bytes: byte 0 the first test of the suite in its low four bits and
 * the last in its high four bits; the number of runs of the suite; random
 * memory access (0 or 1); random byte access (0 or 1). */
typedef struct qorl_memory_tester_parameters {
    uint8_t tests;
    uint8_t loops;
    uint8_t random_access;
    uint8_t random_byte_access;
} qorl_memory_tester_parameters;

/* core: the tester core itself (major 0); NULL with EINVAL for any other. */
QORL_CORES_API qorl_memory_tester* qorl_memory_tester_create(qorl_hw_core* core);
/* NULL accepted. */
QORL_CORES_API void qorl_memory_tester_destroy(qorl_memory_tester* tester);

/* The number of tester cores below parent, or -1 with errno. With a capacity
 * of 0 nothing is made (testers may be NULL); otherwise a handle for each of
 * the first testers, up to capacity, is stored in testers and belongs to the
 * caller. On failure none is left: the handles this call made are destroyed
 * and their slots set to NULL. */
QORL_CORES_API int64_t qorl_memory_tester_enumerate(qorl_hw_core* parent,
                                                    qorl_memory_tester** testers, size_t capacity);

/* Writes the suite, loops and access modes. */
QORL_CORES_API int qorl_memory_tester_set_parameters(
    qorl_memory_tester* tester, const qorl_memory_tester_parameters* parameters);
/* Start and stop run under the core lock and wait up to 1000 ms for the core
 * to take the command (ETIMEDOUT). */
QORL_CORES_API int qorl_memory_tester_start(qorl_memory_tester* tester);
QORL_CORES_API int qorl_memory_tester_stop(qorl_memory_tester* tester);
/* Clears the failure state of earlier runs. */
QORL_CORES_API int qorl_memory_tester_clear_error(qorl_memory_tester* tester);

QORL_CORES_API int qorl_memory_tester_is_done(const qorl_memory_tester* tester, bool* done);
QORL_CORES_API int qorl_memory_tester_has_failed(const qorl_memory_tester* tester, bool* failed);
QORL_CORES_API int qorl_memory_tester_get_last_fail(const qorl_memory_tester* tester,
                                                    uint8_t* test);
/* The failure count (32 bits), or -1 with errno. */
QORL_CORES_API int64_t qorl_memory_tester_get_fail_count(const qorl_memory_tester* tester);

QORL_CORES_EXTERN_C_END

#endif
