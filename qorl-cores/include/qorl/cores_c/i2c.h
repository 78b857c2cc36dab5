#ifndef QORL_CORES_C_I2C_H
#define QORL_CORES_C_I2C_H

#include <stddef.h>
#include <stdint.h>

#include "qorl/cores_c/export.h"
#include "qorl/hw/hw.h"

QORL_CORES_EXTERN_C_BEGIN

/* The FPGA's I2C master: an I2C bridge core serving several buses, with its
 * controller and two stream bridges that carry command frames and answers,
 * and general-purpose control and status pins. Functions returning int give
 * 0 (or a count), or -1 with errno; a NULL handle gives EINVAL. */
typedef struct qorl_i2c qorl_i2c;
/* One bus of an I2C object, which must outlive it. */
typedef struct qorl_i2c_bus qorl_i2c_bus;

/* core: a core below which the bridge lies (the first one found is taken).
 * NULL with ESRCH when the bridge, its controller or a stream bridge is
 * missing, EINVAL for a NULL core or a bridge of another major. */
QORL_CORES_API qorl_i2c* qorl_i2c_create(qorl_hw_core* core);
/* NULL accepted. */
QORL_CORES_API void qorl_i2c_destroy(qorl_i2c* i2c);

/* The number of buses. */
QORL_CORES_API int qorl_i2c_get_bus_count(const qorl_i2c* i2c);

/* A new bus handle with clock prescale 3 and a read time-out of 500 ms; NULL
 * with ERANGE when index is not below the bus count. */
QORL_CORES_API qorl_i2c_bus* qorl_i2c_get_bus(qorl_i2c* i2c, uint8_t index);
/* NULL accepted. */
QORL_CORES_API void qorl_i2c_bus_destroy(qorl_i2c_bus* bus);

QORL_CORES_API int qorl_i2c_bus_set_clock_prescale(qorl_i2c_bus* bus, uint32_t prescale);
QORL_CORES_API int qorl_i2c_bus_set_read_timeout(qorl_i2c_bus* bus, uint64_t milliseconds);

/* Transactions on the 7-bit address (1 to 127, else EINVAL), each one frame
 * under the bridge's locks. Reads return the number of bytes received (at
 * most size), ETIMEDOUT when no answer comes within the read time-out, EIO
 * when arbitration is lost. At most 32 bytes for read and write, 31 with a
 * register byte (else EOVERFLOW); a size of 0 returns 0 at once. */
QORL_CORES_API int64_t qorl_i2c_bus_read(const qorl_i2c_bus* bus, uint8_t address, uint8_t* buffer,
                                         size_t size);
QORL_CORES_API int qorl_i2c_bus_write(const qorl_i2c_bus* bus, uint8_t address, const uint8_t* data,
                                      size_t size);
/* Writes the register byte, then reads after a repeated start. */
QORL_CORES_API int64_t qorl_i2c_bus_read_register(const qorl_i2c_bus* bus, uint8_t address,
                                                  uint8_t reg, uint8_t* buffer, size_t size);
/* Writes the register byte and the data. */
QORL_CORES_API int qorl_i2c_bus_write_register(const qorl_i2c_bus* bus, uint8_t address,
                                               uint8_t reg, const uint8_t* data, size_t size);

/* The pin values, one bit a pin, without lock; the read functions return the
 * number of pins. */
QORL_CORES_API int qorl_i2c_read_status_pins(const qorl_i2c* i2c, uint32_t* values);
QORL_CORES_API int qorl_i2c_read_control_pins(const qorl_i2c* i2c, uint32_t* values);
QORL_CORES_API int qorl_i2c_write_control_pins(const qorl_i2c* i2c, uint32_t values);

QORL_CORES_EXTERN_C_END

#endif
