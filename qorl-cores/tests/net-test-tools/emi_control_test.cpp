// qorl-tcp-emi-control run as built: the window message on a stack's event
// stream, read back from the card, and the command line's refusals.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools.h"

namespace qorl::net_tools_test {
namespace {

// Runs the built tool as a program of its own and judges it on two sides: the exact exit status,
// output and error text, and the window the card then reports for a session. The second side
// matters because the tool's printed line alone would not show which stack or session the message
// reached. Accepted commands are checked against the card after each run. The refusals share one
// reading taken before their table and compared after it. A second fixture swaps in a card
// description of its own, for the case where the stream lookup is ambiguous.
class emi_control : public tools {
  protected:
    // The card's answer is returned as it comes, line end included, so expected values are written
    // like "window 1000\n". The core is the card's name for it, not the stack index the tool
    // takes: the rows below pair stack 0 with tcp_ull/506 and stack 1 with tcp_std.
    std::string window(std::string const& core, int session) const {
        return control(core, {"window", std::to_string(session)});
    }
};

TEST_F(emi_control, a_window_reaches_the_session_on_its_stack) {
    struct row {
        std::vector<std::string> arguments;
        std::string out;
        std::string core;
        int session;
        std::string window;
    };
    // The first row leaves out the stack, so the line about automatic selection precedes the
    // result; the other two name it and print the result alone. The second row also covers the
    // long accelerator option, with a name in place of an index.
    const row rows[] = {
        {{"-a", "0", "--session", "3", "--window-size", "1000"},
         "Auto selected TCP stack 0\nTCP session 3 window size set to 1000\n",
         "tcp_ull/506",
         3,
         "window 1000\n"},
        {{"--accelerator", "sim0", "-s", "1", "--session", "2", "--window-size", "500"},
         "TCP session 2 window size set to 500\n",
         "tcp_std",
         2,
         "window 500\n"},
        // The largest window and the last session of the stack; 65535 would
        // be the zero-window value.
        {{"-a", "0", "-s", "0", "--session", "31", "--window-size", "65534"},
         "TCP session 31 window size set to 65534\n",
         "tcp_ull/506",
         31,
         "window 65534\n"},
    };
    for (row const& c : rows) {
        SCOPED_TRACE(c.out);
        program_result const result = run_tool(emi_control_path(), c.arguments);
        expect_output(result, 0, c.out, "");
        // Read back after each run, before the next row can send anything to the same stack.
        EXPECT_EQ(window(c.core, c.session), c.window);
    }
}

// ARGUMENTS given, and what the tool answers.
struct answer {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
};

// The arguments of COMMAND, split at spaces.
std::vector<std::string> words(std::string const& command) {
    std::vector<std::string> arguments;
    std::istringstream in(command);
    // Extraction skips any run of whitespace and fails at the end, so "" gives no arguments at
    // all, which the first refusal row relies on. There is no quoting: an empty argument or one
    // with a space in it has to be built by hand.
    for (std::string word; in >> word;) {
        arguments.push_back(word);
    }
    return arguments;
}

// A refusal: status 1, ERR, and OUT (what was printed before it).
answer refused(std::string const& command, std::string err, std::string out = "") {
    return answer{words(command), 1, std::move(out), std::move(err)};
}

std::string const auto_selected = "Auto selected TCP stack 0\n";

TEST_F(emi_control, nothing_is_sent_without_a_window_size) {
    // Session 3 of stack 0 is the one a wrapped stack index would hit: 256 cut to 8 bits is 0, and
    // that row asks for session 3 with window 10.
    std::string const before = window("tcp_ull/506", 3);
    // The expected output also pins the order of the checks. With no stack given, a malformed
    // value is refused before the selection line appears, while an unknown accelerator or a value
    // out of range is refused after it.
    const answer rows[] = {
        refused("", "--accelerator option is mandatory\n"),
        answer{words("-a 0"), 0, auto_selected, ""},
        answer{words("-a 0 --session 3"), 0, auto_selected, ""},
        refused("-a 0 -s 0 --window-size 10", "--session option is mandatory with --window-size\n"),
        // 256 would address stack 0.
        refused("-a 0 -s 256 --session 3 --window-size 10", "--stack option must be at most 255\n"),
        refused("-a 0 -s 5 --session 3 --window-size 10",
                "TCP stack 5 has no associated EMI stream matching\n"),
        refused("-a 3 --session 3 --window-size 10", "Can't find accelerator '3'\n", auto_selected),
        refused("-a 0 -s x -h", "the argument ('x') for option '--stack' is invalid\n"),
        refused("-a 0 --window-size -",
                "the argument ('-') for option '--window-size' is invalid\n"),
        refused("-a 0 --windows 1", "unrecognised option '--windows'\n"),
        // Values the stack cannot take: refused before anything is sent.
        refused("-a 0 --session 32 --window-size 5",
                "--session must be below 32, the TCP stack's session count\n", auto_selected),
        refused("-a 0 -s 1 --session 99 --window-size 5",
                "--session must be below 32, the TCP stack's session count\n"),
        refused("-a 0 --session 3 --window-size 65535",
                "--window-size must be at most 65534 (65535 is the stack's zero-window value)\n",
                auto_selected),
        refused("-a 0 --session 3 --window-size 70000",
                "--window-size must be at most 65534 (65535 is the stack's zero-window value)\n",
                auto_selected),
        // Negative numbers: Boost's parser would wrap them.
        refused(
            "-a 0 --session 3 --window-size=-2147483649",
            "the argument ('-2147483649') for option '--window-size' is invalid: it must not be "
            "negative\n"),
        refused("-a 0 --session=-1 --window-size 10",
                "the argument ('-1') for option '--session' is invalid: it must not be negative\n"),
        refused("-a 0 3 --window-size 10",
                "unexpected argument '3': every value follows its option\n"),
    };
    for (answer const& c : rows) {
        // Rows that succeed have no error text, so the output is added to label them.
        SCOPED_TRACE(c.err + c.out);
        program_result const result = run_tool(emi_control_path(), c.arguments);
        expect_output(result, c.status, c.out, c.err);
    }
    // Compared once for the whole table: a mismatch says that some row changed the window, not
    // which one. A row that validly sets this session's window would break it.
    EXPECT_EQ(window("tcp_ull/506", 3), before);
}

TEST_F(emi_control, help_comes_before_the_options_are_examined) {
    // The mandatory accelerator is left out on purpose, as help must win over that check. It does
    // not win over a malformed value: "-s x -h" is refused in the table above.
    program_result const help = run_tool(emi_control_path(), {"--window-size", "10", "-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out,
              "Allowed options:\n"
              "  -h [ --help ]            produce help message\n"
              "  -a [ --accelerator ] arg accelerator index\n"
              "  -s [ --stack ] arg       TCP stack index\n"
              "  --session arg            TCP session ID\n"
              "  --window-size arg        Set TCP session window size\n"
              "\n");
}

// A stack with a second event stream: the lookup cannot choose.
class two_event_streams : public tools {
  protected:
    // Three streams are listed but the expected count is 2: the a2c entry shares its name with a
    // c2a one and does not add to it.
    two_event_streams()
        : tools(R"({"accelerators": [{"name": "sim0",
  "mmios": [{"name": "bar0", "root": {"id": "top", "hwid": 106, "major": 1, "children": [
     {"id": "tcp", "hwid": 59, "major": 2, "minor": 3, "base": "0x10000", "size": "0x10000"}]}}],
  "streams": [
     {"name": "TCP0_CHAN0_EMI", "dir": "a2c", "core": "tcp"},
     {"name": "TCP0_CHAN0_EMI", "dir": "c2a", "core": "tcp"},
     {"name": "TCP0_CHAN1_EMI", "dir": "c2a"}]}]})") {}
};

TEST_F(two_event_streams, give_the_count) {
    // Session 1 and window 9 are within the limits and the stack is named, so the stream count is
    // the only ground for refusal and no selection line is printed.
    program_result const result = run_tool(
        emi_control_path(), {"-a", "0", "-s", "0", "--session", "1", "--window-size", "9"});
    expect_output(result, 1, "",
                  "Expected exactly 1 event stream associated with TCP stack 0, got 2\n");
}

}  // namespace
}  // namespace qorl::net_tools_test
