// Every program of ours with its standard output on a full device: the
// output it could not write makes it fail, with the reason on standard
// error. A program that fails says only its own error.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "qorl/testing/testing.h"

namespace {

using qorl::testing::program_result;

struct lost_case {
    std::string program;
    std::vector<std::string> arguments;
};

void PrintTo(lost_case const& c, std::ostream* out) {
    *out << c.program << " " << ::testing::PrintToString(c.arguments);
}

// The program run with its standard output redirected by the shell.
program_result run_redirected(qorl::testing::sim_environment const& sim, lost_case const& c,
                              std::string const& redirection) {
    std::vector<std::string> shell{"-c", "exec \"$0\" \"$@\" " + redirection,
                                   qorl::testing::program_path(c.program)};
    shell.insert(shell.end(), c.arguments.begin(), c.arguments.end());
    return qorl::testing::run_program("/bin/sh", shell, sim.variables());
}

std::string const no_space =
    std::string("Failed to write to standard output: ") + std::strerror(ENOSPC) + ".\n";

std::vector<std::string> const latency_help{"-P", "2", "-n", "1", "-f", "1", "-c",    "0",
                                            "-r", "a", "-t", "b", "-p", "1", "--help"};

class lost_output : public ::testing::TestWithParam<lost_case> {};

TEST_P(lost_output, is_a_failure) {
    qorl::testing::sim_environment sim;
    lost_case const& c = GetParam();
    program_result const full = run_redirected(sim, c, "> /dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, no_space);
}

INSTANTIATE_TEST_SUITE_P(
    programs, lost_output,
    ::testing::Values(
        lost_case{"qorl-bsp-accelerator", {"-j", "show", "streams"}},
        lost_case{"qorl-bsp-accelerator", {"show", "streams"}},
        lost_case{"qorl-bsp-memory", {"show"}}, lost_case{"qorl-bsp-board", {"list"}},
        lost_case{"qorl-bsp-firmware", {"-j", "show"}}, lost_case{"qorl-bsp", {"--help"}},
        lost_case{"qorl-flash-tester", {"-a", "0", "-r", "--reg-addr", "9f", "-s", "3"}},
        lost_case{"qorl-flash-tester", {"--help"}}, lost_case{"qorl-i2c-tester", {"--help"}},
        lost_case{"qorl-transceiver-tester", {"--help"}},
        lost_case{"qorl-tcp-emi-control", {"--help"}},
        // These check their mandatory options before the help.
        lost_case{"qorl-net-hw-udp-latency-test", latency_help},
        lost_case{"qorl-net-hw-tcp-latency-test", latency_help},
        lost_case{"qorl-fix-model-conf", {"--help"}},
        lost_case{"qorl-fix-example-acceptor", {"--help"}}, lost_case{"qorl-sim", {"tree"}},
        lost_case{"qorl-sim", {"--help"}}));

TEST(lost_output_of_a_failed_program, leaves_its_own_error) {
    qorl::testing::sim_environment sim;
    program_result const result =
        run_redirected(sim, {"qorl-bsp-memory", {"test", "9"}}, "> /dev/full");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "No memory tester available for memory 9\n");
}

}  // namespace
