// The FIX stack (the second STD TCP stack) given an address to listen on,
// with qorl-net-hw-config as a user would.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "qorl/testing/testing.h"

namespace qorl::fix::testing {

// card: the variables that name the test's card, when not this process's.
inline void address_fix_stack(const std::map<std::string, std::string>& card = {}) {
    for (const auto& words :
         std::vector<std::vector<std::string>>{{"-t", "tcp_std", "-s", "1", "interface", "link",
                                                "set", "0", "address", "02:00:00:00:00:09"},
                                               {"-t", "tcp_std", "-s", "1", "interface", "ip",
                                                "set", "0", "address", "10.0.0.9/24"}}) {
        const auto result = qorl::testing::run_program(
            qorl::testing::program_path("qorl-net-hw-config"), words, card);
        ASSERT_EQ(result.status, 0) << result.err;
    }
}

}  // namespace qorl::fix::testing
