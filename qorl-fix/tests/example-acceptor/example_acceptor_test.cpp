// qorl-fix-example-acceptor run as a user runs it, on the default card, with
// the FIX engine core's events scripted on FIX0_A2C and its replies read back
// from what reached FIX0_C2A.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "background.h"
#include "fix_stack.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"
#include "records.h"

namespace qorl::fix::testing {
namespace {

using qorl::testing::program_path;
using qorl::testing::run_program;

class example_acceptor : public qorl::testing::sim_test {
  protected:
    void SetUp() override { address_fix_stack(); }

    qorl::testing::program_result run(const std::vector<std::string>& arguments) {
        return run_program(program_path("qorl-fix-example-acceptor"), arguments);
    }
};

binary logon(const std::string& sender, int64_t heart_bt_int) {
    binary message("A");
    message.uint(34, 1).text(49, sender).text(56, "ACC").integer(98, 0).integer(108, heart_bt_int);
    return message;
}

TEST_F(example_acceptor, answers_a_session_and_refuses_a_negative_heartbeat_interval) {
    // All of it waits on the stream for the first poll, after the peers are added.
    ASSERT_TRUE(push(received(1, logon("PEER2", -1))));
    ASSERT_TRUE(push(received(0, logon("PEER1", 0))));
    ASSERT_TRUE(push(fix_event(0, 0, 1)));  // the core sent our Logon answer
    ASSERT_TRUE(push(fix_event(1, 0, 2)));
    ASSERT_TRUE(push(received(0, binary("1").uint(34, 2).text(112, "ABC"))));
    ASSERT_TRUE(push(fix_event(1, 0, 3)));
    ASSERT_TRUE(push(received(0, binary("5").uint(34, 3))));

    // The Logout closes the connection at the next whole second, and its drop
    // comes with the card's closed event: waited for, as a busy machine may
    // take seconds; the run lasts three seconds at least all the same.
    background acceptor(program_path("qorl-fix-example-acceptor"),
                        {"--comp-id", "ACC", "--peer", "PEER1:9000", "--peer", "PEER2:9001"}, {});
    ASSERT_TRUE(acceptor.wait_for("ready: PEER2", 60000)) << acceptor.output();
    const auto ready = std::chrono::steady_clock::now();
    EXPECT_TRUE(acceptor.wait_for("drop 0\n", 60000)) << acceptor.output();
    std::this_thread::sleep_until(ready + std::chrono::seconds(3));
    EXPECT_EQ(acceptor.stop(SIGINT), 0);
    EXPECT_EQ(acceptor.output(),
              "ready: PEER1 on port 9000, FIX session 0\n"
              "ready: PEER2 on port 9001, FIX session 1\n"
              "logon 0 PEER1\n"
              "established 0\n"
              "test_request 0\n"
              "logout 0\n"
              "drop 0\n");
    // HeartBtInt 0: no Heartbeat or TestRequest of our own in three seconds.
    EXPECT_EQ(sent_lines(), (std::vector<std::string>{
                                "1 35=5|34=1|58=HeartBtInt must not be negative",
                                "0 35=A|98=0|108=0",
                                "0 35=0|112=ABC",
                                "0 35=5",
                            }));
}

TEST_F(example_acceptor, set_up_failures_are_one_line_and_status_1) {
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } rows[] = {
        {{"--peer", "PEER1:9000"}, "--comp-id is required\n"},
        {{"--comp-id", "ACC"}, "At least one --peer is required\n"},
        {{"--comp-id", "ACC", "--peer", "PEER1:0"}, "Expected a port from 1 to 65535, got '0'\n"},
        {{"--comp-id", "ACC", "--peer", "PEER1"}, "Expected COMPID:PORT, got 'PEER1'\n"},
        {{"--accelerator", "7", "--comp-id", "ACC", "--peer", "P:1"},
         "Can't find accelerator '7'\n"},
        {{"--comp-id", "ACC", "--peer", std::string(256, 'P') + ":9000"},
         "Peer CompID longer than 255 characters"},
        {{"--comp-id", "ACC", "--peer", "P:9000", "--peer", "P:9001"},
         "Peer CompID 'P' is taken already, by FIX session 0\n"},
        {{"--comp-id", "ACC", "--peer", "P:9000", "--logon-timeout", "0"},
         "--logon-timeout takes a number of seconds above 0\n"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> arguments = row.arguments;
        arguments.insert(arguments.end(), {"--seconds", "1"});  // bounded, should one start
        const auto result = run(arguments);
        EXPECT_EQ(result.status, 1) << row.error;
        EXPECT_NE(result.err.find(row.error), std::string::npos) << result.err;
        EXPECT_EQ(result.out.find("ready: P on port 9001"), std::string::npos) << result.out;
    }
}

// A CompID goes into a tag=value field of every message, so a control byte
// in it would add fields of the user's choosing; a port is digits. Each is
// refused before the card is touched: nothing listens, nothing is written
// to the FIX engine, nothing is sent.
TEST_F(example_acceptor, bad_comp_ids_and_ports_are_refused_naming_the_option) {
    const std::string injected =
        "ACC\x01"
        "999=INJ";
    const struct {
        std::string comp_id;
        std::string peer;
        std::string error;
    } rows[] = {
        {injected, "P:9000",
         "--comp-id: Expected a CompID without control characters, got 'ACC\\x01999=INJ'"},
        {"", "P:9000", "--comp-id: Expected a CompID, got ''"},
        {"AC\tC", "P:9000",
         "--comp-id: Expected a CompID without control characters, got 'AC\\x09C'"},
        {"ACC\r\n", "P:9000",
         "--comp-id: Expected a CompID without control characters, got 'ACC\\x0d\\x0a'"},
        {"ACC\x7f", "P:9000",
         "--comp-id: Expected a CompID without control characters, got 'ACC\\x7f'"},
        {"ACC", injected + ":9000",
         "--peer: Expected a CompID without control characters, got 'ACC\\x01999=INJ'"},
        {"ACC", "P\x1b[2J:9000",
         "--peer: Expected a CompID without control characters, got 'P\\x1b[2J'"},
        {"ACC", ":9000", "--peer: Expected COMPID:PORT, got ':9000'"},
        {"ACC", "P:+9914", "--peer: Expected a port from 1 to 65535, got '+9914'"},
        {"ACC", "P: 9914", "--peer: Expected a port from 1 to 65535, got ' 9914'"},
        {"ACC", "P:-1", "--peer: Expected a port from 1 to 65535, got '-1'"},
        {"ACC", "P:12a", "--peer: Expected a port from 1 to 65535, got '12a'"},
        {"ACC", "P:9914\x01", "--peer: Expected a port from 1 to 65535, got '9914\\x01'"},
        {"ACC", "P:", "--peer: Expected a port from 1 to 65535, got ''"},
        {"ACC", "P:65536", "--peer: Expected a port from 1 to 65535, got '65536'"},
        {"ACC", "P:99999", "--peer: Expected a port from 1 to 65535, got '99999'"},
        {"ACC", "P:18446744073709551617",
         "--peer: Expected a port from 1 to 65535, got '18446744073709551617'"},
        // Not CompID "P:29890" on port 1.
        {"ACC", "P:29890:1", "--peer: Expected COMPID:PORT, got 'P:29890:1'"},
        // The core holds 511 characters of ours.
        {std::string(512, 'A'), "P:9000",
         "--comp-id: Expected a CompID of at most 511 characters, got 512"},
    };
    for (const auto& row : rows) {
        const auto result = run({"--comp-id", row.comp_id, "--peer", "GOOD:9001", "--peer",
                                 row.peer, "--seconds", "1"});
        EXPECT_EQ(result.status, 1) << row.error;
        EXPECT_EQ(result.err, row.error + "\n");
        EXPECT_EQ(result.out, "") << row.error;
    }
    const std::string dump = qorl::testing::control("fix0", "fix-dump");
    EXPECT_NE(dump.find("comp_id ''"), std::string::npos) << dump;
    EXPECT_EQ(qorl::testing::control("fix0_tcp", "sessions"), "overflow 0 malformed 0\n");
    EXPECT_EQ(sent_lines(), std::vector<std::string>{});
}

// A socket of this process listening on 127.0.0.1, on a port of its own.
class held_port {
  public:
    held_port() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(fd_, 1) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "no socket: " << std::strerror(errno);
        }
        port_ = ntohs(address.sin_port);
    }
    ~held_port() { close(); }
    held_port(const held_port&) = delete;
    held_port& operator=(const held_port&) = delete;
    // Takes the port again, once whoever held it meanwhile has let it go.
    bool take(std::chrono::seconds patience) {
        const auto give_up = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < give_up) {
            fd_ = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port_);
            if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                listen(fd_, 1) == 0) {
                return true;
            }
            close();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    std::string port() const { return std::to_string(port_); }

  private:
    int fd_;
    uint16_t port_ = 0;
};

// The FIX stack's interface on the host's loopback network, where another
// program can hold the port the acceptor would listen on.
TEST_F(example_acceptor, a_port_held_by_another_program_is_an_error_at_start) {
    const auto set = run_program(
        program_path("qorl-net-hw-config"),
        {"-t", "tcp_std", "-s", "1", "interface", "ip", "set", "0", "address", "127.0.0.1/8"});
    ASSERT_EQ(set.status, 0) << set.err;
    held_port held;
    const std::string refusal = "Cannot listen on port " + held.port() +
                                " for peer P: No route to host; another program may hold the "
                                "port\n";
    const std::vector<std::string> arguments{"--comp-id",        "ACC",       "--peer",
                                             "P:" + held.port(), "--seconds", "1"};
    // On a fresh card, and on a card whose session still listens from an
    // earlier run (the card's own socket for it gone with its process).
    const auto fresh = run(arguments);
    expect_output(fresh, 1, "", refusal);

    held.close();
    const auto earlier = run(arguments);
    EXPECT_EQ(earlier.status, 0) << earlier.err;
    EXPECT_EQ(earlier.out, "ready: P on port " + held.port() + ", FIX session 0\n");
    ASSERT_TRUE(held.take(std::chrono::seconds(30)));
    const auto used = run(arguments);
    expect_output(used, 1, "", refusal);
}

// A listen the card refuses on an interface with its MAC and address is
// never put down to a missing address, not even when the interface cannot be
// read back to tell.
TEST_F(example_acceptor, a_refused_listen_names_the_interface_only_as_the_card_shows_it) {
    const std::string refused = "Cannot listen on port 9000 for peer P: No route to host";
    const qorl_hw_register_description mac{0x010, 0, 48};
    const struct {
        const char* name;
        bool unreadable;
        std::string err;
    } rows[] = {
        {"read back", false, refused + "; another program may hold the port\n"},
        {"unreadable", true, refused + "\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        qorl::testing::control_ok("fix0_tcp", "open-refuse 1");
        if (row.unreadable) {
            qorl::testing::add_fault("fix0_tcp", QORL_SIM_FAULT_READ, mac, EIO);
        }
        const auto r = run({"--comp-id", "ACC", "--peer", "P:9000", "--seconds", "0"});
        qorl::testing::clear_faults("fix0_tcp");
        expect_output(r, 1, "", row.err);
    }
}

// A run that ends once it has reset the session an earlier run left
// listening leaves that reset's closed event on the stream: the runs after
// it take the event for theirs, and must not listen a second time.
TEST_F(example_acceptor, a_closed_event_left_by_a_failed_run_is_not_taken_for_ours) {
    const std::vector<std::string> arguments{"--comp-id", "ACC",       "--peer",
                                             "P:9000",    "--seconds", "0"};
    const std::string ready = "ready: P on port 9000, FIX session 0\n";
    const auto first = run(arguments);
    ASSERT_EQ(first.status, 0) << first.err;
    // The FIX session's reset, after the TCP session's.
    const auto failed = run_program(program_path("qorl-fix-example-acceptor"), arguments,
                                    {{"QORL_SIM_API_FAULTS", "qorl_hw_poll_until_equal_to=EIO"}});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "Input/output error\n");
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("run " + std::to_string(k) + " after the failed one");
        const auto next = run(arguments);
        expect_output(next, 0, ready, "");
    }
}

const std::map<std::string, std::string> failing_events{
    {"QORL_SIM_API_FAULTS", "qorl_hw_a2c_stream_poll_once=EIO"}};
const char* const failed_poll = "Failed to poll the FIX engine's events: Input/output error\n";

// The stream of the FIX engine's events failing while the acceptor waits for
// a session it found open to listen again: named, and the start ends.
TEST_F(example_acceptor, a_failing_event_stream_ends_the_wait_naming_it) {
    const std::vector<std::string> arguments{"--comp-id", "ACC",       "--peer",
                                             "P:9000",    "--seconds", "0"};
    const auto first = run(arguments);
    ASSERT_EQ(first.status, 0) << first.err;
    // Its session still listens: the next run resets it and waits.
    const auto waiting =
        run_program(program_path("qorl-fix-example-acceptor"), arguments, failing_events);
    expect_output(waiting, 1, "", failed_poll);
}

// The same once it runs: told once, not once a poll.
TEST_F(example_acceptor, a_failing_event_stream_is_told_once_while_running) {
    const auto running =
        run_program(program_path("qorl-fix-example-acceptor"),
                    {"--comp-id", "ACC", "--peer", "P:9000", "--seconds", "1"}, failing_events);
    expect_output(running, 0, "ready: P on port 9000, FIX session 0\n", failed_poll);
}

TEST(example_acceptor_card, an_interface_without_address_is_named) {
    qorl::testing::sim_environment card;
    const auto result = run_program(program_path("qorl-fix-example-acceptor"),
                                    {"--comp-id", "ACC", "--peer", "P:9000", "--seconds", "1"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Cannot listen on port 9000 for peer P: No route to host; interface 0 of the FIX "
              "stack has no address or no link: configure it first\n");
}

}  // namespace
}  // namespace qorl::fix::testing
