/*
 * Makes a board's I2C parts with two ways to fail: without an I2C object the caller gets an empty
 * optional and can go on, while a bus that cannot be had throws.
 */
#include "board/helpers/helpers.h"

#include <system_error>

#include "qorl/log/log.h"

namespace qorl::bsp::board {

std::optional<qorl::v6::i2c::i2c> get_i2c(qorl::hw::v5::core const& core) {
    try {
        return qorl::v6::i2c::i2c(core);
    } catch (std::system_error const& error) {
        qorl_log_log(1, __FILE__, __LINE__, "get_i2c", "Could not create I2C subsystem: %s",
                     error.what());
        return std::nullopt;
    }
}

qorl::v6::i2c::bus get_i2c_bus(qorl::v6::i2c::i2c const& i2c, unsigned index) {
    auto result = i2c.get_bus(index);
    if (result.failed) {
        throw std::system_error(result.error, "Cannot get I2C bus");
    }
    // A bus can only be moved, so it is taken out of the local result.
    return std::move(result.access_value_or_throw());
}

}  // namespace qorl::bsp::board
