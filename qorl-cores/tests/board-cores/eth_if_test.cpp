// The Ethernet interface descriptor component: the interfaces of a board with
// their rates, numbers and texts, the cores it refuses, and its failures.
#include "qorl/cores_c/eth_if.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "boards.h"
#include "qorl/cores_c/hardware_id.h"
#include "qorl/testing/card.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"

namespace eth_if_test {
namespace {

using board_cores::board;
using board_cores::core;

// The first two cores can be opened; the other three are each wrong in one respect, a minor of 0,
// a major of 1 or another hardware id. The core if1 leaves out several members, such as
// usage_name, to show how an absent text reads.
const std::string interfaces_board = board({
    core("if0", 178, 0, 1, "0x1000",
         R"("params": {"rates": 24, "i2c": 1, "i2c_controller": 3, "clock_frequency": 322266,
           "data_width": 64, "netif": 2, "netif_enabled": 1, "physical_id": 7,
           "physical_name": "QSFP0", "usage_name": "network",
           "i2c_configuration": "bus=1;addr=0x50", "raw_configuration": "lanes=4"})"),
    core("if1", 178, 0, 2, "0x2000",
         R"("params": {"rates": 127, "i2c": 0, "netif": 5, "netif_enabled": 0,
           "physical_id": 4294967295, "physical_name": "SFP1"})"),
    core("if_minor_0", 178, 0, 0, "0x3000"),
    core("if_major_1", 178, 1, 1, "0x4000"),
    core("test_point", 12, 0, 5, "0x5000"),
});

// Runs one of the text getters, which share a signature, and returns what it wrote. The text must
// fit in 127 characters plus the terminator.
std::string text(int (*getter)(const qorl_eth_if*, char*, size_t), const qorl_eth_if* eth_if) {
    char buffer[128];
    // Filled with a visible character so that a getter that forgets the terminator gives a wrong
    // string rather than one ended by a lucky zero.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(getter(eth_if, buffer, sizeof buffer), 0) << std::strerror(errno);
    return buffer;
}

class eth_if_test : public ::testing::Test {
  protected:
    // The caller owns the handle and must check it for null: the ASSERT macros need a function
    // returning void, so this one can only record the failure and go on.
    qorl_eth_if* make(const char* id) {
        qorl_eth_if* eth_if = qorl_eth_if_create(card_.by_id(id));
        EXPECT_NE(eth_if, nullptr) << id << ": " << std::strerror(errno);
        return eth_if;
    }

    // Declared before card_ because members are built in order: the simulated board has to exist
    // before the card is opened, and outlive it.
    qorl::testing::sim_environment sim_{interfaces_board};
    qorl::testing::card card_;
};

TEST_F(eth_if_test, interfaces_with_rates_numbers_and_names) {
    qorl_hw_core* found[4] = {};
    // Enumeration goes by hardware id alone, so it finds four cores, including the two whose
    // version makes creation fail.
    ASSERT_EQ(qorl_hw_core_enumerate(card_.root(), QORL_HARDWARE_ID_ETH_IF, found, 4), 4);

    qorl_eth_if* first = make("if0");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(qorl_eth_if_get_supported_data_rates(first), 24);  // 10G and 25G
    EXPECT_EQ(qorl_eth_if_get_i2c_support(first), 1);
    uint8_t small = 0;
    EXPECT_EQ(qorl_eth_if_get_i2c_controller_id(first, &small), 0);
    EXPECT_EQ(small, 3);
    uint32_t value = 0;
    EXPECT_EQ(qorl_eth_if_get_clock_frequency(first, &value), 0);
    EXPECT_EQ(value, 322266u);
    EXPECT_EQ(qorl_eth_if_get_data_width(first, &value), 0);
    EXPECT_EQ(value, 64u);
    EXPECT_EQ(qorl_eth_if_is_netif_enabled(first), 1);
    EXPECT_EQ(qorl_eth_if_get_netif_id(first, &small), 0);
    EXPECT_EQ(small, 2);
    EXPECT_EQ(qorl_eth_if_get_physical_id(first, &value), 0);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(text(qorl_eth_if_get_physical_name, first), "QSFP0");
    EXPECT_EQ(text(qorl_eth_if_get_usage_name, first), "network");
    EXPECT_EQ(text(qorl_eth_if_get_i2c_configuration, first), "bus=1;addr=0x50");
    EXPECT_EQ(text(qorl_eth_if_get_raw_configuration, first), "lanes=4");
    qorl_eth_if_destroy(first);

    qorl_eth_if* second = make("if1");
    ASSERT_NE(second, nullptr);
    // The rates value 127 sets all seven low bits, so each flag that makes up the mask is read as
    // set.
    EXPECT_EQ(qorl_eth_if_get_supported_data_rates(second), 0x7f);
    EXPECT_EQ(qorl_eth_if_get_i2c_support(second), 0);
    EXPECT_EQ(qorl_eth_if_is_netif_enabled(second), 0);
    EXPECT_EQ(qorl_eth_if_get_physical_id(second, &value), 0);
    // 4294967295 is the largest 32-bit value. It must come back whole and not be taken for the -1
    // of a failure, which is why the id travels through an out-parameter.
    EXPECT_EQ(value, 0xffffffffu);
    EXPECT_EQ(text(qorl_eth_if_get_physical_name, second), "SFP1");
    // This core has no usage_name; that reads as an empty text and is not an error.
    EXPECT_EQ(text(qorl_eth_if_get_usage_name, second), "");
    qorl_eth_if_destroy(second);
}

TEST_F(eth_if_test, only_a_descriptor_core_of_major_0_and_a_later_minor) {
    for (const char* id : {"if_minor_0", "if_major_1", "test_point"}) {
        qorl::testing::expect_null([&] { return qorl_eth_if_create(card_.by_id(id)); }, EINVAL, id);
    }
    qorl::testing::expect_null([&] { return qorl_eth_if_create(nullptr); }, EINVAL);
    // Destroying null must be harmless; there is nothing to check but that the call returns.
    qorl_eth_if_destroy(nullptr);
}

TEST_F(eth_if_test, null_handles_and_outputs_are_refused) {
    qorl_eth_if* eth_if = make("if0");
    ASSERT_NE(eth_if, nullptr);
    uint8_t small = 0;
    uint32_t value = 0;
    char buffer[16];
    // Each row must fail with EINVAL. Rows pass a null handle, a null output or buffer, or a size
    // of 0, which leaves no room even for the terminator. Rows with a valid handle show that the
    // output is checked on its own.
    qorl::testing::expect_failures(
        {
            {"rates", [] { return qorl_eth_if_get_supported_data_rates(nullptr); }},
            {"i2c", [] { return qorl_eth_if_get_i2c_support(nullptr); }},
            {"i2c id", [&] { return qorl_eth_if_get_i2c_controller_id(nullptr, &small); }},
            {"i2c id out", [&] { return qorl_eth_if_get_i2c_controller_id(eth_if, nullptr); }},
            {"clock", [&] { return qorl_eth_if_get_clock_frequency(nullptr, &value); }},
            {"clock out", [&] { return qorl_eth_if_get_clock_frequency(eth_if, nullptr); }},
            {"width", [&] { return qorl_eth_if_get_data_width(nullptr, &value); }},
            {"netif", [&] { return qorl_eth_if_get_netif_id(nullptr, &small); }},
            {"enabled", [] { return qorl_eth_if_is_netif_enabled(nullptr); }},
            {"physical id", [&] { return qorl_eth_if_get_physical_id(eth_if, nullptr); }},
            {"name", [&] { return qorl_eth_if_get_physical_name(nullptr, buffer, 16); }},
            {"name buffer", [&] { return qorl_eth_if_get_usage_name(eth_if, nullptr, 16); }},
            {"name size", [&] { return qorl_eth_if_get_raw_configuration(eth_if, buffer, 0); }},
        },
        EINVAL);
    qorl_eth_if_destroy(eth_if);
}

TEST_F(eth_if_test, failures_of_reads_lock_and_a_short_buffer) {
    qorl_eth_if* eth_if = make("if0");
    ASSERT_NE(eth_if, nullptr);
    // This local hides the function core() that builds the JSON objects, so boards cannot be
    // described inside this test.
    qorl_hw_core* core = card_.by_id("if0");

    // The mask is read flag by flag: a failed flag fails the whole mask.
    qorl::testing::add_fault(core, QORL_SIM_FAULT_READ, {0x18, 3, 1}, EIO, 1);
    errno = 0;
    // The fault covers one bit at address 0x18, bit 3, and strikes once. That bit belongs to the
    // expected 24, so returning the remaining 16 would hide the failed read.
    EXPECT_EQ(qorl_eth_if_get_supported_data_rates(eth_if), -1);
    EXPECT_EQ(errno, EIO);
    // The fault is used up, so the same handle gives the full mask again: a failed read leaves
    // nothing behind in it.
    EXPECT_EQ(qorl_eth_if_get_supported_data_rates(eth_if), 24);

    // A failed read leaves the out-parameter alone.
    qorl::testing::add_fault(core, QORL_SIM_FAULT_READ, {0x24, 0, 32}, EIO, 1);
    // A value the core does not hold (its clock is 322266), so any write to the variable would
    // show.
    uint32_t value = 12345;
    EXPECT_EQ(qorl_eth_if_get_clock_frequency(eth_if, &value), -1);
    EXPECT_EQ(value, 12345u);

    // A text is read under the core lock; no lock, no read.
    qorl::testing::add_fault(core, QORL_SIM_FAULT_LOCK, {}, EDEADLK, 1);
    char buffer[32];
    // Tracing starts after the fault is set, so that the records are those of the text calls.
    qorl_sim_trace_start();
    errno = 0;
    EXPECT_EQ(qorl_eth_if_get_physical_name(eth_if, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EDEADLK);
    for (const auto& record : qorl::testing::take_trace()) {
        EXPECT_NE(record.kind, 'R');
    }
    EXPECT_EQ(qorl_eth_if_get_physical_name(eth_if, buffer, sizeof buffer), 0);
    const auto trace = qorl::testing::take_trace();
    qorl_sim_trace_stop();
    // Lock, at least one read, unlock: the lock comes first and its release last, so no part of
    // the text is read outside it.
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(trace.front().kind, 'L');
    EXPECT_EQ(trace.back().kind, 'U');

    // A text longer than the buffer is refused, the buffer terminated.
    char small[6];
    errno = 0;
    // The text bus=1;addr=0x50 has 15 characters, while the buffer holds five and a terminator.
    EXPECT_EQ(qorl_eth_if_get_i2c_configuration(eth_if, small, sizeof small), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(std::strlen(small), 5u);
    qorl_eth_if_destroy(eth_if);
}

}  // namespace
}  // namespace eth_if_test
