// The command line as a user types it: abbreviations, the help chosen, the
// tool's own refusals (status 1) and the kit's (status 64).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accelerator_helpers.h"

namespace accelerator_test {
namespace {

// Runs the tool with a list of words against a simulated board and compares the exit status and a
// part of each output stream. The first test is a table in which the status tells help or success
// (0), the tool's own refusals (1) and the kit's (64) apart. The second asks for help through an
// environment variable instead of a word. The help sentences below are searched for in standard
// output, so they show which command's help was chosen.
std::string const main_help = "Display information and manage accelerators.";
// The full stop matters: the core-tree help goes on with "accelerator's" at this point, so a
// search for this sentence cannot match that help.
std::string const show_help = "Display information about an accelerator.";
std::string const tree_help = "Display information about an accelerator's core tree.";
std::string const register_help = "Read/Write data into a register.";
std::string const reset_core_help = "Reset a core.";

TEST(command_line, words_help_and_refusals) {
    qorl::testing::sim_environment sim(qorl::testing::board_json(storage_accelerator()));
    // The rows also fix which check comes first: an unknown command or topic is refused even when
    // --help follows it. For abbreviations, "re" begins three command names and is taken as
    // register, while "reset-a" fits reset-application alone.
    struct {
        std::vector<std::string> words;
        int status;
        // An empty string here or in err is found at position 0 of any output, so such a row
        // leaves that stream unchecked.
        std::string out;  // part of standard output
        std::string err;  // part of standard error
    } const cases[] = {
        {{}, 64, "", "qorl-bsp accelerator: "},
        {{"--help"}, 0, main_help, ""},
        {{"-h"}, 0, main_help, ""},
        {{"--help", "show"}, 0, main_help, ""},
        {{"show", "--help"}, 0, show_help, ""},
        {{"show", "streams", "-h"}, 0, show_help, ""},
        {{"show", "core-tree", "--help"}, 0, tree_help, ""},
        {{"show", "c", "-h"}, 0, tree_help, ""},
        {{"register", "--help"}, 0, register_help, ""},
        {{"reset-core", "--help"}, 0, reset_core_help, ""},
        {{"list", "--help"}, 0, main_help, ""},
        {{"reset-application", "--help"}, 0, main_help, ""},
        {{"--json", "--help"}, 0, main_help, ""},
        {{"x"}, 1, "", "Invalid command: 'x'"},
        {{"shows"}, 1, "", "Invalid command: 'shows'"},
        {{"x", "--help"}, 1, "", "Invalid command: 'x'"},
        {{"show", "bogus", "--help"}, 1, "", "Invalid info to show: 'bogus'"},
        {{"register", "rw", "store", "0x10", "REG"}, 1, "", "Invalid register operation: 'rw'"},
        {{"register", "read", "store", "0x10", "REG", "5"},
         1,
         "",
         "Spurious argument for read operation: value"},
        {{"re", "w", "store", "0x10", "REG"}, 1, "", "No value specified for write operation"},
        {{"register", "read", "store", "0x1G", "REG"}, 64, "", "qorl-bsp accelerator register: "},
        {{"register", "read", "store", "0", "REG", "1", "2"}, 64, "", ""},
        {{"show", "core-tree", "extra"}, 64, "", "qorl-bsp accelerator show core-tree: "},
        {{"show", "core-tree", "-d"}, 64, "", ""},
        // The colour is read last: a bad command word is reported first.
        {{"-c", "bogus", "x"}, 1, "", "Invalid command: 'x'"},
        {{"-c", "bogus", "show"}, 1, "", "Invalid color value"},
        // Command-line errors stay plain text under --json.
        {{"--json", "x"}, 1, "", "Invalid command: 'x'"},
        // Passed over silently.
        {{"s", "streams", "--bogus", "word"}, 0, "A2C streams", ""},
        {{"sh", "a", "-r"}, 0, "Cores", ""},
        {{"reset-a", "--extra"}, 0, "", ""},
    };
    for (auto const& c : cases) {
        std::string line;
        for (auto const& word : c.words) {
            line += word + " ";
        }
        program_result const result = run_tool(c.words, sim.variables());
        EXPECT_EQ(result.status, c.status) << line << result.err;
        EXPECT_NE(result.out.find(c.out), std::string::npos) << line << result.out;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << line << result.err;
        // Holds for the --json rows too: a command line that is refused must not start a JSON
        // document on standard output.
        if (c.status != 0) {
            EXPECT_EQ(result.out.find("{\"data\""), std::string::npos) << line << result.out;
        }
    }
}

// An empty command line ends with status 64 in the table above; with the variable set, the same
// command line prints the main help and succeeds.
TEST(command_line, help_through_the_environment) {
    qorl::testing::sim_environment sim(qorl::testing::board_json(storage_accelerator()));
    auto variables = sim.variables();
    variables["QORL_BSP_HELP"] = "1";
    program_result result = run_tool({}, variables);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(main_help), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Available commands are `list`, `show`, `register`, "
                              "`reset-application` and `reset-core`."),
              std::string::npos)
        << result.out;
    // The variable applies to a command as well: show prints its own help, with its topics,
    // instead of a report.
    result = run_tool({"show"}, variables);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Available info is`all` (default), `core-tree`, `streams`, "
                              "`ethernet-interfaces`."),
              std::string::npos)
        << result.out;
}

}  // namespace
}  // namespace accelerator_test
