// Hardware UDP end to end on the simulated card, through the library only:
// datagrams between the ULL and STD stacks with their source in the metadata,
// answers sent back to that source, multicast groups, a full receiving stream,
// and a plain socket of another program on 127.0.0.1.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "qorl/cores_testing/stack_endpoint.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/network.h"
#include "qorl/testing/testing.h"

namespace {

using datagram = qorl::testing::udp_datagram;
using endpoint = qorl::testing::udp_endpoint;
using qorl::testing::configure_interface;
using qorl::testing::has_engine;
using qorl::testing::ip;
using qorl::testing::ip_int;
using qorl::testing::until;

// Both stacks of the default card, each with interface 0 configured.
class udp_pair : public ::testing::Test {
  protected:
    // A fatal failure or a skip in here keeps gtest from running the test body, so the tests use
    // ull_ and std_ without checking them. ok() is asserted before has_engine() because
    // session_core() reads through the stack core, which is null when the endpoint found none.
    void SetUp() override {
        ull_ = std::make_unique<endpoint>("ull");
        std_ = std::make_unique<endpoint>("std");
        ASSERT_TRUE(ull_->ok());
        ASSERT_TRUE(std_->ok());
        if (!has_engine(ull_->session_core()) || !has_engine(std_->session_core())) {
            GTEST_SKIP() << "no UDP engine on this card";
        }
        configure_interface(ull_->stack(), 0, "10.0.2.1", 1);
        configure_interface(std_->stack(), 0, "10.0.3.1", 2);
    }

    // The tests below see 0 for a closed session, 1 for a unicast listen and 2 for a joined group.
    // 99 is none of these, so a read that fills in nothing cannot pass for a real state.
    static uint32_t rx_state(const qorl_udp_rx_session& s) {
        uint32_t state = 99;
        EXPECT_EQ(qorl_udp_rx_session_get_state(&s, &state), 0);
        return state;
    }
    static uint32_t tx_state(const qorl_udp_tx_session& s) {
        uint32_t state = 99;
        EXPECT_EQ(qorl_udp_tx_session_get_state(&s, &state), 0);
        return state;
    }
    // Datagram n of a run on session 0, "datagram N", from address and port.
    static void expect_numbered(const datagram& d, int n, const char* address, uint16_t port) {
        EXPECT_EQ(d.session, 0u);
        EXPECT_EQ(d.source_address, ip_int(address));
        EXPECT_EQ(d.source_port, port);
        EXPECT_EQ(d.payload, "datagram " + std::to_string(n));
    }
    // Returns copies in the order of arrival, so the result stays as it is when later polls add to
    // received.
    static std::vector<datagram> of_session(const endpoint& e, uint32_t session) {
        std::vector<datagram> result;
        for (const auto& d : e.received) {
            if (d.session == session) {
                result.push_back(d);
            }
        }
        return result;
    }

    // Members are destroyed in reverse order, so the simulated card has to be declared before the
    // endpoints that hold handles into it.
    qorl::testing::sim_environment sim_;
    std::unique_ptr<endpoint> ull_;
    std::unique_ptr<endpoint> std_;
};

// Runs a full round trip: ull_ sends from port 6000 to 5000, std_ answers to the source it read
// from the metadata, and the counters of the sessions are compared with what was sent. The closes
// come last because the counters and the echo need open sessions.
TEST_F(udp_pair, a_std_receiver_gets_100_datagrams_from_ull_with_their_source_and_echoes_each) {
    const qorl_udp_rx_session server = std_->rx(0);
    const qorl_udp_session_parameters on_5000{0, 5000};
    ASSERT_EQ(qorl_udp_rx_session_listen(&server, &on_5000), 0);
    EXPECT_EQ(rx_state(server), 1u);

    // The client listens on its own source port for the answers.
    const qorl_udp_tx_session client = ull_->tx(0);
    const qorl_udp_rx_session answers = ull_->rx(0);
    const qorl_udp_session_parameters from_6000{0, 6000};
    const qorl_ipv4_address server_address = ip("10.0.3.1");
    // The transmit and the receive session share port 6000. An answer goes to the source port of
    // the datagram, so it reaches this stack only if a receive session listens on that same port.
    ASSERT_EQ(qorl_udp_tx_session_connect(&client, &server_address, 5000, &from_6000), 0);
    ASSERT_EQ(qorl_udp_rx_session_listen(&answers, &from_6000), 0);
    EXPECT_EQ(tx_state(client), 1u);
    qorl_ipv4_endpoint peer{};
    ASSERT_EQ(qorl_udp_tx_session_getpeername(&client, &peer), 0);
    EXPECT_EQ(qorl_ipv4_address_to_int(&peer.address), ip_int("10.0.3.1"));
    EXPECT_EQ(peer.port, 5000);

    constexpr int count = 100;
    for (int n = 0; n < count; ++n) {
        ASSERT_EQ(ull_->send(0, "datagram " + std::to_string(n)), 0) << n;
    }
    // The wait ends at 100 or more, so a surplus datagram does not run into the timeout. The exact
    // count is asserted afterwards, which also covers the indexing in the loops below.
    ASSERT_TRUE(until({std_.get()}, [&] { return std_->received.size() >= count; }));
    ASSERT_EQ(std_->received.size(), size_t{count});

    // Each answered through a transmit session connected to its source.
    const qorl_udp_tx_session reply = std_->tx(0);
    for (int n = 0; n < count; ++n) {
        // The reference stays valid through the loop body because std_ is not polled there, and
        // received grows only while polling.
        const datagram& d = std_->received[n];
        expect_numbered(d, n, "10.0.2.1", 6000);
        // One connect serves all the answers, since expect_numbered checks that each datagram has
        // the same source. The reply session sends from port 5000, so the client sees its answers
        // come from the port it wrote to.
        if (n == 0) {
            qorl_ipv4_address source{};
            ASSERT_EQ(qorl_ipv4_address_from_int(d.source_address, &source), 0);
            ASSERT_EQ(qorl_udp_tx_session_connect(&reply, &source, d.source_port, &on_5000), 0);
        }
        ASSERT_EQ(std_->send(0, d.payload), 0) << n;
    }
    ASSERT_TRUE(until({ull_.get()}, [&] { return ull_->received.size() >= count; }));
    for (int n = 0; n < count; ++n) {
        expect_numbered(ull_->received[n], n, "10.0.3.1", 5000);
    }

    // The counters count both ways.
    size_t bytes = 0;
    // The byte counters are compared with the payload alone, without headers. Ten payloads of 10
    // characters ("datagram 0" to "datagram 9") and ninety of 11 make 100 + 990 = 1090 bytes.
    for (int n = 0; n < count; ++n) {
        bytes += ("datagram " + std::to_string(n)).size();
    }
    qorl_udp_rx_session_statistics rx{};
    ASSERT_EQ(qorl_udp_rx_session_get_statistics_(&server, &rx, sizeof rx), 0);
    EXPECT_EQ(rx.rx_user_packet_count, uint32_t{count});
    EXPECT_EQ(rx.rx_user_byte_count, bytes);
    EXPECT_EQ(rx.rx_user_drop_count, 0u);
    qorl_udp_tx_session_statistics tx{};
    ASSERT_EQ(qorl_udp_tx_session_get_statistics_(&client, &tx, sizeof tx), 0);
    EXPECT_EQ(tx.tx_user_packet_count, uint32_t{count});
    EXPECT_EQ(tx.tx_user_byte_count, bytes);
    EXPECT_EQ(tx.tx_user_error_count, 0u);
    ASSERT_EQ(qorl_udp_tx_session_get_statistics_(&reply, &tx, sizeof tx), 0);
    EXPECT_EQ(tx.tx_user_packet_count, uint32_t{count});

    // Closed, a session takes nothing more: the datagram is counted as an
    // error of the sender.
    ASSERT_EQ(qorl_udp_rx_session_close(&server), 0);
    EXPECT_EQ(rx_state(server), 0u);
    // send() returns 0 although nobody listens any more: it reports whether the data stream took
    // the message, not what became of the datagram. That is why the outcome is read from the
    // counters.
    ASSERT_EQ(ull_->send(0, "after the close"), 0);
    ASSERT_EQ(qorl_udp_tx_session_close(&client), 0);
    EXPECT_EQ(tx_state(client), 0u);
    ASSERT_EQ(ull_->send(0, "on a closed session"), 0);
    ASSERT_EQ(qorl_udp_tx_session_get_statistics_(&client, &tx, sizeof tx), 0);
    EXPECT_EQ(tx.tx_user_error_count, 1u);
    // There is no event to wait for when nothing should arrive. A fixed number of polls gives a
    // stray datagram the chance to show up before the count is compared again.
    for (int i = 0; i < 50; ++i) {
        std_->poll();
    }
    EXPECT_EQ(std_->received.size(), size_t{count});
}

// The sender sits on std_, which is a member too, so the test also covers delivery back to the
// sending stack. Sessions 1 and 3 differ on purpose: the session number in a datagram then tells
// which listener got it.
TEST_F(udp_pair, a_group_joined_on_two_stacks_delivers_one_copy_to_each) {
    const qorl_ipv4_address group = ip("239.1.1.1");
    const qorl_udp_session_parameters on_7000{0, 7000};
    const qorl_udp_rx_session a = ull_->rx(1);
    const qorl_udp_rx_session b = std_->rx(3);
    ASSERT_EQ(qorl_udp_rx_session_listen_multicast(&a, &group, &on_7000), 0);
    ASSERT_EQ(qorl_udp_rx_session_listen_multicast(&b, &group, &on_7000), 0);
    EXPECT_EQ(rx_state(a), 2u);
    EXPECT_EQ(rx_state(b), 2u);
    // A unicast listener on the same port is no member of the group.
    const qorl_udp_rx_session unicast = std_->rx(4);
    // This listener has the port of the group but did not join it. A copy delivered to session 4
    // would raise the total of std_ to 2 and fail the size check further down.
    ASSERT_EQ(qorl_udp_rx_session_listen(&unicast, &on_7000), 0);

    const qorl_udp_tx_session sender = std_->tx(2);
    const qorl_udp_session_parameters from_7001{0, 7001};
    ASSERT_EQ(qorl_udp_tx_session_connect(&sender, &group, 7000, &from_7001), 0);
    ASSERT_EQ(std_->send(2, "to the group"), 0);
    ASSERT_TRUE(until({ull_.get(), std_.get()},
                      [&] { return !ull_->received.empty() && !std_->received.empty(); }));
    // Polling goes on after both copies have arrived, because a duplicate would come later than
    // the first copy and the wait above would have ended without seeing it.
    for (int i = 0; i < 50; ++i) {
        ull_->poll();
        std_->poll();
    }
    // These sizes are asserted, not just expected, because the checks below index element 0 of the
    // same result.
    ASSERT_EQ(of_session(*ull_, 1).size(), 1u);
    ASSERT_EQ(of_session(*std_, 3).size(), 1u);
    EXPECT_EQ(ull_->received.size(), 1u);
    EXPECT_EQ(std_->received.size(), 1u);
    EXPECT_EQ(of_session(*ull_, 1)[0].payload, "to the group");
    EXPECT_EQ(of_session(*ull_, 1)[0].source_address, ip_int("10.0.3.1"));
    EXPECT_EQ(of_session(*ull_, 1)[0].source_port, 7001);

    // Left, a group reaches only the stack still joined.
    ASSERT_EQ(qorl_udp_rx_session_close(&a), 0);
    ASSERT_EQ(std_->send(2, "again"), 0);
    // The second datagram brings std_ to 2, the earlier one included. Its arrival shows that the
    // card has handled the send, so polling ull_ afterwards is a fair test that nothing went
    // there.
    ASSERT_TRUE(until({std_.get()}, [&] { return std_->received.size() == 2; }));
    for (int i = 0; i < 50; ++i) {
        ull_->poll();
    }
    EXPECT_EQ(ull_->received.size(), 1u);
}

// Fills the stream while nobody reads it, then drains it. A full stream has to show as EAGAIN at
// the sender, with each accepted datagram still delivered and none counted as dropped.
TEST_F(udp_pair, a_full_receiving_stream_pushes_back_and_loses_nothing) {
    const qorl_udp_rx_session server = std_->rx(0);
    const qorl_udp_session_parameters on_5000{0, 5000};
    ASSERT_EQ(qorl_udp_rx_session_listen(&server, &on_5000), 0);
    const qorl_udp_tx_session client = ull_->tx(0);
    const qorl_ipv4_address server_address = ip("10.0.3.1");
    const qorl_udp_session_parameters from_6000{0, 6000};
    ASSERT_EQ(qorl_udp_tx_session_connect(&client, &server_address, 5000, &from_6000), 0);

    // Large payloads keep the loop short: 131 of them make 1,048,000 bytes, just under 1 MiB,
    // before any headers are counted.
    const std::string payload(8000, 'x');
    int sent = 0;
    int error = 0;
    // The stream holds 1 MiB: it fills within a few hundred datagrams.
    while (sent < 1000 && (error = ull_->send(0, payload)) == 0) {
        ++sent;
    }
    // If the loop had stopped at its limit of 1000 sends, error would still be 0 and this check
    // would fail. The lower bound on sent rules out a stream that refuses almost from the start.
    EXPECT_EQ(error, EAGAIN);
    EXPECT_GT(sent, 10);
    ASSERT_TRUE(until({std_.get()}, [&] { return std_->received.size() >= size_t(sent); }));
    // Exactly the accepted number arrives, so the refused send left nothing behind in the stream.
    // After draining, the next send is taken again without reconnecting.
    EXPECT_EQ(std_->received.size(), size_t(sent));
    EXPECT_EQ(ull_->send(0, payload), 0);
    ASSERT_TRUE(until({std_.get()}, [&] { return std_->received.size() == size_t(sent) + 1; }));
    qorl_udp_rx_session_statistics rx{};
    ASSERT_EQ(qorl_udp_rx_session_get_statistics_(&server, &rx, sizeof rx), 0);
    // One more than sent stands for the datagram after the drain. The attempt that ended in EAGAIN
    // is not counted.
    EXPECT_EQ(rx.rx_user_packet_count, uint32_t(sent) + 1);
    EXPECT_EQ(rx.rx_user_drop_count, 0u);
}

// ---- A plain socket of another program on 127.0.0.1 ------------------------

// Real sockets and a second program: a generous bound on a loaded machine.
constexpr int loaded_machine_ms = 30000;

// A Python UDP socket on 127.0.0.1 that answers every datagram to its sender
// with "echo: " in front, started for the test and ended with it.
constexpr const char* python_echo =
    "import socket\n"
    "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
    "s.bind(('127.0.0.1', 0))\n"
    "print(s.getsockname()[1], flush=True)\n"
    "while True:\n"
    "    d, a = s.recvfrom(65536)\n"
    "    s.sendto(b'echo: ' + d, a)\n";

TEST(udp_loopback, datagrams_go_both_ways_with_a_python_socket_on_127_0_0_1) {
    qorl::testing::sim_environment sim;
    qorl::testing::python_peer python(python_echo);
    ASSERT_NE(python.port(), 0) << "python3 did not start";
    for (const char* kind : {"ull", "std"}) {
        SCOPED_TRACE(kind);
        endpoint card(kind);
        ASSERT_TRUE(card.ok());
        if (!has_engine(card.session_core())) {
            // The skip leaves the whole test, not just this round, so a card without the engine on
            // the first kind does not try the second.
            GTEST_SKIP() << "no UDP engine on this card";
        }
        configure_interface(card.stack(), 0, "127.0.0.1", 5);
        // The receive session listens on a generated port, from which the
        // transmit session sends: the answers come back to it.
        const qorl_udp_rx_session answers = card.rx(2);
        const qorl_udp_session_parameters generated{0, 0};
        // The order matters: the port exists only once the listen has generated it, it is then
        // read back, and only after that can the transmit session be connected with it as its
        // source.
        ASSERT_EQ(qorl_udp_rx_session_listen(&answers, &generated), 0);
        uint16_t port = 0;
        ASSERT_EQ(qorl_udp_rx_session_get_source_port(&answers, &port), 0);
        ASSERT_NE(port, 0);
        const qorl_udp_tx_session client = card.tx(2);
        const qorl_udp_session_parameters from_port{0, port};
        const qorl_ipv4_address peer = ip("127.0.0.1");
        ASSERT_EQ(qorl_udp_tx_session_connect(&client, &peer, python.port(), &from_port), 0);
        for (int n = 0; n < 5; ++n) {
            ASSERT_EQ(card.send(2, std::string(kind) + " " + std::to_string(n)), 0);
        }
        // The answers depend on another process being scheduled, so the limit here is 30 seconds
        // instead of the default 10 of until().
        ASSERT_TRUE(until(
            {&card}, [&] { return card.received.size() >= 5; }, loaded_machine_ms));
        ASSERT_EQ(card.received.size(), 5u);
        for (int n = 0; n < 5; ++n) {
            const datagram& d = card.received[n];
            EXPECT_EQ(d.session, 2u);
            EXPECT_EQ(d.source_address, ip_int("127.0.0.1"));
            EXPECT_EQ(d.source_port, python.port());
            // The first answer on the ULL stack, for example, reads "echo: ull 0". The prefix
            // proves that the datagram passed through the Python process and was not looped back
            // by the card.
            EXPECT_EQ(d.payload, "echo: " + std::string(kind) + " " + std::to_string(n));
        }
        EXPECT_EQ(qorl_udp_tx_session_close(&client), 0);
        EXPECT_EQ(qorl_udp_rx_session_close(&answers), 0);
    }
}

}  // namespace
