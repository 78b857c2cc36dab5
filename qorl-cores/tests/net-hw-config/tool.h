// Runs the built qorl-net-hw-config against a fresh simulated card.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "qorl/hw/sim.h"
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

    // Runs the command with the library's calls failed as QORL_SIM_API_FAULTS
    // says ("qorl_hw_core_lock=EBUSY").
    program_result run_failing(std::string const& faults,
                               std::vector<std::string> const& arguments) const {
        auto variables = sim_->variables();
        variables["QORL_SIM_API_FAULTS"] = faults;
        return qorl::testing::run_program(path(), arguments, variables);
    }

    // Runs the command with standard output redirected by the shell
    // (redirection "> /dev/full" or ">&-").
    program_result run_redirected(std::string const& redirection,
                                  std::vector<std::string> const& arguments) const {
        std::vector<std::string> shell{"-c", "exec \"$0\" \"$@\" " + redirection, path()};
        shell.insert(shell.end(), arguments.begin(), arguments.end());
        return qorl::testing::run_program("/bin/sh", shell, sim_->variables());
    }

    // Makes accesses of that kind to a core of the card (its description
    // id, "tcp_ull/505") fail with error until clear_faults.
    static void fault(char const* core, int kind, int error,
                      qorl_hw_register_description field = {}) {
        qorl_sim_fault const added{kind, field, 0, error, -1};
        ASSERT_EQ(qorl_sim_fault_add(qorl_sim_find_core(core), &added), 0) << core;
    }
    static void clear_faults(char const* core) {
        ASSERT_EQ(qorl_sim_fault_clear(qorl_sim_find_core(core)), 0) << core;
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

// The message of an errno value, as the tool writes it.
inline std::string errno_text(int error) {
    return std::strerror(error);
}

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
