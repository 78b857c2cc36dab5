#ifndef QORL_CORES_C_RAW_ETHERNET_H
#define QORL_CORES_C_RAW_ETHERNET_H

#include <stdbool.h>
#include <stdint.h>

#include "qorl/cores_c/export.h"
#include "qorl/hw/hw.h"

QORL_CORES_EXTERN_C_BEGIN

/* The raw Ethernet interface of a ULL TCP or UDP stack: its data widths, its
 * capture switch, and the availability and counters of its receive and
 * transmit interfaces. Functions that return int give 0, or -1 with errno; a
 * NULL handle or out-parameter gives EINVAL. Out-parameters are written only
 * on success. */
typedef struct qorl_raw_ethernet qorl_raw_ethernet;

/* stack: a ULL TCP or UDP stack core (major 0). NULL with EINVAL for any
 * other core; NULL with errno as it was for a stack without a raw Ethernet
 * interface. */
QORL_CORES_API qorl_raw_ethernet* qorl_raw_ethernet_create(qorl_hw_core* stack);
/* NULL accepted. */
QORL_CORES_API void qorl_raw_ethernet_destroy(qorl_raw_ethernet* raw);

QORL_CORES_API int qorl_raw_ethernet_get_mac_data_width(const qorl_raw_ethernet* raw,
                                                        uint8_t* width);
QORL_CORES_API int qorl_raw_ethernet_get_data_width(const qorl_raw_ethernet* raw, uint8_t* width);

/* false for a NULL handle or a failed read. */
QORL_CORES_API bool qorl_raw_ethernet_capture_enabled(const qorl_raw_ethernet* raw);
QORL_CORES_API int qorl_raw_ethernet_enable_capture(qorl_raw_ethernet* raw);
QORL_CORES_API int qorl_raw_ethernet_disable_capture(qorl_raw_ethernet* raw);

/* false for a NULL handle; true when the read fails (the interface is taken
 * to be there). */
QORL_CORES_API bool qorl_raw_ethernet_rx_interface_available(const qorl_raw_ethernet* raw);
QORL_CORES_API int qorl_raw_ethernet_get_rx_packet_count(const qorl_raw_ethernet* raw,
                                                         uint32_t* count);
QORL_CORES_API int qorl_raw_ethernet_get_rx_error_count(const qorl_raw_ethernet* raw,
                                                        uint32_t* count);
QORL_CORES_API bool qorl_raw_ethernet_tx_interface_available(const qorl_raw_ethernet* raw);
QORL_CORES_API int qorl_raw_ethernet_get_tx_packet_count(const qorl_raw_ethernet* raw,
                                                         uint32_t* count);
QORL_CORES_API int qorl_raw_ethernet_get_tx_error_count(const qorl_raw_ethernet* raw,
                                                        uint32_t* count);

QORL_CORES_EXTERN_C_END

#endif
