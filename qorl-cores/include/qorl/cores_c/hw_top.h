#ifndef QORL_CORES_C_HW_TOP_H
#define QORL_CORES_C_HW_TOP_H

#include <stddef.h>
#include <stdint.h>

#include "qorl/cores_c/address.h"
#include "qorl/cores_c/export.h"
#include "qorl/hw/hw.h"

QORL_CORES_EXTERN_C_BEGIN

/* The top-level core of a firmware (two generations, told apart by the core's
 * major version): build and board texts, static counts read once at
 * creation, live values, the resets and the parameter reload. Functions
 * returning int give 0, or -1 with errno; a NULL handle gives EINVAL. A
 * successful call leaves errno as it was. */
typedef struct qorl_hw_top qorl_hw_top;

/* The buffer size to give the text getters (2049). Writable. */
QORL_CORES_API extern uint16_t QORL_HW_TOP_STRLEN_MAX;

/* The FPGA's serial number: three 32-bit words, each least significant byte
 * first, the first word in bytes 0 to 3. */
typedef struct qorl_hw_top_fpga_serial_id {
    uint8_t bytes[12];
} qorl_hw_top_fpga_serial_id;

/* core: a core below which the top-level core lies (the first one found is
 * taken). NULL with ESRCH when there is none, EINVAL for a NULL core, an
 * unknown generation or a description the generation refuses. */
QORL_CORES_API qorl_hw_top* qorl_hw_top_create(qorl_hw_core* core);
/* NULL accepted. */
QORL_CORES_API void qorl_hw_top_destroy(qorl_hw_top* top);

/* Read at creation. The build date is in seconds since the Unix epoch, the
 * clock frequency in kHz. */
QORL_CORES_API int qorl_hw_top_get_build_date(const qorl_hw_top* top, uint64_t* date);
QORL_CORES_API int qorl_hw_top_get_seed(const qorl_hw_top* top, uint32_t* seed);
QORL_CORES_API int qorl_hw_top_get_fpga_serial_id(const qorl_hw_top* top,
                                                  qorl_hw_top_fpga_serial_id* serial);
QORL_CORES_API int qorl_hw_top_get_stream_count(const qorl_hw_top* top, uint8_t* count);
QORL_CORES_API int qorl_hw_top_get_memory_count(const qorl_hw_top* top, uint8_t* count);
QORL_CORES_API int qorl_hw_top_get_clock_count(const qorl_hw_top* top, uint8_t* count);
QORL_CORES_API int qorl_hw_top_get_clock_frequency(const qorl_hw_top* top, uint32_t* frequency);

/* Texts read at creation, copied into buffer (size bytes, the rest filled
 * with NULs) and always terminated: a longer text is cut. A text the firmware
 * does not give reads as an empty text. */
QORL_CORES_API int qorl_hw_top_get_top_name(const qorl_hw_top* top, char* buffer, size_t size);
QORL_CORES_API int qorl_hw_top_get_product_id(const qorl_hw_top* top, char* buffer, size_t size);
QORL_CORES_API int qorl_hw_top_get_build_host(const qorl_hw_top* top, char* buffer, size_t size);
QORL_CORES_API int qorl_hw_top_get_build_tool(const qorl_hw_top* top, char* buffer, size_t size);
QORL_CORES_API int qorl_hw_top_get_device_id(const qorl_hw_top* top, char* buffer, size_t size);
QORL_CORES_API int qorl_hw_top_get_board_name(const qorl_hw_top* top, char* buffer, size_t size);

/* 24 lower-case hexadecimal digits, byte 11 first, into buffer (truncated to
 * size, terminated); returns 24, or -1 with EINVAL for a NULL serial. */
QORL_CORES_API int qorl_hw_top_print_fpga_serial_id(const qorl_hw_top_fpga_serial_id* serial,
                                                    char* buffer, size_t size);

/* Live values. Uptime in seconds, temperature in degrees Celsius, the memory
 * initialisation mask with bit i set when memory i is initialised. */
QORL_CORES_API int qorl_hw_top_get_fpga_uptime(const qorl_hw_top* top, uint32_t* seconds);
QORL_CORES_API int qorl_hw_top_get_temperature(const qorl_hw_top* top, double* degrees);
QORL_CORES_API int qorl_hw_top_get_memories_init_status(const qorl_hw_top* top, uint32_t* mask);
/* ENOSYS on a generation without a board serial number. */
QORL_CORES_API int qorl_hw_top_get_board_serial_id(const qorl_hw_top* top, uint32_t* serial);
/* The firmware identifier as a number; EOPNOTSUPP when the firmware's
 * identifier is no single hexadecimal number (or absent). */
QORL_CORES_API int qorl_hw_top_get_unique_identifier(const qorl_hw_top* top, uint64_t* identifier);
/* The firmware identifier as text (terminated; empty when absent). */
QORL_CORES_API int qorl_hw_top_get_firmware_identifier(const qorl_hw_top* top, char* buffer,
                                                       size_t size);
/* Up to capacity addresses counted up from the board's base address; returns
 * how many the board has (also for capacity 0 and a NULL array), or -1. */
QORL_CORES_API int64_t qorl_hw_top_get_mac_addresses(const qorl_hw_top* top,
                                                     qorl_mac_address* addresses, size_t capacity);

/* Resets and the parameter reload, each waiting up to 1000 ms for the core. */
QORL_CORES_API int qorl_hw_top_reset_global(qorl_hw_top* top);
QORL_CORES_API int qorl_hw_top_reset_module(qorl_hw_top* top);
QORL_CORES_API int qorl_hw_top_reset_phy(qorl_hw_top* top, uint64_t selection);
QORL_CORES_API int qorl_hw_top_update_params(qorl_hw_top* top);

QORL_CORES_EXTERN_C_END

#endif
