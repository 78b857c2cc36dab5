#ifndef QORL_CORES_C_VERSION_H
#define QORL_CORES_C_VERSION_H

#include <stdint.h>

#include "qorl/cores_c/export.h"

/* The version these headers belong to. */
#define QORL_CORES_VERSION_MAJOR 6
#define QORL_CORES_VERSION_MINOR 15

QORL_CORES_EXTERN_C_BEGIN

/* "6.15.0". */
QORL_CORES_API const char* qorl_cores_version(void);

/* For applications built against these headers: aborts, after a message on
 * standard error, when the library cannot serve them (another major, or a
 * minor above the library's). */
QORL_CORES_API void qorl_cores_version_check(uint8_t major, uint8_t minor);

/* Checks the loaded library against the headers the caller was built with. */
#define QORL_CORES_CHECK_VERSION() \
    qorl_cores_version_check(QORL_CORES_VERSION_MAJOR, QORL_CORES_VERSION_MINOR)

QORL_CORES_EXTERN_C_END

#endif
