#ifndef QORL_CORES_C_ICMP_H
#define QORL_CORES_C_ICMP_H

#include <stdbool.h>

#include "qorl/cores_c/export.h"
#include "qorl/hw/hw.h"

QORL_CORES_EXTERN_C_BEGIN

/* Whether a stack answers ICMP echo requests. Functions returning int give 0,
 * or -1 with errno. */
typedef struct qorl_icmp qorl_icmp;

/* stack: a stack core (TCP or UDP, ULL or STD). NULL with EINVAL for any
 * other core. Released with qorl_icmp_destroy. */
QORL_CORES_API qorl_icmp* qorl_icmp_create(qorl_hw_core* stack);
/* NULL accepted. */
QORL_CORES_API void qorl_icmp_destroy(qorl_icmp* icmp);

/* false for a NULL handle; true when the register cannot be read (errno of
 * the read). An answer read leaves errno as it was, so a caller that cleared
 * errno tells a failure from true. */
QORL_CORES_API bool qorl_icmp_enabled(const qorl_icmp* icmp);
QORL_CORES_API int qorl_icmp_enable(qorl_icmp* icmp);
QORL_CORES_API int qorl_icmp_disable(qorl_icmp* icmp);

QORL_CORES_EXTERN_C_END

#endif
