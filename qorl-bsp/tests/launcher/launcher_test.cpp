// qorl-bsp hands its common options over through the environment and
// becomes the program named after the command word, found along the search
// path: here a stub that prints what it was given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qorl/testing/testing.h"

namespace {

using qorl::testing::program_result;

class launcher_test : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string const stub = qorl::testing::program_path("bsp-stub-tool");
        for (std::string const tool : {"memory", "board", "accelerator"}) {
            ASSERT_EQ(symlink(stub.c_str(), (folder_.path() + "/qorl-bsp-" + tool).c_str()), 0);
        }
    }

    program_result run(std::vector<std::string> const& words,
                       std::map<std::string, std::string> variables = {}) {
        static std::string const path = qorl::testing::program_path("qorl-bsp");
        variables["PATH"] = folder_.path();
        return qorl::testing::run_program(path, words, variables);
    }

    qorl::testing::temporary_folder folder_;
};

TEST_F(launcher_test, hands_over_to_the_tool) {
    std::string const argv0 = "arg " + qorl::testing::program_path("qorl-bsp") + "\n";
    struct {
        std::vector<std::string> words;
        std::string out;
    } const cases[] = {
        {{"memory", "--help"}, argv0 + "env QORL_BSP_HELP=1\n"},
        {{"memory", "test", "--help"}, argv0 + "arg test\nenv QORL_BSP_HELP=1\n"},
        {{"-j", "-a", "1", "memory", "show"},
         argv0 + "arg show\nenv QORL_BSP_ACCELERATOR=1\nenv QORL_BSP_JSON=1\n"},
        {{"memory", "test", "-b", "3", "0"}, argv0 + "arg test\narg -b\narg 3\narg 0\n"},
        {{"-c", "sometimes", "board"}, argv0 + "env QORL_BSP_COLOR=sometimes\n"},
        // Words after --help reach the tool whole, options among them.
        {{"accelerator", "--help", "-j", "x"}, argv0 + "arg -j\narg x\nenv QORL_BSP_HELP=1\n"},
        {{"--color=never", "accelerator", "show", "--display-registers"},
         argv0 + "arg show\narg --display-registers\nenv QORL_BSP_COLOR=never\n"},
    };
    for (auto const& c : cases) {
        program_result const result = run(c.words);
        EXPECT_EQ(result.status, 0) << c.out << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(launcher_test, keeps_what_the_environment_gave_and_overwrites_what_it_sets) {
    program_result const result = run(
        {"-a", "sim1", "board"}, {{"QORL_BSP_ACCELERATOR", "sim0"}, {"QORL_BSP_COLOR", "always"}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("env QORL_BSP_ACCELERATOR=sim1\nenv QORL_BSP_COLOR=always\n"),
              std::string::npos)
        << result.out;
}

TEST_F(launcher_test, its_own_answers) {
    struct {
        std::vector<std::string> words;
        int status;
        std::string out;
        std::string err;
    } const cases[] = {
        {{"--help"}, 0, "Show/Manipulate boards, firmwares and accelerators.", ""},
        {{"-h", "--json"},
         0,
         "Available commands are `accelerator, board, firmware and memory`.",
         ""},
        {{"mem"}, 1, "", "Unknown command: mem\n"},
        {{"-j", "bogus"}, 1, "", "Unknown command: bogus\n"},
        // Started by its full path, it still looks for the tool along the
        // search path only, and says so.
        {{"firmware"},
         1,
         "",
         "Cannot run command `qorl-bsp-firmware`: No such file or directory (looked along "
         "PATH)\n"},
        {{}, 64, "", "qorl-bsp: "},
        {{"board", "-a"}, 64, "", "qorl-bsp: "},
    };
    for (auto const& c : cases) {
        program_result const result = run(c.words);
        EXPECT_EQ(result.status, c.status) << c.err << result.err;
        EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
        if (c.status == 1) {
            EXPECT_EQ(result.err, c.err);
        } else {
            EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        }
        EXPECT_EQ(result.out.find("arg "), std::string::npos) << result.out;
    }
}

// With the real tools along the search path: an accelerator index beyond 32
// bits selects none, as in every other tool, where cut to 32 bits it would
// select accelerator 0.
TEST(launcher_with_tools, an_index_beyond_32_bits_selects_no_accelerator) {
    qorl::testing::sim_environment sim;
    auto variables = sim.variables();
    std::string const tool = qorl::testing::program_path("qorl-bsp-accelerator");
    variables["PATH"] = tool.substr(0, tool.rfind('/'));
    std::string const launcher = qorl::testing::program_path("qorl-bsp");
    for (std::string const index : {"4294967296", "-1"}) {
        program_result const refused =
            qorl::testing::run_program(launcher, {"-a", index, "accelerator", "show"}, variables);
        EXPECT_EQ(refused.status, 1) << index;
        EXPECT_EQ(refused.out, "") << index;
        EXPECT_EQ(refused.err, "No such accelerator: " + index + "\n");
    }
    program_result const taken =
        qorl::testing::run_program(launcher, {"-a", "0", "accelerator", "show"}, variables);
    EXPECT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(taken.out.rfind("Accelerator\n\tName: sim0\n", 0), 0u) << taken.out;
}

TEST_F(launcher_test, a_tool_found_but_not_runnable_is_told_with_the_search) {
    // Only a file that is not executable is on the search path.
    folder_.write("qorl-bsp-firmware", "#!/bin/sh\n");
    ASSERT_EQ(chmod((folder_.path() + "/qorl-bsp-firmware").c_str(), 0644), 0);
    program_result const result = run({"firmware", "show"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // No execute bit: root cannot run it either.
    EXPECT_EQ(result.err, "Cannot run command `qorl-bsp-firmware`: " +
                              std::string(std::strerror(EACCES)) + " (looked along PATH)\n");
}

}  // namespace
