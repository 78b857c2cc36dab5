// The memory tool's command line, one process per command: command words by
// prefix, the help chosen, the refused values, and the testers' parameter
// record as the options leave it in the tester's registers.
#include <array>
#include <string>
#include <vector>

#include "memory_helpers.h"

namespace memory_test {
namespace {

using qorl::testing::program_result;

// Adds nothing to sim_test; the class exists so that the tests below share one suite name.
class command_line : public qorl::testing::sim_test {};

TEST_F(command_line, command_words_are_read_as_prefixes) {
    struct row {
        std::vector<std::string> arguments;
        std::string first_line;
    };
    // Prefixes from one letter up to the full word must select the same command. The surplus word
    // after show is accepted and changes neither the status nor the first line.
    std::vector<row> const rows = {
        {{"s"}, "Memory status\n"},
        {{"sh"}, "Memory status\n"},
        {{"show"}, "Memory status\n"},
        {{"show", "extra"}, "Memory status\n"},
        {{"t"}, "Running memory test suite... done\n"},
        {{"te"}, "Running memory test suite... done\n"},
        {{"test"}, "Running memory test suite... done\n"},
    };
    for (row const& r : rows) {
        program_result const result = run_memory(r.arguments);
        EXPECT_EQ(result.status, 0) << r.arguments[0] << ": " << result.err;
        // Compares up to and including the first newline. With no newline in the output, find
        // gives npos, npos + 1 wraps to 0 and the compared text is empty, so the row fails instead
        // of matching a partial line.
        EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1), r.first_line) << r.arguments[0];
        EXPECT_EQ(result.err, "") << r.arguments[0];
    }
}

TEST_F(command_line, refused_words_and_values_end_with_their_message_as_text) {
    struct row {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Most numbers sit just outside the accepted range: 16 for begin and end, where 15 still
    // passes, 0 and 256 for loops, where 255 passes, and 65536 for the time-out, where 65535
    // passes. In the row with -b 3 -e 2 both values are in range, so the refusal comes from the
    // pair.
    std::vector<row> const rows = {
        {{"x"}, "Invalid command: 'x'"},
        {{"showx"}, "Invalid command: 'showx'"},
        {{""}, "Invalid command: ''"},
        // No help for a word that is not a command.
        {{"x", "--help"}, "Invalid command: 'x'"},
        {{"test", "-b", "3", "-e", "2"}, "Invalid options: --end cannot be lower than --begin"},
        {{"test", "-b", "16"}, "Invalid --begin value"},
        {{"test", "--begin", "-1"}, "Invalid --begin value"},
        {{"test", "-e", "16"}, "Invalid --end value"},
        {{"test", "-l", "0"}, "Invalid --loops value"},
        {{"test", "--loops", "256"}, "Invalid --loops value"},
        // The first bad one in the order begin, end, loops, time-out, memory.
        {{"test", "70000", "-t", "70000", "-l", "0", "-e", "99", "-b", "99"},
         "Invalid --begin value"},
        {{"test", "70000", "-t", "70000", "-l", "0"}, "Invalid --loops value"},
        {{"test", "70000", "-t", "70000"}, "Invalid --timeout value"},
        // Values that 16 bits would have cut to another one.
        {{"test", "-t", "65536"}, "Invalid --timeout value"},
        {{"test", "--timeout", "-1"}, "Invalid --timeout value"},
        {{"test", "65536"}, "Invalid memory value"},
        {{"-c", "sometimes", "show"}, "Invalid color value"},
        // Errors of the command line are text, JSON asked for or not.
        {{"--json", "test", "-b", "16"}, "Invalid --begin value"},
        {{"test", "-j", "65536"}, "Invalid memory value"},
    };
    for (row const& r : rows) {
        program_result const result = run_memory(r.arguments);
        // Status 1 marks a refusal by the tool itself, as opposed to the 64 expected in
        // the_kit_refuses_what_does_not_read. The error output is compared whole, so a JSON
        // document or a further log line would fail the row.
        EXPECT_EQ(result.status, 1) << r.message;
        EXPECT_EQ(result.err, r.message + "\n");
        EXPECT_EQ(result.out, "") << r.message;
    }
    // Nothing reached the testers.
    EXPECT_EQ(record_of("memory0"), (std::array<unsigned, 4>{0, 0, 0, 0}));
}

TEST_F(command_line, the_kit_refuses_what_does_not_read) {
    // No command word, a value that is not a number, and an option without its value. The wording
    // of the error is left open; only the status and the presence of a message are fixed.
    for (std::vector<std::string> const& arguments :
         std::vector<std::vector<std::string>>{{}, {"test", "-b", "x"}, {"test", "-t"}}) {
        program_result const result = run_memory(arguments);
        EXPECT_EQ(result.status, 64) << result.err;
        EXPECT_NE(result.err, "");
    }
}

TEST_F(command_line, help_of_the_command_given_or_of_the_tool) {
    // Each sentence belongs to one help text only, so finding one and missing the other tells
    // which help was printed.
    std::string const main_about = "Show and test board memories.";
    std::string const test_about = "Run a memory test suite on one or all board memories.";
    struct row {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> variables;
        bool test_help;
    };
    // The place of the option decides: before the command word it gives the tool's help even if
    // test follows, after test it gives that command's help. show falls back to the tool's help.
    // Help also goes before the check of values, as -b 99 would otherwise be refused, and
    // QORL_BSP_HELP works with or without a command word.
    std::vector<row> const rows = {
        {{"--help"}, {}, false},
        {{"--help", "test"}, {}, false},
        {{"-h", "show"}, {}, false},
        {{"show", "--help"}, {}, false},
        {{"test", "--help"}, {}, true},
        {{"t", "-b", "99", "-h"}, {}, true},
        {{"test"}, {{"QORL_BSP_HELP", "1"}}, true},
        {{}, {{"QORL_BSP_HELP", "1"}}, false},
    };
    for (row const& r : rows) {
        program_result const result = run_memory(r.arguments, r.variables);
        // The last row has no arguments, so arguments[0] must not be read for it.
        std::string const name = r.arguments.empty() ? "(none)" : r.arguments[0];
        EXPECT_EQ(result.status, 0) << name << ": " << result.err;
        EXPECT_EQ(result.err, "") << name;
        EXPECT_EQ(result.out.find(r.test_help ? test_about : main_about) != std::string::npos, true)
            << name << ":\n"
            << result.out;
        // Without this check, a tool that printed both texts would pass.
        EXPECT_EQ(result.out.find(r.test_help ? main_about : test_about), std::string::npos)
            << name;
    }
    program_result const test_help = run_memory({"test", "--help"});
    for (char const* line : {"--begin", "--end", "--loops", "--enable-random-access",
                             "--enable-random-byte-access", "--timeout", "memory"}) {
        EXPECT_NE(test_help.out.find(line), std::string::npos) << line;
    }
}

TEST_F(command_line, options_reach_the_testers_parameter_record) {
    using record = std::array<unsigned, 4>;
    struct row {
        std::vector<std::string> arguments;
        // In the order record_of returns: end in the high four bits and begin in the low four,
        // loops, the random access flag, the random byte access flag. For example -b 3 -l 2 with
        // the default end of 13 gives 0xd3, 2.
        record memory0;
        record memory1;
    };
    // The order of the rows matters, as they share one simulated board. In the last row memory 1
    // still holds the 0xff, 255, 1, 0 of the row before, while memory 0 goes back to one loop and
    // no random access: a run writes the whole record, defaults included. The time-out leaves no
    // mark in it.
    std::vector<row> const rows = {
        {{"test"}, {0xd0, 1, 0, 0}, {0xd0, 1, 0, 0}},
        // Memory 1 alone: memory 0 keeps what the previous row left.
        {{"test", "1", "-b", "3", "-l", "2", "--enable-random-byte-access"},
         {0xd0, 1, 0, 0},
         {0xd3, 2, 0, 1}},
        {{"test", "--begin", "15", "--end", "15", "--loops", "255", "--enable-random-access"},
         {0xff, 255, 1, 0},
         {0xff, 255, 1, 0}},
        {{"test", "0", "-e", "0", "--timeout", "65535"}, {0x00, 1, 0, 0}, {0xff, 255, 1, 0}},
    };
    for (row const& r : rows) {
        program_result const result = run_memory(r.arguments);
        // The number of arguments serves as the row's label: 1, 7, 8 and 6, different for each
        // row.
        EXPECT_EQ(result.status, 0) << r.arguments.size() << ": " << result.err;
        EXPECT_EQ(record_of("memory0"), r.memory0) << r.arguments.size();
        EXPECT_EQ(record_of("memory1"), r.memory1) << r.arguments.size();
    }
}

TEST_F(command_line, common_options_may_follow_the_command_word) {
    program_result const result = run_memory({"test", "-j", "-a", "sim0"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The whole line is compared, so the order of the keys and the final newline count too. The
    // progress text moves into the log instead of standing before the results.
    EXPECT_EQ(result.out,
              R"({"data":{"Memory test results":[{"Memory 0":"OK"},{"Memory 1":"OK"}]},)"
              R"("status":{"success":true},)"
              R"("log":[{"type":"info","message":"Running memory test suite... done"}]})"
              "\n");
}

}  // namespace
}  // namespace memory_test
