/*
 * Checks the owning wrappers of the top-level core and the flash on the simulated machine that the
 * "boards" description sets up. A fixture starts that machine, then a test takes a root core by
 * position and builds a wrapper from it. Position 0 carries both cores and serves the checks of
 * names, handles and sections; positions 1, 3 and 4 make a constructor throw, and the test
 * compares the message.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "boards.h"
#include "checks.h"
#include "cores/flash.h"
#include "cores/hw_top.h"
#include "qorl/testing/testing.h"

namespace {

using qorl::bsp::testing::message_of;
using qorl::bsp::testing::root_of;

class bsp_board_cores : public ::testing::Test {
  protected:
    // Built before a test body and destroyed after it, so the wrappers local to the body are
    // released while the simulated machine still exists.
    qorl::testing::sim_environment sim_{qorl::bsp::testing::board("boards")};
};

TEST_F(bsp_board_cores, top_level_core_below_the_root) {
    qorl::v6::hw_top::hw_top top(root_of(0));
    char name[64] = {};
    ASSERT_EQ(qorl_hw_top_get_board_name(top.get(), name, sizeof name), 0);
    EXPECT_STREQ(name, "xilinx_u50");
    // Moved, the owner goes with the handle; the core copy keeps the tree open.
    qorl::v6::hw_top::hw_top moved = std::move(top);
    EXPECT_EQ(top.get(), nullptr);
    EXPECT_NE(moved.get(), nullptr);
    EXPECT_EQ(message_of<std::system_error>([] { qorl::v6::hw_top::hw_top none(root_of(3)); }),
              "Failed to create hw_top subsystem: No such process");
}

TEST_F(bsp_board_cores, flash_and_its_four_sections) {
    qorl::v6::flash::flash const flash(root_of(0));
    // prm and otp share the name PARAMS, so only the comparison of the handles below tells them
    // apart.
    for (auto [section, name] : {std::pair{flash.pgm, "PROGRAM"}, std::pair{flash.usr, "USER"},
                                 std::pair{flash.prm, "PARAMS"}, std::pair{flash.otp, "PARAMS"}}) {
        ASSERT_NE(section.get(), nullptr);
        EXPECT_STREQ(qorl_flash_get_section_name(section), name);
    }
    EXPECT_NE(flash.prm, flash.otp);

    auto params = flash.get_sections("PARAMS");
    ASSERT_FALSE(params.failed);
    auto const& both = params.access_value_or_throw();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0], flash.prm);
    EXPECT_EQ(both[1], flash.otp);

    // A name the layout lacks is no failure: the result holds an empty list and error code 0.
    auto none = flash.get_sections("BOOT");
    ASSERT_FALSE(none.failed);
    EXPECT_TRUE(none.access_value_or_throw().empty());
    EXPECT_EQ(none.error, std::error_code(0, std::system_category()));

    auto all = flash.get_sections();
    ASSERT_FALSE(all.failed);
    // Starting from 0 lets the first section pass whatever its address.
    std::uint64_t previous_start = 0;
    std::size_t count = 0;
    for (auto const& section : all.access_value_or_throw()) {
        std::uint64_t start = 0;
        ASSERT_EQ(qorl_flash_get_section_start_address(section, &start), 0);
        EXPECT_GE(start, previous_start);  // layout order
        previous_start = start;
        ++count;
    }
    EXPECT_GE(count, 4u);
}

TEST_F(bsp_board_cores, flash_refusals) {
    // The flash layer refuses a layout with one PARAMS section when it is made.
    EXPECT_EQ(message_of<std::system_error>([] { qorl::v6::flash::flash one(root_of(4)); }),
              "Failed to create flash management subsystem: Invalid argument");
    EXPECT_EQ(message_of<std::system_error>([] { qorl::v6::flash::flash none(root_of(1)); }),
              "Failed to create flash management subsystem: No such process");
}

}  // namespace
