#ifndef QORL_CORES_C_IGMP_H
#define QORL_CORES_C_IGMP_H

#include <stdbool.h>

#include "qorl/cores_c/export.h"
#include "qorl/hw/hw.h"

QORL_CORES_EXTERN_C_BEGIN

/* The IGMP function (multicast group membership) of a UDP stack. Functions
 * returning int give 0, or -1 with errno. */
typedef struct qorl_igmp qorl_igmp;

/* stack: a UDP stack core (ULL with IGMP, or STD). NULL with EINVAL for any
 * other core. Released with qorl_igmp_destroy. */
QORL_CORES_API qorl_igmp* qorl_igmp_create(qorl_hw_core* stack);
/* NULL accepted. */
QORL_CORES_API void qorl_igmp_destroy(qorl_igmp* igmp);

/* false for a NULL handle. When the register cannot be read: true on a UDP
 * STD stack, false on a UDP ULL stack, errno that of the read. An answer read
 * leaves errno as it was, so a caller that cleared errno tells a failure from
 * an answer. */
QORL_CORES_API bool qorl_igmp_enabled(const qorl_igmp* igmp);
QORL_CORES_API int qorl_igmp_enable(qorl_igmp* igmp);
QORL_CORES_API int qorl_igmp_disable(qorl_igmp* igmp);

QORL_CORES_EXTERN_C_END

#endif
