#ifndef QORL_CORES_C_UART_H
#define QORL_CORES_C_UART_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qorl/cores_c/export.h"
#include "qorl/hw/hw.h"

QORL_CORES_EXTERN_C_BEGIN

/* The FPGA's serial port: a receive and a transmit FIFO of bytes, status
 * flags, the clock frequency and the baud rate with its divisor. Functions
 * give 0 (or a count), or -1 with errno; a NULL handle gives EINVAL. */
typedef struct qorl_uart qorl_uart;

/* core: a core below which the UART lies (the first one found is taken).
 * NULL with ESRCH when there is none, EINVAL for a NULL core or another
 * major. */
QORL_CORES_API qorl_uart* qorl_uart_create(qorl_hw_core* core);
/* NULL accepted. */
QORL_CORES_API void qorl_uart_destroy(qorl_uart* uart);

/* One register each, without lock. */
QORL_CORES_API int qorl_uart_get_clock_frequency(const qorl_uart* uart, uint32_t* frequency);
QORL_CORES_API int qorl_uart_get_baudrate(const qorl_uart* uart, uint32_t* baudrate);
QORL_CORES_API int qorl_uart_is_rx_empty(const qorl_uart* uart, bool* empty);
QORL_CORES_API int qorl_uart_is_tx_full(const qorl_uart* uart, bool* full);
QORL_CORES_API int qorl_uart_is_rx_busy(const qorl_uart* uart, bool* busy);
QORL_CORES_API int qorl_uart_is_tx_busy(const qorl_uart* uart, bool* busy);
QORL_CORES_API int qorl_uart_set_baudrate_divisor(const qorl_uart* uart, uint16_t divisor);
QORL_CORES_API int qorl_uart_clear_rx_fifo(const qorl_uart* uart);
QORL_CORES_API int qorl_uart_clear_tx_fifo(const qorl_uart* uart);

/* Under the core lock, without waiting: the bytes taken from the receive
 * FIFO until it is empty, or given to the transmit FIFO until it is full. */
QORL_CORES_API int64_t qorl_uart_read(const qorl_uart* uart, uint8_t* buffer, size_t size);
QORL_CORES_API int64_t qorl_uart_write(const qorl_uart* uart, const uint8_t* data, size_t size);

/* Under the core lock, all size bytes within timeout_ms milliseconds (raw
 * monotonic clock): size, or -1 with ETIMEDOUT when they were not all moved
 * in time (the bytes moved stay moved). */
QORL_CORES_API int64_t qorl_uart_read_all(const qorl_uart* uart, uint8_t* buffer, size_t size,
                                          uint64_t timeout_ms);
QORL_CORES_API int64_t qorl_uart_write_all(const qorl_uart* uart, const uint8_t* data, size_t size,
                                           uint64_t timeout_ms);

QORL_CORES_EXTERN_C_END

#endif
