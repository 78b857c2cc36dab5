// qorl-net-hw-session-tester run as built: sessions of a session file opened
// on the ULL TCP stack, their state changes printed, each closed once
// established; the session file's grammar and its refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "tools.h"

namespace qorl::net_tools_test {
namespace {

using qorl::tester_test::has_line;
using qorl::tester_test::lines_of;

class session_tester : public tools {
  protected:
    program_result run_file(std::string const& lines, std::vector<std::string> options = {}) const {
        options.push_back("-c");
        options.push_back(session_file(lines));
        return run_tool(session_tester_path(), options);
    }
    // The card's sessions of the ULL TCP stack that are not closed.
    std::vector<std::string> open_sessions() const {
        auto lines = lines_of(control("tcp_ull/506", {"sessions"}));
        lines.pop_back();  // the counters
        return lines;
    }
};

// The lines of one session, in order.
std::vector<std::string> of_session(std::string const& out, int session) {
    std::vector<std::string> mine;
    std::string const prefix = "session " + std::to_string(session) + " ";
    for (auto const& line : lines_of(out)) {
        if (line.rfind(prefix, 0) == 0) {
            mine.push_back(line.substr(prefix.size()));
        }
    }
    return mine;
}

TEST_F(session_tester, a_server_and_its_client_open_and_close) {
    configure_both("tcp_ull");
    // The card holds each public state of a session 200 ms before it moves
    // it on, so the tester's reads see every one of them.
    ASSERT_EQ(control("tcp_ull/506", {"dwell", "200"}), "ok\n");
    // The last line without a newline is read all the same.
    for (std::string const ending : {"\n", ""}) {
        SCOPED_TRACE("ending '" + ending + "'");
        program_result const result =
            run_file("-t server -e 5000\n--type client --endpoint 10.0.1.1:5000 -i 1" + ending);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        std::vector<std::string> const lines = lines_of(result.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "Started.");
        for (int session : {0, 1}) {
            SCOPED_TRACE(session);
            // Every change is printed, in order.
            EXPECT_EQ(
                of_session(result.out, session),
                (std::vector<std::string>{"half open", "established", "half closed", "closed"}))
                << result.out;
        }
        EXPECT_EQ(lines.size(),
                  1 + of_session(result.out, 0).size() + of_session(result.out, 1).size());
        EXPECT_EQ(open_sessions(), std::vector<std::string>{});
    }
}

TEST_F(session_tester, session_file_refusals) {
    configure_both("tcp_ull");
    struct row {
        std::string lines;
        std::string error;
    };
    const row rows[] = {
        {"\n", "--type is required"},
        {"-t server -e 5000\n\n", "--type is required"},
        {"-t server\n", "--endpoint is required"},
        {"-t peer -e 5000\n", "Unexpected type (peer)"},
        {"-t server -e http\n", "stoi"},
        // Where std::stoi would refuse with its bare name, the port check
        // says what is wrong.
        {"-t server -e 99999999999\n", "Unexpected port (99999999999)"},
        {"-t server -e 99999999999999999999\n", "Unexpected port (99999999999999999999)"},
        {"-t server -e -99999999999999999999\n", "Unexpected port (-99999999999999999999)"},
        {"-t server -e \x01"
         "5000\n",
         "Unexpected port (\\x015000)"},
        {"-t server -e \x1b\n", "Unexpected port (\\x1b)"},
        // Ports and interfaces are refused rather than cut to 16 bits.
        {"-t server -e 65616\n", "Unexpected port (65616)"},
        {"-t server -e 0\n", "Unexpected port (0)"},
        {"-t server -e -80\n", "Unexpected port (-80)"},
        // std::stoi would take 5000 of 5000xyz.
        {"-t server -e 5000xyz\n", "Unexpected port (5000xyz)"},
        {"-t server -e +80\n", "Unexpected port (+80)"},
        {"-t server -e 5000\n" + std::string(4097, ' ') + "\n",
         "Line 2 of the session file is longer than 4096 bytes"},
        {"-t server -e 5000 -t client\n", "option '--type' cannot be specified more than once"},
        {"-t server -e 80 -i 65536\n", "Unexpected net_interface-id (65536)"},
        {"-t client -e 10.0.1.1\n",
         std::string("ipv4_endpoint::ipv4_endpoint(): ") + std::strerror(EINVAL)},
        {"-t server -e 80 --size 5\n", "unrecognised option '--size'"},
        {"-t server -e 80 -i x\n", "the argument ('x') for option '--net_interface-id' is invalid"},
    };
    for (row const& c : rows) {
        SCOPED_TRACE(c.lines);
        program_result const result = run_file(c.lines);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "Failed because " + c.error + ".\n");
    }
    EXPECT_EQ(open_sessions(), std::vector<std::string>{});
}

TEST_F(session_tester, more_lines_than_sessions_end_at_the_first_one_beyond) {
    configure_both("tcp_ull");
    std::string lines;
    for (int i = 0; i < 33; ++i) {
        lines += "-t server -e " + std::to_string(6000 + i) + "\n";
    }
    program_result const result = run_file(lines);
    expect_output(result, 1, "Started.\n",
                  std::string("Failed because ") + std::strerror(ERANGE) + ".\n");
    // What it opened is closed again: no process would own those sessions,
    // and they would refuse every later run.
    EXPECT_EQ(open_sessions(), std::vector<std::string>{});
    program_result const next = run_file("-t server -e 5000\n-t client -e 10.0.1.1:5000 -i 1\n");
    EXPECT_EQ(next.status, 0) << next.err;
}

// However a run ends, what it opened is closed, and a session left by a
// program that was killed is taken over: the same run then succeeds.
TEST_F(session_tester, after_a_failed_killed_or_stopped_run_the_same_run_succeeds) {
    configure_both("tcp_ull");
    std::string const pair = session_file("-t server -e 5000\n-t client -e 10.0.1.1:5000 -i 1\n");
    auto run_with = [&](std::string const& faults) {
        return run_with_faults(session_tester_path(), {"-c", pair}, faults);
    };
    // The server's open fails once the card has it listening.
    program_result const failed = run_with("qorl_hw_poll_until_equal_to=EIO:1");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "Failed because Input/output error.\n");
    EXPECT_EQ(open_sessions(), std::vector<std::string>{});
    EXPECT_EQ(run_with("").status, 0);

    std::string const lone = session_file("-t server -e 5000\n");
    auto killed = start_tool(session_tester_path(), {"-c", lone});
    ASSERT_TRUE(killed->wait_for_output("session 0 half open\n")) << killed->err();
    killed->signal(SIGKILL);
    EXPECT_EQ(killed->wait(), 128 + SIGKILL);
    EXPECT_EQ(open_sessions().size(), 1u);
    program_result const after_kill = run_with("");
    EXPECT_EQ(after_kill.status, 0) << after_kill.err;

    auto stopped = start_tool(session_tester_path(), {"-c", lone});
    ASSERT_TRUE(stopped->wait_for_output("session 0 half open\n")) << stopped->err();
    stopped->signal(SIGTERM);
    EXPECT_EQ(stopped->wait(), 0) << stopped->err();
    EXPECT_EQ(open_sessions(), std::vector<std::string>{});

    program_result const unconfigured = run_file("-t server -e 5000 -i 3\n");
    EXPECT_EQ(unconfigured.status, 1);
    EXPECT_EQ(unconfigured.err,
              "Failed because No route to host.\nSession 0 (line 1 of the session file) opens on "
              "interface 3 of TCP stack 0, which has no address or no link: configure the "
              "interface first.\n");
}

TEST_F(session_tester, command_line) {
    program_result const help = run_file("-t server -e 5000\n", {"--help"});
    EXPECT_EQ(help.status, 1);
    EXPECT_EQ(help.err, "Failed because help is requested.\n");
    EXPECT_EQ(help.out.rfind("COMMAND LINE OPTIONS:\n\nOptional arguments:\n", 0), 0u) << help.out;
    for (char const* option : {"-c [ --configuration-file ] arg (=-)", "-a [ --accelerator-id ]",
                               "-s [ --stack-index ] arg (=0)", "-h [ --help ]"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(open_sessions(), std::vector<std::string>{});  // the file was not read
    program_result const unwritten =
        run_tool("/bin/sh", {"-c", "exec \"$0\" --help >/dev/full", session_tester_path()});
    EXPECT_EQ(unwritten.status, 1);
    EXPECT_EQ(unwritten.err,
              "Failed because the help could not be written to standard output: No space left "
              "on device.\n");

    // The file that cannot be opened is an error, not an empty list.
    std::string const missing = sim().folder().path() + "/no-such-file";
    program_result const unread = run_tool(session_tester_path(), {"-c", missing});
    expect_output(unread, 1, "",
                  "Failed because Cannot open configuration file '" + missing + "'.\n");

    struct row {
        std::vector<std::string> arguments;
        std::string error;
    };
    const row rows[] = {
        {{"--accelerator-index", "sim9", "-c", "-"}, "Can't find accelerator 'sim9'"},
        {{"-s", "5", "-c", "-"}, "Expected at least 6 stack(s)"},
        {{"--mode", "rx"}, "unrecognised option '--mode'"},
        // Words of no option would be dropped, and the sessions read from
        // standard input.
        {{"x", "sessions.txt"}, "unexpected argument 'x': every value follows its option"},
        {{"-s", "-1"},
         "the argument ('-1') for option '--stack-index' is invalid: it must not be negative"},
    };
    for (row const& c : rows) {
        SCOPED_TRACE(c.error);
        program_result const result = run_tool(session_tester_path(), c.arguments, "");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "Failed because " + c.error + ".\n");
    }

    // Sessions from standard input, on the second TCP stack by its index
    // and the accelerator by its name.
    configure_interface("tcp_std", 0, 0, "10.0.5.1/24", 9);
    program_result const piped = run_tool(session_tester_path(), {"-a", "sim0", "-s", "1"},
                                          "-t server -e 7000\n-t client -e 10.0.5.1:7000\n");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(has_line(piped.out, "session 0 closed")) << piped.out;
    EXPECT_TRUE(has_line(piped.out, "session 1 closed")) << piped.out;
}

TEST_F(session_tester, a_first_signal_ends_a_run_blocked_in_reading_its_session_file) {
    std::string const fifo = sim().folder().path() + "/sessions.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        auto const blocked = start_tool(session_tester_path(), {"-c", fifo});
        ASSERT_TRUE(blocked->wait_for_handler(number));
        blocked->signal(number);
        EXPECT_EQ(blocked->wait(std::chrono::seconds(60)), 1);
        EXPECT_EQ(blocked->err(),
                  "Failed because a signal stopped the run before any session was opened.\n");
        EXPECT_EQ(blocked->out(), "");
    }
}

TEST_F(session_tester, a_signal_ends_an_empty_file_with_success) {
    auto const empty = start_tool(session_tester_path(), {"-c", session_file("")});
    ASSERT_TRUE(empty->wait_for_output("Started.\n"));
    empty->signal(SIGTERM);
    EXPECT_EQ(empty->wait(), 0);
    EXPECT_EQ(empty->out(), "Started.\n");
    EXPECT_EQ(empty->err(), "");
}

}  // namespace
}  // namespace qorl::net_tools_test
