// Runs the built qorl-net-hw-config against a fresh simulated card.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "qorl/testing/testing.h"

namespace qorl::config_test {

using qorl::testing::program_result;

class config_tool : public ::testing::Test {
  protected:
    // A fresh card (the default one, or the given description).
    void use_board(std::optional<std::string> json) {
        sim_.reset();
        sim_ = std::make_unique<qorl::testing::sim_environment>(std::move(json));
    }

    program_result run(std::vector<std::string> const& arguments, bool terminal = false) const {
        return qorl::testing::run_program(path(), arguments, sim_->variables(), {}, terminal);
    }

    // Runs a command that must succeed silently.
    void change(std::vector<std::string> const& arguments) const {
        program_result result = run(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        ASSERT_EQ(result.out, "");
        ASSERT_EQ(result.err, "");
    }

    static std::string const& path() {
        static std::string const built = qorl::testing::program_path("qorl-net-hw-config");
        return built;
    }

  private:
    std::unique_ptr<qorl::testing::sim_environment> sim_ =
        std::make_unique<qorl::testing::sim_environment>();
};

// A command that fails: nothing on standard output, the error line and ".",
// status 1. TEST_P in command_line_test.cpp; each scope instantiates its own.
struct failure_case {
    std::vector<std::string> arguments;
    std::string error;
};

inline void PrintTo(failure_case const& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.arguments);
}

class failing_command : public config_tool, public ::testing::WithParamInterface<failure_case> {};

// Joins words into arguments ("arp table show" gives three).
inline std::vector<std::string> words(std::string const& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        result.push_back(word);
    }
    return result;
}

}  // namespace qorl::config_test
