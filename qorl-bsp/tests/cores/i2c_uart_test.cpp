/*
 * Checks the wrappers of the I2C bridge, its buses and the UART against the simulated cores of the
 * "boards" description. A bus is asked of the bridge by index and comes back inside a result that
 * holds either the bus or an error. Since a bus shares ownership of its bridge, the tests follow
 * the handle's use count as well as the data read through the bus. Position 0 has the cores;
 * position 1 lacks them.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "boards.h"
#include "checks.h"
#include "cores/i2c.h"
#include "cores/uart.h"
#include "qorl/testing/testing.h"

namespace {

using qorl::bsp::testing::message_of;
using qorl::bsp::testing::root_of;

std::string eeprom_text(qorl::v6::i2c::bus const& bus) {
    std::uint8_t bytes[4] = {};
    // The return value is the number of bytes read or a negative error, so it is checked before it
    // serves as a length.
    std::int64_t const got = qorl_i2c_bus_read_register(bus.get(), 0x50, 0, bytes, sizeof bytes);
    return got < 0 ? "read failed" : std::string(bytes, bytes + got);
}

class bsp_bus_cores : public ::testing::Test {
  protected:
    qorl::testing::sim_environment sim_{qorl::bsp::testing::board("boards")};
};

TEST_F(bsp_bus_cores, buses_of_the_bridge) {
    // The root is the core tree's last owner: the bridge keeps the tree open.
    qorl::v6::i2c::i2c const bridge(root_of(0));
    auto first = bridge.get_bus(0);
    ASSERT_FALSE(first.failed) << first.error.message();
    EXPECT_EQ(eeprom_text(first.access_value_or_throw()), "Qorl");
    // At the bus count, and beyond the library's 8-bit numbering (256 would
    // otherwise be bus 0).
    for (unsigned index : {1u, 256u, 0xffffffffu}) {
        SCOPED_TRACE(index);
        auto const missing = bridge.get_bus(index);
        EXPECT_TRUE(missing.failed);
        EXPECT_EQ(missing.error, std::error_code(ERANGE, std::generic_category()));
        EXPECT_THROW((void)missing.access_value_or_throw(), std::system_error);
    }
}

TEST_F(bsp_bus_cores, a_bus_keeps_its_bridge_open) {
    auto taken = [] {
        qorl::v6::i2c::i2c const bridge(root_of(0));
        qorl::v6::i2c::i2c const copy = bridge;  // copies share the one object
        EXPECT_EQ(copy.get(), bridge.get());
        auto bus = bridge.get_bus(0);
        // Moved out of the result, which dies with the lambda along with bridge and copy; the
        // count of 1 below is the share that taken holds itself.
        return std::move(bus.access_value_or_throw());
    }();
    EXPECT_EQ(taken.i2c.use_count(), 1);
    EXPECT_EQ(eeprom_text(taken), "Qorl");

    qorl::v6::i2c::i2c const bridge(root_of(0));
    {
        auto const result = bridge.get_bus(0);
        // One share is bridge itself, the other is held by the bus inside the result.
        EXPECT_EQ(bridge.handle.use_count(), 2);
    }
    EXPECT_EQ(bridge.handle.use_count(), 1);  // the result released its bus
}

TEST_F(bsp_bus_cores, uart_moves_bytes) {
    qorl::v6::uart::uart const uart(root_of(0));
    std::uint8_t const out[] = {'h', 'i'};
    // The simulated UART echoes: the two bytes sent come back on the read.
    ASSERT_EQ(qorl_uart_write_all(uart.get(), out, sizeof out, 1000), 2);
    std::uint8_t echo[2] = {};
    ASSERT_EQ(qorl_uart_read_all(uart.get(), echo, sizeof echo, 1000), 2);
    EXPECT_EQ(std::string(echo, echo + 2), "hi");
}

TEST_F(bsp_bus_cores, missing_cores) {
    EXPECT_EQ(message_of<std::system_error>([] { qorl::v6::i2c::i2c none(root_of(1)); }),
              "Failed to create i2c object.: No such process");
    EXPECT_EQ(message_of<std::system_error>([] { qorl::v6::uart::uart none(root_of(1)); }),
              "Failed to create UART subsystem: No such process");
}

}  // namespace
