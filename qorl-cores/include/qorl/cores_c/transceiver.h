#ifndef QORL_CORES_C_TRANSCEIVER_H
#define QORL_CORES_C_TRANSCEIVER_H

#include <stdbool.h>
#include <stdint.h>

#include "qorl/cores_c/export.h"
#include "qorl/hw/hw.h"

QORL_CORES_EXTERN_C_BEGIN

/* The control and status lines of the board's SFP and QSFP cages, through the
 * transceiver controller core. The modules' own memory is read over I2C.
 * Functions returning int give 0 (or a count), or -1 with errno; a NULL
 * handle gives EINVAL. */
typedef struct qorl_transceiver qorl_transceiver;
/* Cage handles; the transceiver object must outlive them. */
typedef struct qorl_sfp qorl_sfp;
typedef struct qorl_qsfp qorl_qsfp;

/* core: a core below which the controller lies (the first one found is
 * taken). NULL with ESRCH when there is none, EINVAL for a NULL core or a
 * controller of another major. */
QORL_CORES_API qorl_transceiver* qorl_transceiver_create(qorl_hw_core* core);
/* NULL accepted. */
QORL_CORES_API void qorl_transceiver_destroy(qorl_transceiver* transceiver);

QORL_CORES_API int qorl_transceiver_count_sfp(const qorl_transceiver* transceiver);
QORL_CORES_API int qorl_transceiver_count_qsfp(const qorl_transceiver* transceiver);

/* A new cage handle; NULL with ERANGE when index is not below the count. A
 * QSFP cage that offers none of the QSFP functions gives NULL with ENOSYS. */
QORL_CORES_API qorl_sfp* qorl_transceiver_get_sfp(const qorl_transceiver* transceiver,
                                                  uint8_t index);
QORL_CORES_API qorl_qsfp* qorl_transceiver_get_qsfp(const qorl_transceiver* transceiver,
                                                    uint8_t index);
/* NULL accepted. */
QORL_CORES_API void qorl_sfp_destroy(qorl_sfp* sfp);
QORL_CORES_API void qorl_qsfp_destroy(qorl_qsfp* qsfp);

/* The cage index. */
QORL_CORES_API int qorl_sfp_get_id(const qorl_sfp* sfp);
QORL_CORES_API int qorl_qsfp_get_id(const qorl_qsfp* qsfp);

/* SFP lines, each under the controller's lock. */
QORL_CORES_API int qorl_sfp_is_transmitter_enabled(const qorl_sfp* sfp, bool* enabled);
QORL_CORES_API int qorl_sfp_enable_transmitter(const qorl_sfp* sfp);
QORL_CORES_API int qorl_sfp_disable_transmitter(const qorl_sfp* sfp);
QORL_CORES_API int qorl_sfp_get_tx_fault(const qorl_sfp* sfp, bool* fault);
/* 1 when rate select is set, else 0. */
QORL_CORES_API int qorl_sfp_get_rate(const qorl_sfp* sfp, uint32_t* rate);
/* Sets rate select for a non-zero flag, clears it for 0. */
QORL_CORES_API int qorl_sfp_set_rate(const qorl_sfp* sfp, uint32_t flag);
QORL_CORES_API int qorl_sfp_has_signal(const qorl_sfp* sfp, bool* signal);

/* QSFP lines, each under the controller's lock. */
QORL_CORES_API int qorl_qsfp_is_low_power_mode_enabled(const qorl_qsfp* qsfp, bool* enabled);
QORL_CORES_API int qorl_qsfp_enable_low_power_mode(const qorl_qsfp* qsfp);
QORL_CORES_API int qorl_qsfp_disable_low_power_mode(const qorl_qsfp* qsfp);
QORL_CORES_API int qorl_qsfp_is_i2c_communication_enabled(const qorl_qsfp* qsfp, bool* enabled);
QORL_CORES_API int qorl_qsfp_enable_i2c_communication(const qorl_qsfp* qsfp);
QORL_CORES_API int qorl_qsfp_disable_i2c_communication(const qorl_qsfp* qsfp);
/* Holds the module in reset for 2 microseconds. */
QORL_CORES_API int qorl_qsfp_reset_module(const qorl_qsfp* qsfp);
/* True when the module's interrupt line is asserted. */
QORL_CORES_API int qorl_qsfp_possible_fault_detected(const qorl_qsfp* qsfp, bool* fault);

QORL_CORES_EXTERN_C_END

#endif
