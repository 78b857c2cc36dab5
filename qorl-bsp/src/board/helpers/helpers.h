// Construction of the optional parts that board types share.
#pragma once

#include <optional>

#include "cores/i2c.h"
#include "qorl/hw/v5/hw.h"

namespace qorl::bsp::board {

// The I2C object of the first I2C bridge below core; empty (and logged at
// level 1) when it cannot be made.
std::optional<qorl::v6::i2c::i2c> get_i2c(qorl::hw::v5::core const& core);

// Bus index of the I2C object: std::system_error "Cannot get I2C bus" with
// the failure's code.
qorl::v6::i2c::bus get_i2c_bus(qorl::v6::i2c::i2c const& i2c, unsigned index);

}  // namespace qorl::bsp::board
