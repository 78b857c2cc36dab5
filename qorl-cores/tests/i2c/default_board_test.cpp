// The board cores of the default board, where the board tools look for them:
// each found below the root.
#include <cerrno>
#include <cstring>

#include "qorl/cores_c/i2c.h"
#include "qorl/cores_c/transceiver.h"
#include "qorl/cores_c/uart.h"
#include "qorl/testing/card.h"
#include "qorl/testing/testing.h"

namespace {

class default_board : public qorl::testing::sim_test {};

TEST_F(default_board, holds_an_i2c_bridge_a_uart_and_transceiver_cages_below_the_root) {
    qorl::testing::card card;
    qorl_i2c* i2c = qorl_i2c_create(card.root());
    ASSERT_NE(i2c, nullptr) << std::strerror(errno);
    EXPECT_EQ(qorl_i2c_get_bus_count(i2c), 5);
    qorl_i2c_bus* bus = qorl_i2c_get_bus(i2c, 0);
    const uint8_t value = 0x5a;
    EXPECT_EQ(qorl_i2c_bus_write_register(bus, 0x68, 0x24, &value, 1), 0);
    uint8_t read_back = 0;
    EXPECT_EQ(qorl_i2c_bus_read_register(bus, 0x68, 0x24, &read_back, 1), 1);
    EXPECT_EQ(read_back, 0x5a);
    // The MAC EEPROM beside the clock chip holds the vendor MAC record.
    char record[22] = {};
    EXPECT_EQ(qorl_i2c_bus_read_register(bus, 0x50, 0, reinterpret_cast<uint8_t*>(record), 21),
              21);
    EXPECT_STREQ(record, "MAC=02:51:00:00:00:00");
    qorl_i2c_bus_destroy(bus);
    bus = qorl_i2c_get_bus(i2c, 1);
    uint8_t identifier = 0;
    EXPECT_EQ(qorl_i2c_bus_read_register(bus, 0x50, 0, &identifier, 1), 1);
    EXPECT_EQ(identifier, 0x11);
    qorl_i2c_bus_destroy(bus);
    qorl_i2c_destroy(i2c);

    qorl_uart* uart = qorl_uart_create(card.root());
    ASSERT_NE(uart, nullptr) << std::strerror(errno);
    // The board's BMC answers an IPMI frame (Get Sensor Reading of sensor 1:
    // 45 degrees) with a frame; bytes outside a frame are ignored.
    const uint8_t request[] = {0x00, 0xA0, 0x10, 0x00, 0x2D, 0x01, 0xA5, 0x00};
    EXPECT_EQ(qorl_uart_write_all(uart, request, sizeof request, 100), 8);
    const uint8_t expected[] = {0xA0, 0x14, 0x00, 0x2D, 0x00, 0x2D, 0x40, 0xC0, 0xA5};
    uint8_t answer[sizeof expected] = {};
    EXPECT_EQ(qorl_uart_read_all(uart, answer, sizeof answer, 1000), 9);
    EXPECT_EQ(std::memcmp(answer, expected, sizeof expected), 0);
    qorl_uart_destroy(uart);

    qorl_transceiver* transceiver = qorl_transceiver_create(card.root());
    ASSERT_NE(transceiver, nullptr) << std::strerror(errno);
    EXPECT_EQ(qorl_transceiver_count_sfp(transceiver), 2);
    // QSFP 0 and 1 hold the modules of buses 1 and 2; cages 2 and 3 are empty.
    EXPECT_EQ(qorl_transceiver_count_qsfp(transceiver), 4);
    for (uint8_t cage = 0; cage < 4; ++cage) {
        qorl_qsfp* qsfp = qorl_transceiver_get_qsfp(transceiver, cage);
        EXPECT_EQ(qsfp != nullptr, cage < 2) << unsigned{cage};
        qorl_qsfp_destroy(qsfp);
    }
    qorl_transceiver_destroy(transceiver);
}

}  // namespace
