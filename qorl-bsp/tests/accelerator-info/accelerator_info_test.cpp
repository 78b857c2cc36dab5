/*
 * Checks what is read from simulated accelerators, how failures are worded and how uptimes are
 * formatted. The fixture sets up the simulated boards, and the tests pick accelerators by
 * position, some of them deliberately incomplete. Faults are injected after an object is built, so
 * that they hit the read under test and not the construction. Expected messages are compared
 * whole, because they must name the failing step as well as the system error.
 */
#include "accelerator_info/accelerator_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "boards.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/testing.h"

namespace {

using qorl::bsp::accelerator_info;
using qorl::bsp::testing::accelerator_at;
using qorl::bsp::testing::message_of;

class accelerator_information : public ::testing::Test {
  protected:
    // As a fixture member, the environment exists before the test body opens anything and outlives
    // every local object in it; each test gets a new one.
    qorl::testing::sim_environment sim_{qorl::bsp::testing::board("boards")};
};

TEST_F(accelerator_information, what_the_board_and_its_firmware_say) {
    accelerator_info const first(accelerator_at(0));
    EXPECT_EQ(first.name(), "board0");
    EXPECT_EQ(first.id(), 0);
    EXPECT_EQ(first.top_name(), "qorl_sim_top");
    EXPECT_EQ(first.board_model(), "xilinx_u50");
    // The uptime is not a fixed value, so only its shape is checked: hours of any length, then
    // minutes and seconds from 00 to 59.
    EXPECT_THAT(first.fpga_uptime(), ::testing::MatchesRegex("[0-9]+:[0-5][0-9]:[0-5][0-9]"));
    qorl_hw_product_version const version = first.product_version();
    EXPECT_EQ(version.major, 1);
    EXPECT_EQ(version.minor, 0);
    EXPECT_EQ(version.patch, 0);

    // A major-2 top-level core of another board.
    accelerator_info const second(accelerator_at(1));
    EXPECT_EQ(second.id(), 1);
    EXPECT_EQ(second.top_name(), "second_top");
    EXPECT_EQ(second.board_model(), "bittware_xupp3r");
}

TEST_F(accelerator_information, index_property_above_16_bits) {
    accelerator_info const far(accelerator_at(4));
    EXPECT_EQ(far.id(), 4464);  // 70000 in 16 bits
    EXPECT_EQ(far.name(), "far");
    // The name falls back in stages: the name property, then "board-" with the full index rather
    // than the shortened 4464, then a fixed text. A fault armed with -1 lasts beyond one call, so
    // the name fault still holds when the index fault joins it. Unlike name(), id() has no
    // fallback and throws.
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_prop_get_name", ENOENT, -1), 0);
    EXPECT_EQ(far.name(), "board-70000");
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_prop_get_index", ENOENT, -1), 0);
    EXPECT_EQ(far.name(), "(Unknown)");
    EXPECT_EQ(message_of<std::system_error>([&] { far.id(); }),
              "Could not get accelerator ID: No such file or directory");
}

TEST_F(accelerator_information, construction_failures) {
    try {
        accelerator_info const info(accelerator_at(2));
        // Reached only if the constructor fails to throw; without it, the test would pass silently
        // in that case.
        ADD_FAILURE() << "built without MMIO";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "Could not find an MMIO for this accelerator");
    }
    try {
        accelerator_info const info(accelerator_at(3));
        ADD_FAILURE() << "built without top-level core";
    } catch (std::system_error const& error) {
        EXPECT_STREQ(error.what(), "Failed to create hw_top subsystem: No such process");
        EXPECT_EQ(error.code(), std::error_code(ESRCH, std::generic_category()));
    }
    // Everything opened on the way is released.
    EXPECT_EQ(qorl_sim_open_handles("accelerator"), 0);
    // A constructor that throws never gets its destructor run, so only members already built can
    // release their handles; these counts check that they did.
    EXPECT_EQ(qorl_sim_open_handles("mmio"), 0);
    EXPECT_EQ(qorl_sim_open_handles("tree"), 0);
}

TEST_F(accelerator_information, failing_reads_name_their_step) {
    accelerator_info const info(accelerator_at(0));
    qorl_sim_core* top = qorl_sim_find_core("board0:top");
    // Stops the test here if the core is missing, before the fault is added to a null pointer.
    ASSERT_NE(top, nullptr);
    qorl_sim_fault const fault{QORL_SIM_FAULT_READ, {0x34, 0, 32}, 0, EIO, 1};
    ASSERT_EQ(qorl_sim_fault_add(top, &fault), 0);
    EXPECT_EQ(message_of<std::system_error>([&] { info.fpga_uptime(); }),
              "Could not get FPGA uptime: Input/output error");
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_accelerator_get_version", ENODEV, 1), 0);
    EXPECT_EQ(message_of<std::system_error>([&] { info.product_version(); }),
              "Failed to get accelerator version: No such device");
}

TEST_F(accelerator_information, moved_objects_keep_the_board_open) {
    accelerator_info moved(accelerator_at(0));
    // The read below has to work through what the new object took over from the moved one.
    accelerator_info const info = std::move(moved);
    EXPECT_EQ(info.board_model(), "xilinx_u50");
}

TEST(uptime_text, hours_minutes_seconds) {
    struct row {
        std::uint32_t seconds;
        char const* text;
    };
    // The rows cover the carries and the limits. Hours do not wrap at 24: 90061 is 25 * 3600 + 61,
    // giving 25:01:01. The largest 32-bit value leaves 1695 seconds after 1193046 hours, which is
    // 28:15.
    for (row const& r :
         {row{0, "0:00:00"}, row{59, "0:00:59"}, row{3725, "1:02:05"}, row{86399, "23:59:59"},
          row{90061, "25:01:01"}, row{4294967295u, "1193046:28:15"}}) {
        EXPECT_EQ(qorl::bsp::format_uptime(r.seconds), r.text);
    }
}

}  // namespace
