#ifndef QORL_CORES_C_ETH_IF_H
#define QORL_CORES_C_ETH_IF_H

#include <stddef.h>
#include <stdint.h>

#include "qorl/cores_c/export.h"
#include "qorl/hw/hw.h"

QORL_CORES_EXTERN_C_BEGIN

/* The read-only descriptor core of one Ethernet interface: its data rates,
 * clock and data width, the network interface it feeds, its transceiver's I2C
 * bus and four texts. Functions give 0 (or the answer they name), or -1 with
 * errno; a NULL handle or out-parameter gives EINVAL. Out-parameters are
 * written only on success. */
typedef struct qorl_eth_if qorl_eth_if;

/* core: the descriptor core itself (major 0, a minor other than 0); NULL with
 * EINVAL for any other core. */
QORL_CORES_API qorl_eth_if* qorl_eth_if_create(qorl_hw_core* core);
/* NULL accepted. */
QORL_CORES_API void qorl_eth_if_destroy(qorl_eth_if* eth_if);

/* A 7-bit mask: bit 0 10M, 1 100M, 2 1G, 3 10G, 4 25G, 5 40G, 6 100G. */
QORL_CORES_API int qorl_eth_if_get_supported_data_rates(const qorl_eth_if* eth_if);
/* 1 when an I2C bus serves the interface's transceiver, else 0. */
QORL_CORES_API int qorl_eth_if_get_i2c_support(const qorl_eth_if* eth_if);
QORL_CORES_API int qorl_eth_if_get_i2c_controller_id(const qorl_eth_if* eth_if, uint8_t* id);
QORL_CORES_API int qorl_eth_if_get_clock_frequency(const qorl_eth_if* eth_if, uint32_t* frequency);
QORL_CORES_API int qorl_eth_if_get_data_width(const qorl_eth_if* eth_if, uint32_t* width);
QORL_CORES_API int qorl_eth_if_get_netif_id(const qorl_eth_if* eth_if, uint8_t* id);
/* 1 when the network interface is enabled, else 0. */
QORL_CORES_API int qorl_eth_if_is_netif_enabled(const qorl_eth_if* eth_if);
QORL_CORES_API int qorl_eth_if_get_physical_id(const qorl_eth_if* eth_if, uint32_t* id);

/* Texts into buffer (size bytes, always terminated), read under the core
 * lock; a text longer than the buffer fails with ERANGE. */
QORL_CORES_API int qorl_eth_if_get_physical_name(const qorl_eth_if* eth_if, char* buffer,
                                                 size_t size);
QORL_CORES_API int qorl_eth_if_get_usage_name(const qorl_eth_if* eth_if, char* buffer, size_t size);
QORL_CORES_API int qorl_eth_if_get_i2c_configuration(const qorl_eth_if* eth_if, char* buffer,
                                                     size_t size);
QORL_CORES_API int qorl_eth_if_get_raw_configuration(const qorl_eth_if* eth_if, char* buffer,
                                                     size_t size);

QORL_CORES_EXTERN_C_END

#endif
