// Running the network test utilities as built, on a card whose stacks have
// their interfaces configured by qorl-net-hw-config.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tester.h"

namespace qorl::net_tools_test {

using qorl::tester_test::background_program;
using qorl::testing::program_result;

std::string const& session_tester_path();
std::string const& udp_latency_path();
std::string const& tcp_latency_path();
std::string const& emi_control_path();

class tools : public qorl::tester_test::tester {
  protected:
    tools() = default;
    explicit tools(std::string const& board) : tester(board) {}

    // Interfaces 0 and 1 of the ULL stack of this kind ("tcp_ull",
    // "udp_ull") on 10.0.K.1 and 10.0.K.2.
    void configure_both(std::string const& kind) const;

    program_result run_tool(std::string const& path, std::vector<std::string> const& arguments,
                            std::string const& input = {}) const {
        return qorl::testing::run_program(path, arguments, variables(), input);
    }
    std::unique_ptr<background_program> start_tool(
        std::string const& path, std::vector<std::string> const& arguments) const {
        return std::make_unique<background_program>(path, arguments, variables(),
                                                    sim().folder().path());
    }
};

}  // namespace qorl::net_tools_test
