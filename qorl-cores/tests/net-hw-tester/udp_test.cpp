// UDP runs of the built tester on the simulated card: a client and server
// pair in one run, runs that talk to each other (rx and tx, loopback),
// multicast members of two stacks, the end of a run, and runs between the
// card's two stacks over 127.0.0.0/8.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "qorl/testing/network.h"
#include "tester.h"

namespace qorl::tester_test {
namespace {

// The default card's UDP stacks on 10.1.0.0/16.
class udp_runs : public tester {
  protected:
    void SetUp() override { configure_both_stacks("udp", "10.1"); }
};

TEST_F(udp_runs, a_client_and_a_server_of_one_run) {
    // The server answers the client's source port once it has heard from it.
    program_result const result =
        run({"-p", "udp"},
            "--type server --endpoint 5000 --size 256KiB --verify all --interface-id 0 "
            "--shutdown-policy receive_complete\n"
            "--type client --endpoint 10.1.0.1:5000 --size 256KiB --verify all --interface-id 1\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // What the sessions print while they open comes before "Started.".
    auto const lines = lines_of(result.out);
    ASSERT_GE(lines.size(), 5u) << result.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              (std::vector<std::string>{"Starting..", "session 0 rx configured",
                                        "session 16 rx configured", "session 16 tx configured",
                                        "Started."}));
    for (char const* line : {"session 0 rx closed", "session 0 tx closed", "session 16 rx closed",
                             "session 16 tx closed"}) {
        EXPECT_TRUE(has_line(result.out, line)) << line << " in\n" << result.out;
    }
}

TEST_F(udp_runs, a_byte_damaged_on_the_card_fails_the_run_naming_its_session) {
    struct {
        char const* fault;
        char const* verify;
    } const cases[] = {{"corrupt-byte", "all"}, {"drop-byte", "first"}, {"swap-bytes", "first"}};
    for (auto const& c : cases) {
        fresh_card();
        configure_interface("udp_ull", 0, 0, "10.1.0.1/24", 1);
        configure_interface("udp_ull", 0, 1, "10.1.0.2/24", 2);
        // The datagrams that the server (slot 0) receives.
        EXPECT_EQ(control("udp_ull/523", {c.fault, "0"}), "ok\n");
        program_result const result =
            run({"-p", "udp"}, std::string("--type server --endpoint 5000 --size 64KiB --verify ") +
                                   c.verify +
                                   " --interface-id 0 --shutdown-policy receive_complete\n"
                                   "--type client --endpoint 10.1.0.1:5000 --size 64KiB "
                                   "--interface-id 1\n");
        EXPECT_EQ(result.status, 1) << c.fault << "\n" << result.out;
        EXPECT_EQ(result.err, "Failed because Corrupted data session 0.\n") << c.fault;
    }
}

TEST_F(udp_runs, a_receiving_run_and_a_sending_run) {
    auto server = start({"-p", "udp", "-s", "1", "-M", "rx"},
                        "--type server --endpoint 6000 --size 256KiB --verify all "
                        "--shutdown-policy receive_complete\n");
    ASSERT_TRUE(server->wait_for_output("Started.\n")) << server->err();
    program_result const client =
        run({"-p", "udp", "-M", "tx"}, "--type client --endpoint 10.1.1.1:6000 --size 256KiB\n");
    EXPECT_EQ(client.status, 0) << client.err;
    EXPECT_TRUE(has_line(client.out, "session 0 tx closed")) << client.out;
    EXPECT_EQ(server->wait(), 0) << server->err();
    EXPECT_TRUE(has_line(server->out(), "session 0 rx closed")) << server->out();
}

TEST_F(udp_runs, a_loopback_run_answers_from_its_listening_port) {
    auto echo = start({"-p", "udp", "-s", "1", "-M", "loopback"},
                      "--type server --endpoint 7000 --size 128KiB\n");
    ASSERT_TRUE(echo->wait_for_output("Started.\n")) << echo->err();
    program_result const client =
        run({"-p", "udp"},
            "--type client --endpoint 10.1.1.1:7000 --size 128KiB --verify all "
            "--shutdown-policy receive_complete\n");
    EXPECT_EQ(client.status, 0) << client.err;
    EXPECT_TRUE(has_line(client.out, "session 0 rx closed")) << client.out;
    EXPECT_EQ(echo->wait(), 0) << echo->err();
    EXPECT_TRUE(has_line(echo->out(), "session 0 tx closed")) << echo->out();
}

TEST_F(udp_runs, multicast_members_of_two_stacks_each_receive_the_whole_stream) {
    std::string const member =
        "--type multicast --endpoint 239.1.2.3:6100 --size 128KiB --verify all "
        "--shutdown-policy receive_complete";
    auto on_std = start({"-p", "udp", "-s", "1", "-M", "rx"}, member + "\n");
    ASSERT_TRUE(on_std->wait_for_output("Started.\n")) << on_std->err();
    // A member of the ULL stack in the sender's own run; it answers the
    // sender, which has closed by then.
    program_result const sender =
        run({"-p", "udp"}, member + " --interface-id 0\n" +
                               "--type client --endpoint 239.1.2.3:6100 --size 128KiB "
                               "--interface-id 1\n");
    EXPECT_EQ(sender.status, 0) << sender.err;
    EXPECT_TRUE(has_line(sender.out, "session 0 rx closed")) << sender.out;
    EXPECT_TRUE(has_line(sender.out, "session 16 tx closed")) << sender.out;
    EXPECT_EQ(on_std->wait(std::chrono::seconds(60)), 0) << on_std->err();
    EXPECT_TRUE(has_line(on_std->out(), "session 0 rx closed")) << on_std->out();
}

TEST_F(udp_runs, a_run_without_sessions_lasts_until_a_signal) {
    auto idle = start({"-p", "udp"}, "");
    ASSERT_TRUE(idle->wait_for_output("Started.\n")) << idle->err();
    idle->signal(SIGTERM);
    EXPECT_EQ(idle->wait(), 0) << idle->err();
    EXPECT_EQ(idle->out(), "Starting..\nStarted.\n");
}

TEST_F(udp_runs, a_signal_closes_the_sessions_of_the_run) {
    // A server without a peer and a client sending to nobody: neither ends
    // by itself.
    auto run = start({"-p", "udp"},
                     "--type server --endpoint 5000 --size 1KiB\n"
                     "--type client --endpoint 10.9.9.9:5000 --size 1MiB --tx-bandwidth 10kB\n");
    ASSERT_TRUE(run->wait_for_output("Started.\n")) << run->err();
    EXPECT_NE(control("udp_ull/523", {"sessions"}), "malformed 0 sockets 0\n");
    run->signal(SIGINT);
    EXPECT_EQ(run->wait(), 0) << run->err();
    EXPECT_EQ(control("udp_ull/523", {"sessions"}), "malformed 0 sockets 0\n");
}

TEST_F(udp_runs, a_signal_ends_a_sending_run_whose_sender_sleeps) {
    // Its bytes sent, the client waits for its peer; in tx mode no other
    // task runs to wake the sender: only its own look at the exit flag ends
    // the run.
    auto run = start({"-p", "udp", "-M", "tx"},
                     "--type client --endpoint 10.9.9.9:5000 --size 1KiB "
                     "--shutdown-policy wait_for_peer\n");
    ASSERT_TRUE(run->wait_for_output("Started.\n")) << run->err();
    // Long enough for the sender to have gone to sleep, as it has by the
    // time a user's signal comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    run->signal(SIGINT);
    EXPECT_EQ(run->wait(std::chrono::seconds(60)), 0) << run->err();
    EXPECT_EQ(run->err(), "");
    EXPECT_EQ(control("udp_ull/523", {"sessions"}), "malformed 0 sockets 0\n");
}

// A slot left open by a run whose program was killed is taken over by the
// same run again; a session whose interface has no address says so.
TEST_F(udp_runs, a_killed_run_leaves_nothing_in_the_way_and_a_refusal_says_why) {
    std::string const lone = "--type server --endpoint 5000 --size 1KiB\n";
    auto killed = start({"-p", "udp"}, lone);
    ASSERT_TRUE(killed->wait_for_output("Started.\n")) << killed->err();
    killed->signal(SIGKILL);
    EXPECT_EQ(killed->wait(), 128 + SIGKILL);
    EXPECT_NE(control("udp_ull/523", {"sessions"}), "malformed 0 sockets 0\n");
    auto again = start({"-p", "udp"}, lone);
    ASSERT_TRUE(again->wait_for_output("Started.\n")) << again->err();
    again->signal(SIGINT);
    EXPECT_EQ(again->wait(), 0) << again->err();
    EXPECT_EQ(control("udp_ull/523", {"sessions"}), "malformed 0 sockets 0\n");

    program_result const refused =
        run({"-p", "udp"}, "--type server --endpoint 5000 --size 1KiB --interface-id 3\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "Failed because No route to host.\nSession 0 (line 1 of the session file) opens on "
              "interface 3 of UDP stack 0, which has no address or no link: configure the "
              "interface first.\n");
}

// A run on one stack of the card sending to a run on the other, both on
// 127.0.0.0/8: every datagram crosses the kernel to the card's own socket
// of the receiving session, and the card's wire loses none of them at the
// tester's default rate, however far its reader lags.
struct own_wire_case {
    const char* name;
    int server_stack;  // the tester's stack numbers: 0 the ULL, 1 the STD
    const char* server_address;
    const char* size;
};

void PrintTo(own_wire_case const& c, std::ostream* out) {
    *out << c.name;
}

class udp_own_wire : public tester, public ::testing::WithParamInterface<own_wire_case> {
  protected:
    void SetUp() override {
        configure_interface("udp_ull", 0, 0, "127.0.24.2/8", 1);
        configure_interface("udp_std", 0, 0, "127.0.24.1/8", 2);
    }
    // The card process never sits on a datagram (bench/machine_load.sh
    // loads a machine as a shared one is, where it did).
    qorl::testing::stall_watch watch_;
};

TEST_P(udp_own_wire, a_run_gets_every_byte_that_a_run_on_the_other_stack_sends) {
    own_wire_case const& c = GetParam();
    std::string const port = std::to_string(qorl::testing::free_loopback_port(SOCK_DGRAM));
    std::string const size = c.size;
    auto server = start({"-p", "udp", "-s", std::to_string(c.server_stack), "-M", "rx"},
                        "--type server --endpoint " + port + " --size " + size +
                            " --verify all --shutdown-policy receive_complete\n");
    ASSERT_TRUE(server->wait_for_output("Started.\n")) << server->err();
    program_result const client =
        run({"-p", "udp", "-s", std::to_string(1 - c.server_stack), "-M", "tx"},
            "--type client --endpoint " + std::string(c.server_address) + ":" + port + " --size " +
                size + "\n");
    EXPECT_EQ(client.status, 0) << client.err;
    EXPECT_TRUE(has_line(client.out, "session 0 tx closed")) << client.out;
    EXPECT_EQ(server->wait(), 0) << server->err();
    EXPECT_EQ(server->err(), "");
    EXPECT_TRUE(has_line(server->out(), "session 0 rx closed")) << server->out();
}

INSTANTIATE_TEST_SUITE_P(
    directions, udp_own_wire,
    ::testing::Values(own_wire_case{"ull_to_std_1MiB", 1, "127.0.24.1", "1MiB"},
                      own_wire_case{"ull_to_std_10MiB", 1, "127.0.24.1", "10MiB"},
                      own_wire_case{"std_to_ull_1MiB", 0, "127.0.24.2", "1MiB"},
                      own_wire_case{"std_to_ull_10MiB", 0, "127.0.24.2", "10MiB"}),
    [](auto const& info) { return std::string(info.param.name); });

// Both ways at once: a loopback run answers from its listening port, so the
// peer's datagrams and the answers share both ports, and every answer comes
// back in order.
class udp_own_echo : public udp_own_wire {};

TEST_P(udp_own_echo, a_run_gets_back_every_byte_from_a_loopback_run_on_the_other_stack) {
    own_wire_case const& c = GetParam();
    std::string const port = std::to_string(qorl::testing::free_loopback_port(SOCK_DGRAM));
    std::string const size = c.size;
    auto echo = start({"-p", "udp", "-s", std::to_string(c.server_stack), "-M", "loopback"},
                      "--type server --endpoint " + port + " --size " + size + "\n");
    ASSERT_TRUE(echo->wait_for_output("Started.\n")) << echo->err();
    // In the background: a client that misses an answer waits for it, until
    // the bound.
    auto client =
        start({"-p", "udp", "-s", std::to_string(1 - c.server_stack)},
              "--type client --endpoint " + std::string(c.server_address) + ":" + port +
                  " --size " + size + " --verify all --shutdown-policy receive_complete\n");
    EXPECT_EQ(client->wait(), 0) << client->err();
    EXPECT_EQ(client->err(), "");
    EXPECT_TRUE(has_line(client->out(), "session 0 rx closed")) << client->out();
    EXPECT_EQ(echo->wait(), 0) << echo->err();
    EXPECT_TRUE(has_line(echo->out(), "session 0 tx closed")) << echo->out();
}

INSTANTIATE_TEST_SUITE_P(
    directions, udp_own_echo,
    ::testing::Values(own_wire_case{"ull_to_std_10MiB", 1, "127.0.24.1", "10MiB"},
                      own_wire_case{"std_to_ull_10MiB", 0, "127.0.24.2", "10MiB"}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qorl::tester_test
