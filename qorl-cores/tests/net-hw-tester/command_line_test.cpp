// The tester's command line and session file as a user meets them: help,
// refused words and files, each a line on standard error and status 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tester.h"

namespace qorl::tester_test {
namespace {

// Runs the tester as a separate process and compares its exit status, standard output and standard
// error with what a user should see. Tests of the command line start the program directly and
// choose its arguments and standard input themselves; tests of session lines hand options and file
// text to run(). Tables of cases hold just the reason of a failure, and their loops add the
// "Failed because " and the full stop around it. Where a refusal must leave the card untouched,
// the card's own session list is asked afterwards.
class command_line : public tester {};

// Help counts as a run that did not happen: the options go to standard output, yet the status is 1
// and standard error gives the reason.
TEST_F(command_line, help_prints_the_options_then_fails_as_help_is_requested) {
    program_result const result =
        qorl::testing::run_program(tester_path(), {"--help"}, variables());
    EXPECT_EQ(result.status, 1);
    // rfind with position 0 can match at the very start only, so this is a test for a prefix.
    EXPECT_EQ(result.out.rfind("COMMAND LINE OPTIONS:\n", 0), 0u) << result.out;
    // The defaults in brackets are part of the text looked for, so changing a default breaks this
    // test as well as renaming an option does.
    for (char const* option :
         {"-c [ --configuration-file ] arg (=-)", "-a [ --accelerator-id ] arg (=0)",
          "-s [ --stack-index ] arg (=0)", "-x [ --cpu-cores ] arg", "-p [ --protocol ] arg (=tcp)",
          "-M [ --mode ] arg (=both)", "-o [ --enable-safe-mode ]", "-h [ --help ]"}) {
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(result.err, "Failed because help is requested.\n");
}

// Help that could not be written is that failure, told as it is.
TEST_F(command_line, help_that_cannot_be_written_names_the_failed_write) {
    // The shell takes the word after its script as $0, which is the tester's path here. exec puts
    // the tester in the shell's place, so the status is the tester's own. Writes to /dev/full fail
    // with ENOSPC, the "No space left on device" of the message.
    program_result const result = qorl::testing::run_program(
        "/bin/sh", {"-c", "exec \"$0\" --help >/dev/full", tester_path()}, variables());
    expect_output(result, 1, "",
                  "Failed because the help could not be written to standard output: No space "
                  "left on device.\n");
}

TEST_F(command_line, refused_words_options_and_files) {
    // The path lies in the simulation's own folder, where no test creates a file of that name.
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
        // Standard input is given as empty, so a case that got past its refusal would find the end
        // of input at once and not wait for lines.
        program_result const result =
            qorl::testing::run_program(tester_path(), c.arguments, variables(), "");
        EXPECT_EQ(result.status, 1) << c.error;
        EXPECT_EQ(result.err, "Failed because " + c.error + ".\n");
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(command_line, session_lines_are_read_from_standard_input_by_default) {
    // No option at all and an explicit "-" must behave alike.
    for (std::vector<std::string> const& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"-c", "-"}}) {
        // The line lacks --size on purpose: the complaint about it proves that the line came in
        // through standard input, without any session being opened.
        program_result const result = qorl::testing::run_program(
            tester_path(), arguments, variables(), "--type client --endpoint 10.0.0.1:1\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "Failed because --size is required.\n");
    }
}

TEST_F(command_line, an_empty_session_file_ends_a_tcp_run_at_once) {
    // --cpu-cores changes nothing.
    program_result const result = run({"--cpu-cores", "0-3", "--cpu-cores", "8", "-o"}, "");
    // Both start lines and status 0 show that the run went through its start and ended by itself.
    expect_output(result, 0, "Starting..\nStarted.\n", "");
}

TEST_F(command_line, sessions_refused_before_anything_opens) {
    // The trailing space lets a case append further options, as the --mss case does.
    std::string const client = "--type client --endpoint 10.0.0.1:5000 --size 1KiB ";
    std::string lines33;
    // 33 lines are one more than the 32 sessions the stack offers, the smallest count that is
    // refused.
    for (int i = 0; i < 33; ++i) {
        lines33 += client + "\n";
    }
    struct {
        std::vector<std::string> options;
        std::string lines;
        std::string error;
        // Empty where the refusal comes before the run announces its start, "Starting.." where it
        // comes after that line but before "Started.".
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
        // A server's port is refused with its line.
        {{}, "--type server --endpoint http --size 1KiB\n", "stoi", ""},
        {{},
         "--type server --endpoint 99999999999999999999 --size 1KiB\n",
         "Server port 99999999999999999999 is outside 1..65535",
         ""},
        {{},
         "--type server --endpoint \x01"
         "5000 --size 1KiB\n",
         "Server port '\\x015000' must be digits only",
         ""},
        {{}, "--type server --endpoint 0 --size 1KiB\n", "Server port 0 is outside 1..65535", ""},
        {{},
         "--type server --endpoint 65536 --size 1KiB\n",
         "Server port 65536 is outside 1..65535",
         ""},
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

TEST_F(command_line, a_refused_line_opens_nothing_on_the_card) {
    // The first line alone would listen on the card: a later refused line
    // ends the run before it does.
    std::string const server = "--type server --endpoint 5000 --size 1KiB\n";
    // Left without a size, since each case adds its own and an option given twice would be refused
    // for that instead.
    std::string const client = "--type client --endpoint 10.0.0.1:5000 ";
    std::string repeated;
    // 40000 times 10 characters make a line of 400000 bytes, far past the limit of 4096.
    for (int i = 0; i < 40000; ++i) {
        repeated += "-t server ";
    }
    struct {
        std::string line;
        std::string error;
    } const cases[] = {
        {"--type server --endpoint 5000xyz --size 1KiB",
         "Server port '5000xyz' must be digits only"},
        {client + "--size 18446744073709551616B",
         "--size 18446744073709551616B: out of range, a size is at most 18446744073709551615 "
         "bytes"},
        {client + "--size 1KiB --window 40000",
         "--window 40000: a size needs a unit, such as 40000B (size '40000' doesn't match either "
         "\\d+\\s*([KMGTPE]i)?(B|bit) nor \\d+\\s*([kKMGTPE])?(B|b|bit))"},
        {client + "--size 1KiB --tx-bandwidth 0B",
         "--tx-bandwidth must allow at least 1 byte a second"},
        {client + "--size 1KiB --close-delay 9223372036854775807",
         "--close-delay must be at most 1000000000000 ms"},
        {repeated, "Line 2 of the session file is longer than 4096 bytes"},
    };
    for (auto const& c : cases) {
        program_result const result = run({}, server + c.line + "\n");
        EXPECT_EQ(result.status, 1) << c.error;
        EXPECT_EQ(result.err, "Failed because " + c.error + ".\n");
        EXPECT_EQ(result.out, "") << c.error;
        // The list must show nothing but its two counters: an entry for a session would mean that
        // the first line had been acted on.
        EXPECT_EQ(control("tcp_ull/506", {"sessions"}), "overflow 0 malformed 0\n") << c.error;
    }
}

TEST_F(command_line, a_first_signal_ends_a_run_blocked_in_reading_its_session_file) {
    // A FIFO without a writer holds the open for ever; nothing is opened yet,
    // so the first signal ends the run.
    std::string const fifo = sim().folder().path() + "/sessions.fifo";
    // Opening a FIFO for reading blocks until somebody opens it for writing, which nobody does
    // here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Each signal gets a fresh process, while the FIFO is reused, as it still has no writer.
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        background_program blocked(tester_path(), {"-c", fifo}, variables(), sim().folder().path());
        // The signal may be sent only once its handler is installed. Before that the default
        // action would kill the process, and neither the status nor the message would be the
        // tester's.
        ASSERT_TRUE(blocked.wait_for_handler(number));
        blocked.signal(number);
        // The limit turns a run that ignores the signal into a failure instead of a test that
        // hangs.
        EXPECT_EQ(blocked.wait(std::chrono::seconds(60)), 1);
        EXPECT_EQ(blocked.err(),
                  "Failed because a signal stopped the run before any session was opened.\n");
        EXPECT_EQ(blocked.out(), "");
    }
}

}  // namespace
}  // namespace qorl::tester_test
