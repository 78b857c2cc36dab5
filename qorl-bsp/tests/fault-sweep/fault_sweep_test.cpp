// Every board tool on a card whose library fails the calls the tool makes,
// one at a time: the tool ends with its error named (or does without what it
// could not read, saying so or showing a name's fallback), never with a
// crash or a hang.
#include "qorl/testing/fault_sweep.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

struct swept {
    std::string name;
    std::string program;
    std::vector<std::string> arguments;
};

// The names a tool shows have fallbacks of their own (a board's "board-N"
// or "(Unknown)", a stream's "(Unknown)"): a name the card cannot give is
// shown so, and the command goes on. A core's product version that cannot be
// read leaves its line out of the core tree, as one the core has not.
std::set<std::string> const names = {"qorl_hw_accelerator_get_properties", "qorl_hw_prop_get_name",
                                     "qorl_hw_core_get_product_version"};

std::ostream& operator<<(std::ostream& out, swept const& s) {
    return out << s.name;
}

class fault_sweep : public ::testing::TestWithParam<swept> {};

TEST_P(fault_sweep, every_failed_call_ends_the_command_with_its_error) {
    qorl::testing::sweep_faults({GetParam().program, GetParam().arguments, {}, names});
}

INSTANTIATE_TEST_SUITE_P(
    tools, fault_sweep,
    ::testing::Values(swept{"board_show", "qorl-bsp-board", {"show"}},
                      swept{"board_boot_image", "qorl-bsp-board", {"show", "boot-image"}},
                      swept{"board_list", "qorl-bsp-board", {"list"}},
                      swept{"firmware_show", "qorl-bsp-firmware", {"show"}},
                      swept{"accelerator_show", "qorl-bsp-accelerator", {"show"}},
                      swept{"memory_show", "qorl-bsp-memory", {"show"}}),
    [](::testing::TestParamInfo<swept> const& info) { return info.param.name; });

}  // namespace
