// The memory tool's show and test commands run as an operator runs them,
// one process per command, on test boards and on the default card: what
// they print, what they leave in the testers, the exit status.
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "memory_helpers.h"

namespace memory_test {
namespace {

using qorl::testing::control_ok;
using qorl::testing::program_result;

constexpr int read_fault = QORL_SIM_FAULT_READ;

// What control_ok sets on the board lasts from one run_memory call to the next within a test,
// though each call is a new process. Several tests below rely on it.
class memory_board_test : public ::testing::Test {
  protected:
    // The default argument lets gtest build the fixture for a plain TEST_F, while derived fixtures
    // pass a board of their own.
    explicit memory_board_test(board_options const& options = {}) : sim_(memory_board(options)) {}
    // Given to the tool in QORL_SIM_TRACE, then read back per core with trace_of once the run is
    // over.
    std::string trace_path() const { return sim_.folder().path() + "/trace"; }
    qorl::testing::sim_environment sim_;
};

// ---- show ----

struct show_row {
    // JSON members for the top-level core. Bit i of memories_init stands for memory i.
    std::string top_params;
    std::string out;
};

class show_test : public ::testing::TestWithParam<show_row> {};

TEST_P(show_test, memories_and_their_initialisation) {
    // The board depends on the row, so it is built here and not in a fixture. c_str() points into
    // the parameter, which gtest keeps alive for the whole test.
    qorl::testing::sim_environment sim(memory_board({.top_params = GetParam().top_params.c_str()}));
    program_result const result = run_memory({"show"});
    expect_output(result, 0, GetParam().out, "");
}

// The rows for memories 32 to 39, which have no bit in the mask. Their numbers have two digits, so
// they take no padding.
std::string unknown_rows() {
    std::string rows;
    for (int i = 32; i < 40; ++i) {
        rows += "\tMemory " + std::to_string(i) + ": Unknown\n";
    }
    return rows;
}

// Mask 5 is binary 101: memories 0 and 2 are initialized, 1 is not. A count of 0 replaces the
// heading by a message. In the row of 40 memories the numbers below 10 get a space before the
// colon, to line up with the two-digit ones; with 3 memories there is no padding.
INSTANTIATE_TEST_SUITE_P(
    counts, show_test,
    ::testing::Values(
        show_row{"\"memory_count\": 0, \"memories_init\": 0", "No memory found in this firmware\n"},
        show_row{"\"memory_count\": 3, \"memories_init\": 5",
                 "Memory status\n\tMemory 0: Initialized\n\tMemory 1: Not initialized\n"
                 "\tMemory 2: Initialized\n"},
        // Beyond the mask's 32 bits nothing is known of a memory.
        show_row{"\"memory_count\": 40, \"memories_init\": 4294967295", "Memory status\n" + [] {
                     std::string rows;
                     for (int i = 0; i < 32; ++i) {
                         rows += "\tMemory " + std::to_string(i) + (i < 10 ? " " : "") +
                                 ": Initialized\n";
                     }
                     return rows;
                 }() + unknown_rows()}));

TEST_F(memory_board_test, show_colours_each_state) {
    // Mask 1 leaves memory 0 initialized and memory 1 not, so a single run shows both states:
    // green (32) and red (31).
    control_ok("hw_top", "set memories_init 1");
    // The terminal variables are fixed so that the caller's own terminal has no say. The option
    // must win over TERM=dumb.
    program_result const result =
        run_memory({"-c", "always", "show"}, {{"TERM", "dumb"}, {"COLORTERM", ""}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\033[32mInitialized"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\033[31mNot initialized"), std::string::npos) << result.out;
}

TEST(show_colours, memories_beyond_the_mask_are_yellow) {
    // 33 is the smallest count that puts a memory, number 32, past the mask. With a mask of 0 the
    // others are not initialized, so the yellow (33) can only come from that one.
    qorl::testing::sim_environment sim(
        memory_board({.top_params = "\"memory_count\": 33, \"memories_init\": 0"}));
    program_result const result =
        run_memory({"-c", "always", "show"}, {{"TERM", "dumb"}, {"COLORTERM", ""}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\033[33mUnknown"), std::string::npos) << result.out;
}

TEST(show_json, the_list_in_the_document) {
    // No board is described here, so the tool sees the default card, which has two memories.
    qorl::testing::sim_environment sim;
    program_result const result = run_memory({"show", "--json"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The heading becomes a key and each memory an object of one member, in a list that keeps
    // their order. The log is empty because show announces no step.
    EXPECT_EQ(
        result.out,
        R"({"data":{"Memory status":[{"Memory 0":"Initialized"},{"Memory 1":"Initialized"}]},)"
        R"("status":{"success":true},"log":[]})"
        "\n");
}

// ---- test ----

TEST(default_card, every_memory_passes_through_the_shell_module) {
    qorl::testing::sim_environment sim;
    std::string const trace = sim.folder().path() + "/trace";
    program_result const result = run_memory({"test"}, {{"QORL_SIM_TRACE", trace}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              "Running memory test suite... done\n"
              "Memory test results\n\tMemory 0: OK\n\tMemory 1: OK\n");
    // Stop, then start, each under the shell module's lock; then its done
    // bit is read until every tester is done.
    std::vector<std::string> const shell = trace_of(trace, "memory_shell");
    // Eight trace lines for stop and start, then at least one read of the done bit. It has to be
    // an ASSERT: begin() + 8 below would run past a shorter list.
    ASSERT_GE(shell.size(), 9U);
    std::vector<std::string> const commands(shell.begin(), shell.begin() + 8);
    // A trace line holds the operation (lock, write, read, unlock), the core, then for an access
    // the offset, first bit, width and value. Stop is bit 1 of 0x10 and start is bit 0. Each is
    // written as 1 and read back as 0 before the lock is given up, and stop must come first.
    EXPECT_EQ(commands,
              (std::vector<std::string>{"L memory_shell", "W memory_shell 0x10 1 1 0x1",
                                        "R memory_shell 0x10 1 1 0x0", "U memory_shell",
                                        "L memory_shell", "W memory_shell 0x10 0 1 0x1",
                                        "R memory_shell 0x10 0 1 0x0", "U memory_shell"}));
    // How often the done bit is polled depends on timing, so only the last line is fixed: bit 1 of
    // 0x14 read as 1 ends the wait, and the shell module is not touched after it.
    EXPECT_EQ(shell.back(), "R memory_shell 0x14 1 1 0x1");
    // The testers are not started one by one.
    for (std::string const& line : trace_of(trace, "memory0")) {
        EXPECT_EQ(line.find("W memory0 0x20 0 1"), std::string::npos) << line;
        EXPECT_EQ(line.find("L memory0"), std::string::npos) << line;
    }
}

TEST_F(memory_board_test, one_memory_through_its_own_tester) {
    program_result const result = run_memory({"test", "1"}, {{"QORL_SIM_TRACE", trace_path()}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "Running memory test suite... done\nMemory test results\n\tMemory 1: OK\n");
    // An empty trace means not even a read: with one memory asked for, neither the shell module
    // nor the other tester is touched.
    EXPECT_EQ(trace_of(trace_path(), "memory_shell"), std::vector<std::string>{});
    std::vector<std::string> const tester = trace_of(trace_path(), "memory1");
    // Only the presence of the start write is checked, not its place among the other accesses.
    EXPECT_NE(std::find(tester.begin(), tester.end(), "W memory1 0x20 0 1 0x1"), tester.end());
    EXPECT_EQ(trace_of(trace_path(), "memory0"), std::vector<std::string>{});
}

TEST_F(memory_board_test, a_failed_memory_is_listed_with_its_details) {
    // Test 5 fails with 3 failures per loop. The default is one loop, so the count shown is 3.
    control_ok("memory1", "fail 5 3");
    program_result const text = run_memory({"test"});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out,
              "Running memory test suite... done\n"
              "Memory test results\n\tMemory 0: OK\n\tMemory 1: Failed\n"
              "Test failure details\n"
              "\tMemory 1\n\t\tFailure count   : 3\n\t\tLast failed test: 5\n");
    // The noun follows the number of failed memories, not the total: 1/2 memory here, 2/4 memories
    // in two_failing_memories.
    EXPECT_EQ(text.err, "Test suite failed on 1/2 memory\n");

    program_result const json = run_memory({"-j", "test"});
    EXPECT_EQ(json.status, 1);
    // In the document the count and the test number are strings, and the memory's name becomes a
    // member of its details. The error text stands twice, in the status and as the last log entry.
    EXPECT_EQ(json.out,
              R"({"data":{"Memory test results":[{"Memory 0":"OK"},{"Memory 1":"Failed"}],)"
              R"("Test failure details":[{"memory":"Memory 1","Failure count":"3",)"
              R"("Last failed test":"5"}]},)"
              R"("status":{"success":false,"message":"Test suite failed on 1/2 memory"},)"
              R"("log":[{"type":"info","message":"Running memory test suite... done"},)"
              R"({"type":"error","message":"Test suite failed on 1/2 memory"}]})"
              "\n");

    // A suite without the failing test passes; the next run clears the old failure.
    program_result const later = run_memory({"test", "1", "-b", "6"});
    // Test 5 is still set to fail, but -b 6 with the default end of 13 never reaches it.
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(later.out,
              "Running memory test suite... done\nMemory test results\n\tMemory 1: OK\n");
}

TEST_F(memory_board_test, a_failure_without_count_is_no_failure) {
    // Test 2 is named as failing, but with 0 failures. The memory must be reported OK, without a
    // details section and with status 0.
    control_ok("memory0", "fail 2 0");
    program_result const result = run_memory({"test", "0"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "Running memory test suite... done\nMemory test results\n\tMemory 0: OK\n");
}

class four_memories : public memory_board_test {
  protected:
    // Testers and memory_count are both 4, so no warning about differing counts gets into the
    // error output, which the test compares whole. Mask 15 is binary 1111, all four initialized.
    four_memories()
        : memory_board_test(
              {.testers = 4, .top_params = "\"memory_count\": 4, \"memories_init\": 15"}) {}
};

TEST_F(four_memories, two_failing_memories) {
    // Without a count, one failure per loop is meant. Over the two loops of -l 2 memory 1 reports
    // 1 x 2 = 2 and memory 3 reports 2 x 2 = 4. Test 0 is a valid number for the last failed test,
    // not a sign of no failure.
    control_ok("memory1", "fail 0");
    control_ok("memory3", "fail 13 2");
    program_result const result = run_memory({"test", "-l", "2"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Test suite failed on 2/4 memories\n");
    EXPECT_EQ(result.out,
              "Running memory test suite... done\n"
              "Memory test results\n\tMemory 0: OK\n\tMemory 1: Failed\n\tMemory 2: OK\n"
              "\tMemory 3: Failed\n"
              "Test failure details\n"
              "\tMemory 1\n\t\tFailure count   : 2\n\t\tLast failed test: 0\n"
              "\tMemory 3\n\t\tFailure count   : 4\n\t\tLast failed test: 13\n");
}

TEST_F(memory_board_test, a_memory_without_tester_is_refused_before_any_write) {
    // The testers are numbered 0 and 1, so 2 is the first index without one. The refusal comes
    // before the suite is announced, hence the empty output.
    program_result const result = run_memory({"test", "2"}, {{"QORL_SIM_TRACE", trace_path()}});
    expect_output(result, 1, "", "No memory tester available for memory 2\n");
    // Reads are allowed, since the tool may look at the board before it refuses. The first letter
    // of a trace line is its operation.
    for (char const* core : {"memory0", "memory1", "memory_shell"}) {
        for (std::string const& line : trace_of(trace_path(), core)) {
            EXPECT_NE(line[0], 'W') << line;
        }
    }
}

// Firmware that counts another number of memories than it has testers.
class three_memories_two_testers : public memory_board_test {
  protected:
    // The number of testers keeps its default of 2, so the board differs from a matching one only
    // in its memory count and mask.
    three_memories_two_testers()
        : memory_board_test({.top_params = "\"memory_count\": 3, \"memories_init\": 7"}) {}
};

TEST_F(three_memories_two_testers, the_count_is_warned_of_and_the_test_runs) {
    program_result const result = run_memory({"test"});
    // The mismatch is a warning: it goes to the error output and leaves the status at 0. The
    // results follow the testers, two rows and not three.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err,
              "Firmware memory count (3)is different than available memory tester count (2). "
              "Memory tester indices might be different from available firmware memory ones.\n");
    EXPECT_EQ(result.out,
              "Running memory test suite... done\nMemory test results\n\tMemory 0: OK\n"
              "\tMemory 1: OK\n");
}

struct refusal_row {
    // Becomes the last part of the gtest name, so it must be unique among the rows and made of
    // letters, digits and underscores.
    std::string name;
    board_options board;
    std::vector<std::string> arguments;
    std::string message;
    // What the tool prints before it gives up: empty unless the suite had already been announced.
    std::string out = "";
};

class refusals : public ::testing::TestWithParam<refusal_row> {};

TEST_P(refusals, end_with_their_message) {
    refusal_row const& row = GetParam();
    qorl::testing::sim_environment sim(memory_board(row.board));
    program_result const result = run_memory(row.arguments);
    expect_output(result, 1, row.out, row.message + "\n");
}

// The expected output tells when each check happens. Missing testers are found before the suite is
// announced; a missing shell module, or one of major 1 where the boards otherwise have 0, only
// after. With no tester at all, asking for memory 0 gives the general message, not the one that
// names a memory.
INSTANTIATE_TEST_SUITE_P(
    boards, refusals,
    ::testing::Values(
        refusal_row{"no_tester",
                    {.testers = 0, .shell = false},
                    {"test"},
                    "No memory tester available on this firmware"},
        refusal_row{"no_tester_for_one",
                    {.testers = 0},
                    {"test", "0"},
                    "No memory tester available on this firmware"},
        refusal_row{"no_shell",
                    {.shell = false},
                    {"test"},
                    "No memory tester shell mod found",
                    "Running memory test suite... "},
        refusal_row{"shell_major_1",
                    {.shell_major = 1},
                    {"test"},
                    "Invalid Core: { id: 406, major: 1, minor: 0}: Invalid argument",
                    "Running memory test suite... "},
        refusal_row{"accelerator_by_name", {}, {"-a", "sim9", "show"}, "No such accelerator: sim9"},
        refusal_row{
            "accelerator_by_index", {}, {"--accelerator", "3", "test"}, "No such accelerator: 3"}),
    [](auto const& info) { return info.param.name; });

TEST(no_mmio, the_accelerator_is_refused) {
    // Written out as JSON because memory_board gives its accelerator an MMIO in every case, and
    // this one must have none.
    qorl::testing::sim_environment sim(R"({"accelerators": [{"name": "sim0", "mmios": []}]})");
    for (char const* command : {"show", "test"}) {
        program_result const result = run_memory({command});
        EXPECT_EQ(result.status, 1) << command;
        EXPECT_EQ(result.err, "Could not find an MMIO for this accelerator\n") << command;
        EXPECT_EQ(result.out, "") << command;
    }
}

TEST(launcher_variables, choose_the_format_and_the_accelerator) {
    qorl::testing::sim_environment sim;
    program_result const json = run_memory({"show"}, {{"QORL_BSP_JSON", "1"}});
    EXPECT_EQ(json.status, 0) << json.err;
    // 26 is the length of the expected text, so only the start of the document is compared: enough
    // to tell JSON from plain text.
    EXPECT_EQ(json.out.substr(0, 26), R"({"data":{"Memory status":[)");
    program_result const named = run_memory({"test"}, {{"QORL_BSP_ACCELERATOR", "sim7"}});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "No such accelerator: sim7\n");
    // The tool's own option wins.
    program_result const own = run_memory({"test", "-a", "0"}, {{"QORL_BSP_ACCELERATOR", "sim7"}});
    // sim7 alone was refused just above, so status 0 is possible only if -a 0 replaced the
    // variable.
    EXPECT_EQ(own.status, 0) << own.err;
}

TEST(no_shell_module, one_memory_is_still_tested) {
    // The counterpart of the no_shell row: testing all memories needs the shell module, testing
    // one goes through its own tester.
    qorl::testing::sim_environment sim(memory_board({.shell = false}));
    program_result const result = run_memory({"test", "0"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "Running memory test suite... done\nMemory test results\n\tMemory 0: OK\n");
}

TEST_F(memory_board_test, a_stalled_tester_times_out) {
    control_ok("memory1", "stall");
    // Both ways of waiting are covered: on the shell module for all memories, and on the tester
    // itself for one. A time-out of 0 ends with the same message as one of 1.
    for (std::vector<std::string> const& arguments :
         std::vector<std::vector<std::string>>{{"test", "-t", "1"}, {"test", "1", "-t", "0"}}) {
        program_result const result = run_memory(arguments);
        // The progress line stays as it was when the wait began, without "done" and without a
        // newline.
        expect_output(result, 1, "Running memory test suite... ",
                      "Timed out waiting for memory test to finish\n");
    }
    // The document keeps the step before the error that ended it.
    program_result const json = run_memory({"-j", "test", "-t", "1"});
    // No results were gathered, so data is an empty object, and the error text appears in both the
    // status and the log.
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(
        json.out,
        R"({"data":{},"status":{"success":false,"message":"Timed out waiting for memory )"
        R"(test to finish"},"log":[{"type":"info","message":"Running memory test suite... "},)"
        R"({"type":"error","message":"Timed out waiting for memory test to finish"}]})"
        "\n");
    // Back to normal, the same test passes.
    control_ok("memory1", "pass");
    EXPECT_EQ(run_memory({"test", "-t", "1"}).status, 0);
}

TEST_F(memory_board_test, failed_reads_end_the_command_with_their_step) {
    struct row {
        std::string core;
        // Offset, first bit and width of the one field whose read fails. Accesses to other fields
        // still work, which is how a row picks the step that breaks.
        qorl_hw_register_description field;
        std::vector<std::string> arguments;
        // The start of the last error line; what may follow it is not compared.
        std::string message;
        std::string out;
    };
    std::string const running = "Running memory test suite... ";
    std::vector<row> const rows = {
        {"memory_shell",
         {0x14, 1, 1},
         {"test"},
         "Error checking for memory test completion",
         running},
        {"memory0",
         {0x18, 0, 1},
         {"test", "0"},
         "Error checking for memory test completion",
         running},
        {"memory1",
         {0x18, 1, 1},
         {"test"},
         "Error checking for memory tester failure status",
         running},
        {"memory1",
         {0x1c, 0, 32},
         {"test", "-b", "0", "-e", "0"},
         "Error getting memory tester failure count: Input/output error",
         running},
        // The memory count is read when the top-level core is opened.
        {"hw_top", {0x55, 0, 8}, {"test"}, "Failed to create hw_top subsystem: ", ""},
        {"hw_top",
         {0x48, 0, 32},
         {"show"},
         "Error getting memory initialization status: Input/output error",
         ""},
    };
    // The row that faults the failure count runs test 0 alone, so test 0 is the one that must fail
    // here, leaving a failure whose count has to be fetched.
    control_ok("memory1", "fail 0 1");
    for (row const& r : rows) {
        qorl::testing::add_fault(r.core, read_fault, r.field, EIO);
        program_result const result = run_memory(r.arguments);
        EXPECT_EQ(result.status, 1) << r.message;
        // The search for the last line starts at size() - 2 to step over the final newline, so at
        // least two characters are needed. For "a\nb\n" it starts at 2, finds the newline at 1 and
        // keeps "b\n". With a single line rfind gives npos, npos + 1 is 0 and the whole text is
        // kept.
        ASSERT_GE(result.err.size(), 2U) << r.message;
        // The last line; the drivers may log the step before it.
        std::string const err =
            result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1);
        EXPECT_EQ(err.substr(0, r.message.size()), r.message) << result.err;
        EXPECT_EQ(err.back(), '\n');
        EXPECT_EQ(result.out, r.out) << r.message;
        // Faults outlive the tool's process. Left in place, one row's fault could end a later row
        // at the wrong step.
        qorl::testing::clear_faults(r.core);
    }
}

}  // namespace
}  // namespace memory_test
