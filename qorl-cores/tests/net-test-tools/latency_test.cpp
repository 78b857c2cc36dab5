// Both latency tests run as built: the measured run and its box, the checks
// of what comes back (a byte changed, a message cut, another session's
// message, through the card's alteration of the next a2c message), the
// command-line refusals, and an interrupted run.
#include <gtest/gtest.h>
#include <qorl/hw/sim.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tools.h"

namespace qorl::net_tools_test {
namespace {

using qorl::tester_test::lines_of;

struct protocol {
    std::string name;
    std::string const& (*path)();
    std::string kind;          // as qorl-net-hw-config takes it
    std::string stream;        // the DATA channel both ways
    std::string session_core;  // where the card lists the sessions
    std::uint32_t header;      // the receive header before the payload
};

std::ostream& operator<<(std::ostream& out, protocol const& p) {
    return out << p.name;
}

class latency : public tools, public ::testing::WithParamInterface<protocol> {
  protected:
    void SetUp() override { configure_both(GetParam().kind); }

    std::vector<std::string> options(std::string const& payload, std::string const& count) const {
        return {
            "-P", payload,           "-n", count, "-f", "2.5", "-c", "0", "-r", GetParam().stream,
            "-t", GetParam().stream, "-p", "5000"};
    }
    program_result measure(std::vector<std::string> const& arguments) const {
        return run_tool(GetParam().path(), arguments);
    }
    // The sessions the card still holds open on the stack.
    std::size_t open_sessions() const {
        std::size_t count = 0;
        for (auto const& line : lines_of(control(GetParam().session_core, {"sessions"}))) {
            count += std::regex_search(line, std::regex("^(rx |tx )?[0-9]+ ")) ? 1 : 0;
        }
        return count;
    }
    void alter(int kind, std::uint32_t payload_position, std::uint8_t value) const {
        ASSERT_EQ(qorl_sim_stream_alter(GetParam().stream.c_str(), kind,
                                        GetParam().header + payload_position, value),
                  0);
    }
};

TEST_P(latency, a_run_prints_the_box_and_closes_its_sessions) {
    program_result const result = measure(options("64", "1000"));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<std::string> const lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 17u) << result.out;
    EXPECT_EQ(lines[0], "exiting");
    std::string const rule = "+------------+--------------+";
    EXPECT_EQ(lines[1], rule);
    EXPECT_EQ(lines[2], "| Percentile | Latency (ns) |");
    EXPECT_EQ(lines[3], rule);
    char const* const labels[] = {"min",  "50",    "75",     "90",      "95",       "99",
                                  "99.9", "99.99", "99.999", "99.9999", "99.99999", "max"};
    double previous = 0;
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(labels[i]);
        std::string const& line = lines[4 + i];
        ASSERT_EQ(line.size(), rule.size());
        std::string label = labels[i];
        label.resize(10, ' ');
        EXPECT_EQ(line.substr(0, 15), "| " + label + " | ");
        EXPECT_EQ(line.substr(27), " |");
        double const value = std::stod(line.substr(15, 12));
        EXPECT_GT(value, 0);
        EXPECT_GE(value, previous);  // sorted
        previous = value;
    }
    EXPECT_EQ(lines[16], rule);
    EXPECT_EQ(result.out.back(), '\n');
    EXPECT_EQ(open_sessions(), 0u);

    // The smallest payload, one that wraps the pattern, and the largest that
    // comes back whole: for UDP what the a2c stream carries behind the
    // receive header, for TCP the sessions' MSS. The larger ones in runs
    // long enough for the card's 128 KiB transmit queue of a session to
    // wrap around in the middle of a packet.
    struct run {
        std::string payload;
        std::string count;
    };
    std::vector<run> const runs{
        {"2", "3"}, {"300", "500"}, {GetParam().name == "udp" ? "8984" : "1424", "100"}};
    for (run const& r : runs) {
        SCOPED_TRACE(r.payload);
        program_result const again = measure(options(r.payload, r.count));
        EXPECT_EQ(again.status, 0) << again.err;
    }
}

TEST_P(latency, what_comes_back_is_checked) {
    struct row {
        std::string name;
        std::string payload;
        int kind;
        std::uint32_t position;  // in the payload; negative reaches the header
        std::uint8_t value;
        std::string error;
    };
    const row rows[] = {
        {"a changed byte", "64", QORL_SIM_ALTER_BYTE, 5, 0x10,
         "Failed coherency check (expected 5, got 10)\n"},
        {"a zeroed byte", "64", QORL_SIM_ALTER_BYTE, 20, 0,
         "Failed coherency check (expected 14, got 0)\n"},
        // Byte 299 of the pattern is 43 (0x2b): 0 to 255, then 0 to 43.
        {"past the wrap", "300", QORL_SIM_ALTER_BYTE, 299, 0x2c,
         "Failed coherency check (expected 2b, got 2c)\n"},
        {"a cut message", "64", QORL_SIM_ALTER_CUT, 32, 0, "received packet size mismatch!"},
    };
    for (row const& c : rows) {
        SCOPED_TRACE(c.name);
        alter(c.kind, c.position, c.value);
        program_result const result = measure(options(c.payload, "1000"));
        expect_output(result, 1, "", c.error + "\n");
        // A failed run does not leave its sessions taken.
        EXPECT_EQ(open_sessions(), 0u);
    }
    // The session id of the receive header says another session.
    ASSERT_EQ(qorl_sim_stream_alter(GetParam().stream.c_str(), QORL_SIM_ALTER_BYTE, 4, 1), 0);
    program_result const stranger = measure(options("64", "10"));
    EXPECT_EQ(stranger.status, 1);
    EXPECT_EQ(stranger.err, "Received packet for unexpected session 1\n");
    EXPECT_EQ(open_sessions(), 0u);
}

TEST_P(latency, command_line_refusals) {
    struct row {
        std::vector<std::string> arguments;
        std::string error;
    };
    // The default options with one of them replaced or added.
    auto with = [&](std::vector<std::string> const& extra) {
        auto all = options("64", "10");
        auto at = std::find(all.begin(), all.end(), extra[0]);
        if (at == all.end()) {
            all.insert(all.end(), extra.begin(), extra.end());
        } else {
            *(at + 1) = extra[1];
        }
        return all;
    };
    // UDP: the streams' MTU of 9000 less a datagram's 16-byte receive header
    // on the way back (the card drops a datagram the a2c stream cannot
    // carry). TCP: the sessions' MSS, above which the stack delivers a packet
    // in pieces.
    std::string const limit = GetParam().name == "udp" ? "8984" : "1424";
    std::string const largest =
        GetParam().name == "udp" ? limit : limit + ", the MSS of the sessions";
    std::string const above = std::to_string(std::stoul(limit) + 1);
    const row rows[] = {
        {options("1", "10"), "--payload-size should be at least 2"},
        {options("64", "0"), "--packet-count should be at least 1"},
        {options(above, "10"), "--payload-size should be at most " + largest},
        {options("4294967360", "10"), "--payload-size should be at most " + largest},
        {with({"-S", "65536"}), "--server-interface-id should be at most 65535"},
        {with({"--client-interface-id", "65537"}), "--client-interface-id should be at most 65535"},
        // Ticks are divided by it: no CPU runs at these.
        {with({"-f", "0"}), "--cpu-frequency should be from 0.01 to 100 (GHz)"},
        {with({"-f", "1e30"}), "--cpu-frequency should be from 0.01 to 100 (GHz)"},
        {with({"-f", "100.5"}), "--cpu-frequency should be from 0.01 to 100 (GHz)"},
        {with({"-f", "0.009"}), "--cpu-frequency should be from 0.01 to 100 (GHz)"},
        {with({"-f", "-2.5"}), "--cpu-frequency should be from 0.01 to 100 (GHz)"},
        {with({"-f", "nan"}), "--cpu-frequency should be from 0.01 to 100 (GHz)"},
        {with({"-f", "inf"}), "--cpu-frequency should be from 0.01 to 100 (GHz)"},
        {with({"-c", "1024"}), "Invalid CPU 1024 > CPU_SETSIZE(1024)"},
        {with({"-p", "65536"}), "the argument ('65536') for option '--port' is invalid"},
        // Boost's parser would wrap it onto 65535.
        {with({"-p", "-1"}),
         "the argument ('-1') for option '--port' is invalid: it must not be negative"},
        {with({"extra"}), "unexpected argument 'extra': every value follows its option"},
        {with({"-a", "7"}), "Can't find accelerator '7'"},
        {with({"-s", "9"}), "Expected at least 10 stack(s)"},
        {with({"-r", "NO_SUCH"}), "Could not find stream NO_SUCH"},
        {with({"-t", GetParam().stream.substr(0, 8)}),
         "Could not find stream " + GetParam().stream.substr(0, 8)},
        {{"-P", "64"}, "the option '--a2c-channel' is required but missing"},
    };
    for (row const& c : rows) {
        SCOPED_TRACE(c.error);
        program_result const result = measure(c.arguments);
        expect_output(result, 1, "", c.error + "\n");
    }
    EXPECT_EQ(open_sessions(), 0u);

    program_result const help = measure(with({"-h"}));
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("COMMAND LINE OPTIONS:\n", 0), 0u);
    // Help needs none of the required options.
    for (std::vector<std::string> const& asked :
         {std::vector<std::string>{"--help"}, {"-h"}, {"-P", "64", "--help"}}) {
        program_result const alone = measure(asked);
        expect_output(alone, 0, help.out, "");
    }
    for (char const* line :
         {"  -c [ --core-binding ] arg             CPU core this process will be bound to.\n",
          "lspci -vv -d 7c3e: | grep NUMA\n", "lscpu | grep NUMA\n",
          "  -C [ --client-interface-id ] arg (=1) The virtual interface to use for the \n"}) {
        EXPECT_NE(help.out.find(line), std::string::npos) << line << help.out;
    }
}

TEST_P(latency, an_interrupted_run_closes_its_sessions_without_a_box) {
    auto const run = start_tool(GetParam().path(), options("64", "10000000"));
    // Measuring once the card holds both sessions.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (open_sessions() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(open_sessions(), 2u) << run->err();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    run->signal(SIGINT);
    EXPECT_EQ(run->wait(), 1);
    EXPECT_EQ(run->out(), "exiting\n");
    EXPECT_EQ(run->err(), "");
    EXPECT_EQ(open_sessions(), 0u);
}

// A failed run leaves the card as it found it, a session left by a killed
// run is taken over (and what the card delivered to it is not taken for the
// next run's packets), and a session whose interface has no address says so.
TEST_P(latency, after_a_failed_or_killed_run_the_same_run_succeeds) {
    program_result const failed = run_with_faults(GetParam().path(), options("64", "10"),
                                                  "qorl_hw_poll_until_equal_to=EIO:1");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "Input/output error\n");
    EXPECT_EQ(open_sessions(), 0u);
    EXPECT_EQ(measure(options("64", "10")).status, 0);

    // Killed while a packet it sent is on its way back: stopped, given the
    // time the card needs to deliver that packet, then killed. The stream is
    // looked at only once the program is dead, as a stopped one may hold its
    // lock. Again until a packet was left there, each time after a short run
    // has taken the killed one's sessions over and closed them: the sessions
    // the next killed run waits for are then its own, not those it is about
    // to take over.
    bool left = false;
    for (int attempt = 0; attempt < 20 && !left; ++attempt) {
        auto const killed = start_tool(GetParam().path(), options("64", "10000000"));
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The count the wait saw: read again, it may be the moment this run
        // takes the killed one's sessions over, between a close and an open.
        std::size_t open = 0;
        while ((open = open_sessions()) < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(open, 2u) << killed->err();
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + 100 * attempt));
        killed->signal(SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        killed->signal(SIGKILL);
        EXPECT_EQ(killed->wait(), 128 + SIGKILL);
        left = qorl_sim_stream_depth(GetParam().stream.c_str()) > 0;
        if (!left) {
            program_result const taken_over = measure(options("64", "10"));
            ASSERT_EQ(taken_over.status, 0) << taken_over.err;
            ASSERT_EQ(open_sessions(), 0u);
        }
    }
    ASSERT_TRUE(left) << "no killed run left a packet on the stream";
    program_result const after_kill = measure(options("64", "10"));
    EXPECT_EQ(after_kill.status, 0) << after_kill.err;
    EXPECT_EQ(open_sessions(), 0u);

    auto unconfigured = options("64", "10");
    unconfigured.insert(unconfigured.end(), {"-S", "3"});
    program_result const refused = measure(unconfigured);
    EXPECT_EQ(refused.status, 1);
    std::string const session = GetParam().name == "udp" ? "The receive session (UDP session 0)"
                                                         : "The server session (TCP session 0)";
    EXPECT_EQ(refused.err, "No route to host\n" + session + " opens on interface 3 of " +
                               (GetParam().name == "udp" ? "UDP" : "TCP") +
                               " stack 0, which has no address or no link: configure the "
                               "interface first\n");
    EXPECT_EQ(open_sessions(), 0u);
}

INSTANTIATE_TEST_SUITE_P(stacks, latency,
                         ::testing::Values(protocol{"udp", &udp_latency_path, "udp_ull",
                                                    "UDP0_CHAN0_DATA", "udp_ull/523", 16},
                                           protocol{"tcp", &tcp_latency_path, "tcp_ull",
                                                    "TCP0_CHAN0_DATA", "tcp_ull/506", 8}),
                         [](::testing::TestParamInfo<protocol> const& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace qorl::net_tools_test
