// The tester's command line and session file as a user meets them: help,
// refused words and files, each a line on standard error and status 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tester.h"

namespace qorl::tester_test {
namespace {

class command_line : public tester {};

TEST_F(command_line, help_prints_the_options_then_fails_as_help_is_requested) {
    program_result const result =
        qorl::testing::run_program(tester_path(), {"--help"}, variables());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.rfind("COMMAND LINE OPTIONS:\n", 0), 0u) << result.out;
    for (char const* option :
         {"-c [ --configuration-file ] arg (=-)", "-a [ --accelerator-id ] arg (=0)",
          "-s [ --stack-index ] arg (=0)", "-x [ --cpu-cores ] arg", "-p [ --protocol ] arg (=tcp)",
          "-M [ --mode ] arg (=both)", "-o [ --enable-safe-mode ]", "-h [ --help ]"}) {
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(result.err, "Failed because help is requested.\n");
}

TEST_F(command_line, refused_words_options_and_files) {
    std::string const missing = sim().folder().path() + "/no-such-file";
    struct {
        std::vector<std::string> arguments;
        std::string error;
    } const cases[] = {
        {{"-p", "TCP"}, "Unexpected protocol"},
        {{"--help", "-p", "TCP"}, "Unexpected protocol"},  // values convert before help
        {{"-M", "lookback"}, "Unexpected mode (lookback )"},
        {{"--stack-index", "1", "--stack-index", "2"},
         "option '--stack-index' cannot be specified more than once"},
        {{"--stack-index", "one"}, "the argument ('one') for option '--stack-index' is invalid"},
        {{"--colour"}, "unrecognised option '--colour'"},
        // Dropped, a stray word would leave the sessions to standard input.
        {{"run", "sessions.txt"}, "unexpected argument 'run': every value follows its option"},
        {{"-s", "-1"},
         "the argument ('-1') for option '--stack-index' is invalid: it must not be negative"},
        // A session file that cannot be read is an error naming it, never an
        // empty run.
        {{"-c", missing},
         "Can't open session configuration file '" + missing + "': No such file or directory"},
        {{"-a", "7", "-c", "/dev/null"}, "Can't find accelerator '7'"},
    };
    for (auto const& c : cases) {
        program_result const result =
            qorl::testing::run_program(tester_path(), c.arguments, variables(), "");
        EXPECT_EQ(result.status, 1) << c.error;
        EXPECT_EQ(result.err, "Failed because " + c.error + ".\n");
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(command_line, session_lines_are_read_from_standard_input_by_default) {
    for (std::vector<std::string> const& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"-c", "-"}}) {
        program_result const result = qorl::testing::run_program(
            tester_path(), arguments, variables(), "--type client --endpoint 10.0.0.1:1\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "Failed because --size is required.\n");
    }
}

TEST_F(command_line, an_empty_session_file_ends_a_tcp_run_at_once) {
    // --cpu-cores changes nothing.
    program_result const result = run({"--cpu-cores", "0-3", "--cpu-cores", "8", "-o"}, "");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Starting..\nStarted.\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(command_line, sessions_refused_before_anything_opens) {
    std::string const client = "--type client --endpoint 10.0.0.1:5000 --size 1KiB ";
    std::string lines33;
    for (int i = 0; i < 33; ++i) {
        lines33 += client + "\n";
    }
    struct {
        std::vector<std::string> options;
        std::string lines;
        std::string error;
        std::string out;
    } const cases[] = {
        {{}, lines33, "Requested more sessions (33) than stack capability (32)", ""},
        {{"-M", "loopback", "-s", "2"},
         "",
         "TCP stack 2 has no associated DATA stream matching",
         ""},
        {{},
         "--type multicast --endpoint 239.1.1.1:5000 --size 1KiB\n",
         "No multicast on TCP",
         "Starting..\n"},
        {{},
         "--type client --endpoint 10.0.0.1 --size 1KiB\n",
         "ipv4_endpoint::ipv4_endpoint(): Invalid argument",
         "Starting..\n"},
        {{}, "--type server --endpoint http --size 1KiB\n", "stoi", "Starting..\n"},
        {{},
         "--type server --endpoint 0 --size 1KiB\n",
         "Server port 0 is outside 1..65535",
         "Starting..\n"},
        {{},
         "--type server --endpoint 65536 --size 1KiB\n",
         "Server port 65536 is outside 1..65535",
         "Starting..\n"},
        // Messages that the stack's streams (MTU 9000, less the 8-byte
        // header) cannot frame.
        {{},
         client + "--mss 9000B\n",
         "Session of line 1 sends messages of 9000 bytes, more than the 8992 bytes a message of "
         "the stack's data streams can carry",
         ""},
    };
    for (auto const& c : cases) {
        program_result const result = run(c.options, c.lines);
        EXPECT_EQ(result.status, 1) << c.error;
        EXPECT_EQ(result.err, "Failed because " + c.error + ".\n");
        EXPECT_EQ(result.out, c.out) << c.error;
    }
}

}  // namespace
}  // namespace qorl::tester_test
