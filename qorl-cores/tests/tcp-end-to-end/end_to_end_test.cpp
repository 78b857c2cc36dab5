// Hardware TCP end to end on the simulated card, through the library alone:
// sessions opened and closed with the session functions, watched by the
// session monitor and the event channel, payload framed by the TCP sink and
// receive layer, across stacks, processes and the host's loopback network.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "qorl/cores_c/tcp_session_monitor.h"
#include "qorl/cores_testing/stack_endpoint.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/board.h"
#include "qorl/testing/network.h"
#include "qorl/testing/testing.h"

namespace {

using endpoint = qorl::testing::tcp_endpoint;
using endpoints = std::vector<qorl::testing::stack_endpoint*>;
using qorl::testing::configure_interface;
using qorl::testing::has_engine;
using qorl::testing::ip;
using qorl::testing::ip_int;
using qorl::testing::until;

// Session indexes. When both sides share one endpoint, as in the ull pair, these two numbers are
// what keeps the listener's states, credit and bytes apart from the connector's, so they must
// differ.
constexpr uint16_t listener = 3;
constexpr uint16_t connector = 17;
// The listener's port. The test of a connect where nothing listens uses port + 1, so no listener
// may be put on 5001.
constexpr uint16_t port = 5000;
// The server address belongs to interface 0 and the client address to interface 1. SetUp
// configures them so, and the interface passed to on_interface has to match.
constexpr const char* server_address = "10.0.0.1";
constexpr const char* client_address = "10.0.1.2";

// Gives test bytes whose order can be checked. i * 7 alone repeats every 256 bytes; the i / 251
// term breaks that, so byte 0 is 0 but byte 256 is 1793 mod 256 = 1. Swapped or missing chunks of
// a transfer therefore show up in a plain comparison. The whole sequence repeats only after 251 *
// 256 = 64256 bytes.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    return bytes;
}

// The other fields stay zero. For a listener the source port is the port it listens on; for a
// connector it is the local port that the peer sees.
qorl_tcp_session_parameters on_interface(uint16_t interface, uint16_t source_port) {
    qorl_tcp_session_parameters parameters{};
    parameters.interface_id = interface;
    parameters.source_port = source_port;
    return parameters;
}

// Sends bytes of a session within the credit its events give, polling while
// it waits: false when the credit does not come in time.
bool send_within_credit(endpoint& from, const endpoints& everyone, uint32_t session,
                        const std::vector<uint8_t>& bytes, int64_t& credit) {
    size_t sent = 0;
    // One deadline for the whole transfer, not for each chunk.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t mtu_chunk = 8000;
    while (sent < bytes.size()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Everyone is polled, not only the sender: its own poll brings in credit events, and the
        // receiver's takes the bytes off its stream while the transfer still runs.
        for (qorl::testing::stack_endpoint* e : everyone) {
            e->poll();
        }
        // A credit event replaces the local count rather than adding to it. It is marked -1 once
        // taken, because the sends below lower only the local count: after an event of 65536,
        // eight chunks of 8000 leave 1536, and reading the same event again would wrongly restore
        // 65536.
        auto latest = from.credit.find(session);
        if (latest != from.credit.end() && latest->second >= 0) {
            credit = latest->second;
            latest->second = -1;  // taken
        }
        // The last chunk is the remainder: 1 MiB is 131 chunks of 8000 and one of 576. A chunk is
        // never cut down to fit a smaller credit; the loop polls on until the credit covers it
        // whole.
        const size_t chunk = std::min(mtu_chunk, bytes.size() - sent);
        if (credit >= static_cast<int64_t>(chunk)) {
            const int result = from.send(session, bytes.data() + sent, chunk);
            // On EAGAIN neither count moves, so the next round tries the same bytes again. Other
            // errors end the transfer at once.
            if (result == 0) {
                sent += chunk;
                credit -= static_cast<int64_t>(chunk);
            } else if (result != EAGAIN) {
                ADD_FAILURE() << "send: " << std::strerror(result);
                return false;
            }
        }
    }
    return true;
}

// A server stack kind and a client stack kind.
class tcp_end_to_end_test : public ::testing::TestWithParam<std::pair<const char*, const char*>> {
  protected:
    // Probes both stacks and sets up their interfaces before each test. A failed ASSERT or a skip
    // in here keeps the test body from running.
    void SetUp() override {
        {
            // These two endpoints live only in this inner scope, so they are gone before the test
            // opens its own. Were they still open, streams of the same stack would have two
            // readers.
            endpoint server(GetParam().first);
            ASSERT_TRUE(server.ok());
            if (!has_engine(server.session_core())) {
                GTEST_SKIP() << "no TCP engine behind the " << GetParam().first
                             << " stack on this card";
            }
            endpoint client(GetParam().second);
            ASSERT_TRUE(client.ok());
            configure_interface(server.stack(), 0, server_address, 1);
            configure_interface(client.stack(), 1, client_address, 2);
        }
    }
    // Kept apart from open_both so that the two-process test can open the server side without a
    // client in this process. EXPECT is used because ASSERT cannot return from a function that has
    // a value.
    std::unique_ptr<endpoint> open_server() {
        auto e = std::make_unique<endpoint>(GetParam().first);
        EXPECT_TRUE(e->ok());
        return e;
    }
    // Both sides in this process; on one stack they are one endpoint, since
    // two readers of one stream would share its messages.
    void open_both() {
        server_ = open_server();
        // One side is turned into a std::string because comparing two const char* would compare
        // addresses, not text.
        if (std::string(GetParam().first) == GetParam().second) {
            client_ = server_.get();
        } else {
            own_client_ = std::make_unique<endpoint>(GetParam().second);
            EXPECT_TRUE(own_client_->ok());
            client_ = own_client_.get();
        }
    }
    // Names a shared endpoint only once, so that it is not polled twice a round. It needs
    // open_both first: before that both pointers are null and the list would hold a null endpoint.
    endpoints both() const {
        if (client_ == server_.get()) {
            return {client_};
        }
        return {server_.get(), client_};
    }
    // A listener and a connector, both established.
    void connect_pair(endpoint& server, endpoint& client) {
        // The listen has to come before the connect, since a connect to a port without a listener
        // ends in a reset.
        const auto listening = on_interface(0, port);
        const qorl_tcp_session l = server.session(listener);
        ASSERT_EQ(qorl_tcp_session_listen(&l, &listening), 0);
        const auto connecting = on_interface(1, 40000);
        const qorl_tcp_session c = client.session(connector);
        const qorl_ipv4_address peer = ip(server_address);
        ASSERT_EQ(qorl_tcp_session_connect(&c, &peer, port, &connecting), 0);
        // Looks at the latest event of each session, 2 being established, and not at the whole
        // history: in the fault test the connector already has earlier attempts behind it. The
        // empty checks guard back().
        ASSERT_TRUE(until(both(), [&] {
            return !server.states_of(listener).empty() && server.states_of(listener).back() == 2 &&
                   !client.states_of(connector).empty() && client.states_of(connector).back() == 2;
        }));
    }

    // Sessions of 64 KiB, whose buffers and rings the tests fill.
    qorl::testing::sim_environment sim_{qorl::testing::default_board_with_small_tcp_buffers()};
    // The endpoints are declared after sim_, so they are destroyed before it, while the simulated
    // card they use still exists.
    std::unique_ptr<endpoint> server_;
    std::unique_ptr<endpoint> own_client_;
    // Not owned: points to own_client_, or to server_ when both sides are one endpoint.
    endpoint* client_ = nullptr;
};

// The server's stack comes first in each pair, the client's second.
INSTANTIATE_TEST_SUITE_P(stacks, tcp_end_to_end_test,
                         ::testing::Values(std::make_pair("std", "ull"),
                                           std::make_pair("ull", "ull")),
                         [](const auto& info) {
                             // Gives names such as std_from_ull. gtest accepts only letters,
                             // digits and underscores here.
                             return std::string(info.param.first) + "_from_" + info.param.second;
                         });

// The connecting process: exit status 0 when every step went as it should.
// It connects once a byte comes on `go` and closes once one comes on
// `may_close`, so that the listener's monitor has read each state before the
// session leaves it.
int run_client(const char* kind, int go, int may_close) {
    // Each failing step returns a number of its own, from 10 up. The parent gets nothing but this
    // exit status, since failures that gtest records in the child do not count in the parent's
    // process.
    char byte = 0;
    // Blocks until the parent writes. If the parent closes its end instead, read returns 0 and the
    // child ends rather than waiting forever.
    if (read(go, &byte, 1) != 1) {
        return 10;
    }
    endpoint client(kind);
    if (!client.ok()) {
        return 11;
    }
    // This side only sends. With both processes on the ull stack, reading here would take messages
    // away from the listener's process.
    client.read_data = false;
    const auto connecting = on_interface(1, 40000);
    const qorl_tcp_session c = client.session(connector);
    const qorl_ipv4_address peer = ip(server_address);
    if (qorl_tcp_session_connect(&c, &peer, port, &connecting) != 0) {
        std::fprintf(stderr, "connect: %s\n", std::strerror(errno));
        return 12;
    }
    if (!until({&client}, [&] { return client.in_state(connector, 2); })) {
        return 13;
    }
    // Starting from zero makes the first send wait for a credit event.
    int64_t credit = 0;
    if (!send_within_credit(client, {&client}, connector, pattern(1 << 20), credit)) {
        return 14;
    }
    // Every byte delivered: the whole credit is back.
    if (!until(
            {&client}, [&] { return client.credit[connector] == 65536; }, 30000)) {
        // 65536 is the full 64 KiB of the session. send_within_credit leaves -1 in the map for an
        // event it has taken, so only an event that came after that one can satisfy this wait.
        return 15;
    }
    // The byte may have been written long before, during the transfer; the pipe holds it until
    // this read.
    if (read(may_close, &byte, 1) != 1) {
        return 19;
    }
    if (qorl_tcp_session_close(&c) != 0) {
        return 16;
    }
    // Closed is reached only after the listener has closed as well, which the parent does once it
    // has seen closing and holds every byte.
    if (!until({&client}, [&] { return client.in_state(connector, 0); })) {
        return 17;
    }
    // Looks through the whole history for 3, closing, because by now the latest state is closed.
    const auto seen = client.states_of(connector);
    if (std::find(seen.begin(), seen.end(), 3u) == seen.end()) {
        return 18;  // never closing
    }
    return 0;
}

// The monitor reads states one by one, so it sees a state only if the
// session stays in it until the next poll: the test holds the connector back
// until the monitor has reported the listener opening, and its close until it
// has reported it established; the listener leaves closing only when this
// side closes it.
TEST_P(tcp_end_to_end_test, a_monitored_listener_meets_a_connector_of_another_process) {
    // In each pair [0] is the read end, kept by the child, and [1] the write end, kept by the
    // parent.
    int go[2];
    int may_close[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(may_close), 0);
    qorl_sim_reload();
    // Forked before this process opens its server, so the child inherits no open endpoint and
    // makes its own in run_client.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child drops its copies of the write ends. While it held them, its reads could never
        // see the end of the pipe after the parent closed.
        close(go[1]);
        close(may_close[1]);
        // _exit leaves without running gtest's remaining tests or the parent's exit handlers in
        // the child.
        _exit(run_client(GetParam().second, go[0], may_close[0]));
    }
    close(go[0]);
    close(may_close[0]);

    auto server = open_server();
    // This side learns states from the monitor; the other process reads the
    // events.
    server->read_events = false;
    qorl_tcp_session_monitor* monitor = qorl_tcp_session_monitor_create(server->tcp());
    ASSERT_NE(monitor, nullptr);
    const qorl_tcp_session l = server->session(listener);
    // Added before the listen, so that opening is the first state the monitor has to report.
    ASSERT_EQ(qorl_tcp_session_monitor_add_session(monitor, &l), 0);
    const auto listening = on_interface(0, port);
    ASSERT_EQ(qorl_tcp_session_listen(&l, &listening), 0);

    std::vector<qorl_tcp_state> seen;
    const std::vector<uint8_t> expected = pattern(1 << 20);
    bool connector_went = false;
    bool close_allowed = false;
    bool closed_here = false;
    int status = -1;
    // The condition below does the work as well as the check: it collects states, releases the
    // connector, allows its close, closes this side and reaps the child. It runs many times, so
    // the flags let each of these steps happen only once.
    const bool finished = until(
        {server.get()},
        [&] {
            qorl_tcp_session_monitor_event events[4];
            const ssize_t n = qorl_tcp_session_monitor_poll_events(monitor, events, 4);
            EXPECT_GE(n, 0);
            // A negative n skips the loop, and the second bound keeps the index inside the array
            // whatever count comes back.
            for (ssize_t i = 0; i < n && i < 4; ++i) {
                EXPECT_EQ(events[i].session_id, listener);
                seen.push_back(events[i].state);
            }
            // The first state reported should be opening; from then on the connector may move the
            // session along.
            if (!connector_went && !seen.empty()) {
                EXPECT_EQ(write(go[1], "g", 1), 1);
                connector_went = true;
            }
            // The child may still be sending at this point. The byte only permits the close that
            // follows its transfer.
            if (!close_allowed && !seen.empty() && seen.back() == QORL_TCP_STATE_ESTABLISHED) {
                EXPECT_EQ(write(may_close[1], "c", 1), 1);
                close_allowed = true;
            }
            // The peer closed: close this side too once every byte is in.
            if (!closed_here && !seen.empty() && seen.back() == QORL_TCP_STATE_CLOSING &&
                server->received[listener].size() == expected.size()) {
                // Waiting for the bytes matters because the peer's close can be reported while
                // data is still to be read from the stream.
                EXPECT_EQ(qorl_tcp_session_close(&l), 0);
                closed_here = true;
            }
            if (status < 0) {
                int raw = 0;
                // WNOHANG keeps the loop polling while the child runs; a plain wait would stop the
                // server from reading, and the child would never get its credit back.
                if (waitpid(child, &raw, WNOHANG) == child) {
                    // A child killed by a signal is told apart from one that exited: SIGKILL, 9,
                    // gives 137. Either way the status is no longer negative, so waitpid is not
                    // called again.
                    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                }
            }
            return status >= 0 && !seen.empty() && seen.back() == QORL_TCP_STATE_CLOSED &&
                   closed_here;
        },
        90000);
    close(go[1]);
    close(may_close[1]);
    // The child did not end in time: kill it and reap it, so that it does not go on using the card
    // during later tests.
    if (status < 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(status, 0) << "the connecting process failed at its step " << status;
    // The whole sequence has to match: a state missed, repeated or out of order fails here.
    EXPECT_EQ(seen, (std::vector<qorl_tcp_state>{QORL_TCP_STATE_OPENING, QORL_TCP_STATE_ESTABLISHED,
                                                 QORL_TCP_STATE_CLOSING, QORL_TCP_STATE_CLOSED}));
    EXPECT_EQ(server->received[listener].size(), expected.size());
    EXPECT_TRUE(server->received[listener] == expected);
    EXPECT_FALSE(server->two_streams) << "a session's bytes came on two streams";
    // The monitor was made from the server's tcp(), so it goes first; the server is destroyed at
    // the end of the scope.
    qorl_tcp_session_monitor_destroy(monitor);
}

TEST_P(tcp_end_to_end_test, a_mebibyte_sent_within_credit_arrives_whole_and_in_order) {
    open_both();
    endpoint* server = server_.get();
    endpoint* client = client_;
    connect_pair(*server, *client);
    // 1 MiB is 16 times the 64 KiB of a session, so the transfer cannot finish on the first
    // credit: credit has to come back as bytes are delivered.
    const std::vector<uint8_t> bytes = pattern(1 << 20);
    int64_t credit = 0;
    ASSERT_TRUE(send_within_credit(*client, both(), connector, bytes, credit));
    // The send returns once the last chunk is handed over, with bytes possibly still on their way.
    // Waiting with >= lets surplus bytes end the wait too, and the comparison below then fails.
    ASSERT_TRUE(until(
        both(), [&] { return server->received[listener].size() >= bytes.size(); }, 30000));
    EXPECT_TRUE(server->received[listener] == bytes);
    EXPECT_FALSE(server->two_streams);
    // The peer's view through the session functions.
    const qorl_tcp_session l = server->session(listener);
    // Seen from the listener, the peer is the connector's interface address and the source port
    // that connect_pair gave it.
    qorl_ipv4_endpoint peer{};
    ASSERT_EQ(qorl_tcp_session_getpeername(&l, &peer), 0);
    EXPECT_EQ(qorl_ipv4_address_to_int(&peer.address), ip_int(client_address));
    EXPECT_EQ(peer.port, 40000);
    qorl_tcp_session_statistics statistics{};
    ASSERT_EQ(qorl_tcp_session_get_statistics_(&l, &statistics, sizeof statistics), 0);
    EXPECT_EQ(statistics.rx_user_byte_count, bytes.size());
}

TEST_P(tcp_end_to_end_test, a_window_of_0_stalls_the_sender_and_a_window_set_back_resumes_it) {
    open_both();
    endpoint* server = server_.get();
    endpoint* client = client_;
    connect_pair(*server, *client);
    // Waits for the first credit event, because reading credit[connector] below without one would
    // insert a 0 and nothing would be sent.
    ASSERT_TRUE(until(both(), [&] { return client->credit.count(connector) != 0; }));
    ASSERT_EQ(server->set_window(listener, 0), 0);
    const qorl_tcp_session l = server->session(listener);
    // Setting the window is only a request, so the session is asked until it reports 0. Bytes sent
    // earlier could still slip through the old window.
    ASSERT_TRUE(until(both(), [&] {
        uint16_t window = 1;
        return qorl_tcp_session_get_window_size(&l, &window) == 0 && window == 0;
    }));
    // Everything the credit allows goes out, and nothing arrives.
    int64_t credit = client->credit[connector];
    const std::vector<uint8_t> block(4000, 0x5a);
    size_t queued = 0;
    // Counts the credit down locally without polling. A credit of 65536 allows 16 blocks, 64000
    // bytes, and leaves 1536.
    while (credit >= static_cast<int64_t>(block.size())) {
        ASSERT_EQ(client->send(connector, block.data(), block.size()), 0);
        queued += block.size();
        credit -= static_cast<int64_t>(block.size());
    }
    ASSERT_GT(queued, 0u);
    // Forgets the old event, so that an entry found after the stall is a new one.
    client->credit.clear();
    // Gives bytes that should be held back the time to show up: many polls, a pause, and one poll
    // more.
    for (int i = 0; i < 200; ++i) {
        server->poll();
        client->poll();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server->poll();
    EXPECT_EQ(server->received[listener].size(), 0u);
    // No credit comes back while stalled.
    EXPECT_TRUE(client->credit.count(connector) == 0 || client->credit[connector] < 65536);

    // 40000 is less than the 64000 bytes that a full credit queues, so the delivery needs the
    // window to keep moving and not just to open once.
    ASSERT_EQ(server->set_window(listener, 40000), 0);
    EXPECT_TRUE(until(both(), [&] { return server->received[listener].size() == queued; }));
    // The full credit returns only when the queued bytes have been delivered.
    EXPECT_TRUE(until(both(), [&] { return client->credit[connector] == 65536; }));
}

TEST_P(tcp_end_to_end_test, a_close_passes_through_closing_to_closed_on_both_sides) {
    open_both();
    endpoint* server = server_.get();
    endpoint* client = client_;
    connect_pair(*server, *client);
    const qorl_tcp_session c = client->session(connector);
    const qorl_tcp_session l = server->session(listener);
    // Only the connector closes at first. The listener must reach closing through its peer alone
    // before it closes too.
    ASSERT_EQ(qorl_tcp_session_close(&c), 0);
    ASSERT_TRUE(until(both(), [&] { return server->in_state(listener, QORL_TCP_STATE_CLOSING); }));
    ASSERT_EQ(qorl_tcp_session_close(&l), 0);
    ASSERT_TRUE(until(
        both(),
        [&] {
            return server->in_state(listener, QORL_TCP_STATE_CLOSED) &&
                   client->in_state(connector, QORL_TCP_STATE_CLOSED);
        },
        20000));
    // At least three states, since connect_pair already saw established. The last two must be
    // closing and closed, and reset_by_peer of 0 tells an orderly close from a reset, which ends
    // in closed as well.
    for (auto [e, session] : {std::pair{server, listener}, std::pair{client, connector}}) {
        auto s = e->states_of(session);
        ASSERT_GE(s.size(), 3u);
        EXPECT_EQ(s[s.size() - 2], QORL_TCP_STATE_CLOSING);
        EXPECT_EQ(s.back(), QORL_TCP_STATE_CLOSED);
        EXPECT_EQ(e->last_state(session).info.reset_by_peer, 0);
    }
    // Starts from a value that is not expected, so that the check passes only if the call wrote
    // the state.
    qorl_tcp_state state = QORL_TCP_STATE_OPENING;
    ASSERT_EQ(qorl_tcp_session_get_state(&l, &state), 0);
    EXPECT_EQ(state, QORL_TCP_STATE_CLOSED);
}

// A state read once an event has come gives the state the event reported,
// also when the session's state was read just before it moved on.
TEST_P(tcp_end_to_end_test, a_state_read_after_an_event_gives_the_state_it_reported) {
    open_both();
    endpoint* server = server_.get();
    endpoint* client = client_;
    const qorl_tcp_session l = server->session(listener);
    const qorl_tcp_session c = client->session(connector);
    // connect_pair is not used here, because the states have to be read between its steps: each
    // session is read as closed right before it is opened.
    qorl_tcp_state state = QORL_TCP_STATE_ESTABLISHED;
    ASSERT_EQ(qorl_tcp_session_get_state(&l, &state), 0);
    EXPECT_EQ(state, QORL_TCP_STATE_CLOSED);
    const auto listening = on_interface(0, port);
    ASSERT_EQ(qorl_tcp_session_listen(&l, &listening), 0);
    ASSERT_EQ(qorl_tcp_session_get_state(&c, &state), 0);
    EXPECT_EQ(state, QORL_TCP_STATE_CLOSED);
    const auto connecting = on_interface(1, 40000);
    const qorl_ipv4_address peer = ip(server_address);
    ASSERT_EQ(qorl_tcp_session_connect(&c, &peer, port, &connecting), 0);
    ASSERT_TRUE(until(both(), [&] {
        return !client->states_of(connector).empty() &&
               client->states_of(connector).back() == QORL_TCP_STATE_ESTABLISHED &&
               !server->states_of(listener).empty() &&
               server->states_of(listener).back() == QORL_TCP_STATE_ESTABLISHED;
    }));
    for (const qorl_tcp_session* session : {&c, &l}) {
        // Set back before each read, so that the first session's result cannot stand in for the
        // second's.
        state = QORL_TCP_STATE_CLOSED;
        ASSERT_EQ(qorl_tcp_session_get_state(session, &state), 0);
        EXPECT_EQ(state, QORL_TCP_STATE_ESTABLISHED) << "session " << session->index;
    }
}

TEST_P(tcp_end_to_end_test, a_connect_where_nothing_listens_ends_reset_by_peer) {
    open_both();
    endpoint* client = client_;
    const auto connecting = on_interface(1, 40000);
    const qorl_tcp_session c = client->session(connector);
    const qorl_ipv4_address peer = ip(server_address);
    // The connect itself succeeds, as it only starts the opening. The refusal comes later, as a
    // state event.
    ASSERT_EQ(qorl_tcp_session_connect(&c, &peer, port + 1, &connecting), 0);
    ASSERT_TRUE(until(both(), [&] { return client->in_state(connector, QORL_TCP_STATE_CLOSED); }));
    EXPECT_EQ(client->states_of(connector).front(), QORL_TCP_STATE_OPENING);
    EXPECT_EQ(client->last_state(connector).info.reset_by_peer, 1);
}

TEST_P(tcp_end_to_end_test, the_cores_fault_hooks_reach_the_caller_as_errors) {
    open_both();
    endpoint* server = server_.get();
    endpoint* client = client_;
    // The hooks are set on the model of the client's session core, the core whose calls are
    // checked below.
    qorl_sim_core* core = qorl_sim_core_of(client->session_core());
    char reply[256];
    const auto connecting = on_interface(1, 40000);
    const qorl_tcp_session c = client->session(connector);
    const qorl_ipv4_address peer = ip(server_address);

    // A stuck open bit: the open fails after the core's 1000 ms, and the core
    // lock is free again.
    ASSERT_GE(qorl_sim_model_control(core, "open-stuck 1", reply, sizeof reply), 0);
    const auto start = std::chrono::steady_clock::now();
    // Cleared first, so that the value checked below comes from this connect and not from an
    // earlier call.
    errno = 0;
    EXPECT_EQ(qorl_tcp_session_connect(&c, &peer, port, &connecting), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // 950 leaves 50 ms of slack under the nominal 1000 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
    // Taking the lock shows that the failed connect released it. It is given back at once, since
    // the calls that follow work on the same core.
    EXPECT_EQ(qorl_hw_core_try_lock(client->session_core()), 0);
    EXPECT_EQ(qorl_hw_core_unlock(client->session_core()), 0);
    // The hook left the command bit set; a reset clears the session.
    EXPECT_EQ(qorl_tcp_session_reset(&c), 0);

    ASSERT_GE(qorl_sim_model_control(core, "open-refuse 1", reply, sizeof reply), 0);
    errno = 0;
    EXPECT_EQ(qorl_tcp_session_connect(&c, &peer, port, &connecting), -1);
    EXPECT_EQ(errno, EHOSTUNREACH);

    // Malformed events go to the error callback with EBADMSG.
    const std::string request = "malformed-event " + std::to_string(connector);
    ASSERT_GE(qorl_sim_model_control(core, request.c_str(), reply, sizeof reply), 0);
    EXPECT_TRUE(until({client}, [&] { return !client->errors.empty(); }));
    // Exactly one error: the failed connects above must not have reached the callback.
    EXPECT_EQ(client->errors, std::vector<int>{EBADMSG});

    // A peer that resets: the session ends closed, reset by the peer.
    connect_pair(*server, *client);
    // The hook names the session by its index, giving "peer-reset 17", and needs the connection
    // that connect_pair has just established.
    const std::string reset = "peer-reset " + std::to_string(connector);
    ASSERT_GE(qorl_sim_model_control(core, reset.c_str(), reply, sizeof reply), 0);
    ASSERT_TRUE(until(both(), [&] { return client->in_state(connector, QORL_TCP_STATE_CLOSED); }));
    EXPECT_EQ(client->last_state(connector).info.reset_by_peer, 1);
}

// ---- A real peer on the host's loopback network ---------------------------

// Real sockets and a second program: a generous bound on a loaded machine.
constexpr int loaded_machine_ms = 30000;

TEST(tcp_loopback, a_session_connected_to_a_python_echo_server_gets_its_bytes_back) {
    // This test has no fixture, so it makes its own simulated card, declared first and thus
    // destroyed after the peer and the client.
    qorl::testing::sim_environment sim;
    qorl::testing::python_peer python(qorl::testing::python_echo_server);
    ASSERT_NE(python.port(), 0) << "python3 echo server did not start";
    auto client = std::make_unique<endpoint>("ull");
    ASSERT_TRUE(client->ok());
    if (!has_engine(client->session_core())) {
        GTEST_SKIP() << "no TCP engine behind the ULL stack on this card";
    }
    configure_interface(client->stack(), 0, "127.0.0.1", 3);
    const qorl_tcp_session c = client->session(connector);
    const auto connecting = on_interface(0, 0);
    const qorl_ipv4_address peer = ip("127.0.0.1");
    ASSERT_EQ(qorl_tcp_session_connect(&c, &peer, python.port(), &connecting), 0);
    ASSERT_TRUE(until(
        {client.get()}, [&] { return client->in_state(connector, QORL_TCP_STATE_ESTABLISHED); },
        loaded_machine_ms));
    EXPECT_EQ(client->last_state(connector).info.established.peer_port, python.port());
    // Nothing here tracks credit as send_within_credit does, so the single send waits until some
    // has been granted.
    ASSERT_TRUE(until(
        {client.get()}, [&] { return client->credit[connector] > 0; }, loaded_machine_ms));
    const std::string text = "hello from the card, over a real socket";
    ASSERT_EQ(client->send(connector, text.data(), text.size()), 0);
    // TCP keeps no message bounds, so the echo may come back in pieces; the wait is for the total
    // length.
    ASSERT_TRUE(until(
        {client.get()}, [&] { return client->received[connector].size() >= text.size(); },
        loaded_machine_ms));
    EXPECT_EQ(std::string(client->received[connector].begin(), client->received[connector].end()),
              text);
    ASSERT_EQ(qorl_tcp_session_close(&c), 0);
    EXPECT_TRUE(until(
        {client.get()}, [&] { return client->in_state(connector, QORL_TCP_STATE_CLOSED); },
        loaded_machine_ms));
}

}  // namespace
