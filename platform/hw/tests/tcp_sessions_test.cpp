// Session commands of the simulated TCP stacks: opens, refusals, the state
// events of the EMI stream, close and reset, and the fault hooks.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "qorl/testing/testing.h"
#include "tcp_card.h"

namespace qorl::sim::testing {
namespace {

// Two configured stacks: the server side listens, the client side connects.
class tcp_sessions : public ::testing::TestWithParam<std::pair<const char*, const char*>> {
  protected:
    void SetUp() override {
        card_ = std::make_unique<opened>();
        server_ = std::make_unique<tcp_stack>(*card_, GetParam().first);
        if (std::string(GetParam().first) == GetParam().second) {
            client_ = nullptr;
        } else {
            client_ = std::make_unique<tcp_stack>(*card_, GetParam().second);
        }
        server_->configure(0, server_address, 0x020000000001);
        client().configure(1, client_address, 0x020000000002);
    }
    tcp_stack& server() { return *server_; }
    tcp_stack& client() { return client_ ? *client_ : *server_; }
    // Sessions: the client's own numbers differ from the server's on one stack.
    uint32_t client_session() const { return client_ ? 2 : 5; }

    void connect_pair(uint32_t listener = 3, uint16_t port = 5000) {
        ASSERT_EQ(server().listen(listener, 0, port), 0);
        ASSERT_EQ(client().connect(client_session(), 1, 40000, server_address, port), 0);
        ASSERT_TRUE(server().wait_state_event(listener, ev_established));
        ASSERT_TRUE(client().wait_state_event(client_session(), ev_established));
    }

    qorl::testing::sim_environment sim_;
    std::unique_ptr<opened> card_;
    std::unique_ptr<tcp_stack> server_;
    std::unique_ptr<tcp_stack> client_;
};

TEST_P(tcp_sessions, a_listen_and_a_connect_establish_both_ends_with_events_in_order) {
    ASSERT_EQ(server().listen(3, 0, 5000), 0);
    EXPECT_EQ(server().state(3), hw_listen);
    ASSERT_EQ(client().connect(client_session(), 1, 40000, server_address, 5000), 0);

    ASSERT_TRUE(server().wait_state_event(3, ev_established));
    ASSERT_TRUE(client().wait_state_event(client_session(), ev_established));
    EXPECT_EQ(server().state(3), hw_established);
    EXPECT_EQ(client().state(client_session()), hw_established);

    std::vector<tcp_event> server_status;
    for (const auto& e : server().events()) {
        if (e.type == 1 && e.session == 3) {
            server_status.push_back(e);
        }
    }
    ASSERT_EQ(server_status.size(), 2u);
    EXPECT_EQ(server_status[0].state, ev_opening);
    EXPECT_EQ(server_status[0].size, 24u);
    EXPECT_EQ(server_status[1].state, ev_established);
    EXPECT_EQ(server_status[1].peer, client_address);
    EXPECT_EQ(server_status[1].port, 40000);

    const std::optional<tcp_event> client_established =
        client().state_event(client_session(), ev_established);
    ASSERT_TRUE(client_established);
    EXPECT_EQ(client_established->peer, server_address);
    EXPECT_EQ(client_established->port, 5000);

    // The listener now knows its peer; each end got its first credit.
    EXPECT_EQ(server().read(3, 0x214, 0, 32), client_address);
    EXPECT_EQ(server().read(3, 0x212, 0, 16), 40000u);
    EXPECT_EQ(server().read(3, 0x254, 0, 32), 1000u + 3 + 1);  // ISN + SYN
    EXPECT_EQ(server().read(3, 0x24c, 0, 32), 1000u + client_session() + 1);
    // The whole transmit buffer: the default board's ULL sessions have 1 MiB,
    // the STD ones 64 KiB.
    auto buffer = [](const char* kind) { return std::string(kind) == "ull" ? 1u << 20 : 1u << 16; };
    EXPECT_TRUE(eventually([&] { return server().credit(3) == buffer(GetParam().first); }));
    EXPECT_TRUE(
        eventually([&] { return client().credit(client_session()) == buffer(GetParam().second); }));
}

TEST_P(tcp_sessions, the_core_refuses_what_it_cannot_open) {
    ASSERT_EQ(server().listen(3, 0, 5000), 0);
    struct refusal {
        const char* what;
        uint32_t session;
        bool active;
        uint16_t interface;
        uint16_t port;
        uint32_t peer;
        uint16_t peer_port;
    };
    const refusal cases[] = {
        {"a session that is not closed", 3, false, 0, 5001, 0, 0},
        {"an interface beyond the count", 4, false, 99, 5001, 0, 0},
        {"an interface without an address", 4, false, 2, 5001, 0, 0},
        {"source port 0", 4, false, 0, 0, 0, 0},
        {"an active open without a peer", 4, true, 0, 5001, 0, 80},
        {"an active open without a peer port", 4, true, 0, 5001, server_address, 0},
    };
    for (const auto& c : cases) {
        bool refused = false;
        ASSERT_EQ(server().open(c.session, c.active, c.interface, c.port, c.peer, c.peer_port,
                                40000, &refused),
                  0)
            << c.what;
        EXPECT_TRUE(refused) << c.what;
    }
    EXPECT_EQ(server().state(4), hw_closed);
    EXPECT_EQ(server().state(3), hw_listen);
    // A refused open leaves the bit clear again for the next one.
    bool refused = true;
    ASSERT_EQ(server().open(4, false, 0, 5001, 0, 0, 40000, &refused), 0);
    EXPECT_FALSE(refused);
}

TEST_P(tcp_sessions, several_sessions_listen_on_one_port_and_the_lowest_takes_each_connection) {
    ASSERT_EQ(server().listen(7, 0, 5000), 0);
    ASSERT_EQ(server().listen(3, 0, 5000), 0);
    ASSERT_EQ(client().connect(client_session(), 1, 40000, server_address, 5000), 0);
    ASSERT_TRUE(server().wait_state_event(3, ev_established));
    EXPECT_EQ(server().state(7), hw_listen);
    ASSERT_EQ(client().connect(client_session() + 1, 1, 40001, server_address, 5000), 0);
    ASSERT_TRUE(server().wait_state_event(7, ev_established));
    EXPECT_EQ(server().read(7, 0x212, 0, 16), 40001u);
}

TEST_P(tcp_sessions, a_connect_where_nothing_listens_ends_reset_by_peer) {
    ASSERT_EQ(client().connect(client_session(), 1, 40000, server_address, 6000), 0);
    const std::optional<tcp_event> closed = client().state_event(client_session(), ev_closed);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->opcode & 4, 4);
    EXPECT_EQ(client().state(client_session()), hw_closed);
}

TEST_P(tcp_sessions, a_connect_to_an_address_nobody_owns_gives_up_after_the_retry_time_out) {
    ASSERT_EQ(client().connect(client_session(), 1, 40000, ipv4("10.9.9.9"), 5000), 0);
    EXPECT_EQ(client().state(client_session()), hw_syn_sent);
    // The retry time-out of 10 tenths of a second.
    const std::optional<tcp_event> closed = client().state_event(client_session(), ev_closed);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->opcode, 0);
    EXPECT_EQ(client().state(client_session()), hw_closed);
}

TEST_P(tcp_sessions, a_close_passes_through_closing_to_closed_on_both_sides) {
    connect_pair();
    ASSERT_EQ(client().close(client_session()), 0);
    ASSERT_TRUE(client().wait_state_event(client_session(), ev_closing));
    ASSERT_TRUE(server().wait_state_event(3, ev_closing));
    EXPECT_TRUE(eventually([&] { return server().state(3) == hw_close_wait; }));
    EXPECT_EQ(client().state(client_session()), hw_fin_wait_2);

    ASSERT_EQ(server().close(3), 0);
    ASSERT_TRUE(server().wait_state_event(3, ev_closed));
    ASSERT_TRUE(client().wait_state_event(client_session(), ev_closed));
    EXPECT_EQ(server().state(3), hw_closed);
    EXPECT_EQ(client().state(client_session()), hw_closed);
    // A closed session opens again.
    ASSERT_EQ(server().listen(3, 0, 5000), 0);
}

// Public states of the hardware states.
uint32_t public_of(uint32_t hardware) {
    return hardware == hw_closed ? ev_closed
           : hardware <= 3       ? ev_opening
           : hardware == 4       ? ev_established
                                 : ev_closing;
}

TEST_P(tcp_sessions, a_status_read_after_an_event_shows_the_state_it_reported) {
    // Each session's status is read just before the command that moves it
    // on, as a poller reads it, and again once the event has come: the read
    // shows the state as it is, never one the session left.
    EXPECT_EQ(server().state(3), hw_closed);
    ASSERT_EQ(server().listen(3, 0, 5000), 0);
    EXPECT_EQ(client().state(client_session()), hw_closed);
    ASSERT_EQ(client().connect(client_session(), 1, 40000, server_address, 5000), 0);
    ASSERT_TRUE(client().wait_state_event(client_session(), ev_established));
    ASSERT_TRUE(server().wait_state_event(3, ev_established));
    EXPECT_EQ(client().state(client_session()), hw_established);
    EXPECT_EQ(server().state(3), hw_established);

    ASSERT_EQ(client().close(client_session()), 0);
    ASSERT_TRUE(server().wait_state_event(3, ev_closing));
    EXPECT_EQ(server().state(3), hw_close_wait);
    EXPECT_EQ(client().state(client_session()), hw_fin_wait_2);  // its FIN went with the event

    ASSERT_EQ(server().close(3), 0);
    ASSERT_TRUE(server().wait_state_event(3, ev_closed));
    ASSERT_TRUE(client().wait_state_event(client_session(), ev_closed));
    EXPECT_EQ(server().state(3), hw_closed);
    EXPECT_EQ(client().state(client_session()), hw_closed);
}

TEST_P(tcp_sessions, the_dwell_hook_holds_each_public_state_so_that_a_poller_sees_it) {
    for (tcp_stack* stack : {&server(), &client()}) {
        EXPECT_EQ(stack->control("dwell 100"), "ok\n");
    }
    EXPECT_EQ(server().control("dwell x"), "error: bad time\n");
    // Read as the session tester reads: the public states of both sessions,
    // each closed by the reader once it reads it established, or half
    // closed by its peer.
    std::vector<uint32_t> seen[2];
    const uint32_t sessions[2] = {3, client_session()};
    tcp_stack* stacks[2] = {&server(), &client()};
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(server().listen(3, 0, 5000), 0);
    ASSERT_EQ(client().connect(client_session(), 1, 40000, server_address, 5000), 0);
    ASSERT_TRUE(eventually(
        [&] {
            for (int x = 0; x < 2; ++x) {
                uint32_t state = public_of(stacks[x]->state(sessions[x]));
                if (!seen[x].empty() && seen[x].back() == state) {
                    continue;
                }
                seen[x].push_back(state);
                if (state == ev_established) {
                    EXPECT_EQ(stacks[x]->close(sessions[x]), 0);
                }
            }
            return !seen[0].empty() && seen[0].back() == ev_closed && !seen[1].empty() &&
                   seen[1].back() == ev_closed;
        },
        10000));
    for (const auto& states : seen) {
        EXPECT_EQ(states,
                  (std::vector<uint32_t>{ev_opening, ev_established, ev_closing, ev_closed}));
    }
    // Opening and closing held 100 ms each (the reader's close ends
    // established): the card is slow, not untruthful.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    ASSERT_TRUE(client().wait_state_event(client_session(), ev_closed));
    EXPECT_EQ(client().state(client_session()), hw_closed);
    for (tcp_stack* stack : {&server(), &client()}) {
        EXPECT_EQ(stack->control("dwell 0"), "ok\n");
    }
}

TEST_P(tcp_sessions, passive_close_closes_the_peer_by_itself) {
    server().write(0, 0x190, 0, 1, 1);
    connect_pair();
    ASSERT_EQ(client().close(client_session()), 0);
    ASSERT_TRUE(server().wait_state_event(3, ev_closed));
    ASSERT_TRUE(client().wait_state_event(client_session(), ev_closed));
}

TEST_P(tcp_sessions, a_reset_closes_at_once_and_the_peer_learns_it) {
    connect_pair();
    ASSERT_EQ(server().reset(3), 0);
    EXPECT_EQ(server().state(3), hw_closed);
    const std::optional<tcp_event> closed = client().state_event(client_session(), ev_closed);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->opcode, 4);
    ASSERT_TRUE(server().wait_state_event(3, ev_closed));
    bool reset_opcode = false;
    for (const auto& e : server().events()) {
        if (e.type == 1 && e.session == 3 && e.state == ev_closed) {
            reset_opcode = e.opcode == 4;
        }
    }
    EXPECT_FALSE(reset_opcode) << "the side that reset was not reset by its peer";
    // Resetting a closed session is accepted and says nothing.
    size_t before = server().events().size();
    ASSERT_EQ(server().reset(3), 0);
    EXPECT_EQ(server().events().size(), before);
}

TEST_P(tcp_sessions, fault_hooks_stick_refuse_break_events_and_reset_from_the_peer) {
    EXPECT_EQ(server().control("open-stuck 1"), "ok\n");
    bool refused = false;
    EXPECT_EQ(server().open(3, false, 0, 5000, 0, 0, 40000, &refused, 50), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(server().state(3), hw_closed);
    server().write(3, 0x208, 1, 1, 0);

    EXPECT_EQ(server().control("open-refuse 1"), "ok\n");
    ASSERT_EQ(server().open(3, false, 0, 5000, 0, 0, 40000, &refused), 0);
    EXPECT_TRUE(refused);
    ASSERT_EQ(server().open(3, false, 0, 5000, 0, 0, 40000, &refused), 0);
    EXPECT_FALSE(refused);

    EXPECT_EQ(server().control("malformed-event 3"), "ok\n");
    ASSERT_TRUE(server().wait_event([](const tcp_event& e) { return e.size < 24 && e.type == 1; }));

    ASSERT_EQ(client().connect(client_session(), 1, 40000, server_address, 5000), 0);
    ASSERT_TRUE(client().wait_state_event(client_session(), ev_established));
    EXPECT_EQ(client().control("peer-reset " + std::to_string(client_session())), "ok\n");
    const std::optional<tcp_event> closed = client().state_event(client_session(), ev_closed);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->opcode, 4);
    EXPECT_TRUE(eventually([&] { return server().state(3) == hw_closed; }));
    EXPECT_EQ(server().control("peer-reset 99"), "error: bad session\n");
}

INSTANTIATE_TEST_SUITE_P(
    stacks, tcp_sessions,
    ::testing::Values(std::make_pair("ull", "ull"), std::make_pair("std", "ull"),
                      std::make_pair("ull", "std"), std::make_pair("std", "std")),
    [](const auto& info) { return std::string(info.param.first) + "_to_" + info.param.second; });

// The default board's ULL stack has the memory of a card that holds 1 MiB a
// session: its retransmission-memory registers tell of it, and its words
// (2^width of data width bits) hold every session's buffer; the STD stack
// has none.
TEST(tcp_default_board, the_ull_stack_reads_the_memory_that_holds_its_buffers) {
    qorl::testing::sim_environment sim;
    opened card;
    struct row {
        const char* kind;
        uint64_t external, latency, address_width, data_width;
    };
    for (const row& r : {row{"ull", 1, 32, 19, 512}, row{"std", 0, 0, 0, 0}}) {
        SCOPED_TRACE(r.kind);
        tcp_stack stack(card, r.kind);
        EXPECT_EQ(stack.read(0, 0x108, 0, 1), r.external);
        EXPECT_EQ(stack.read(0, 0x10a, 0, 8), r.latency);
        EXPECT_EQ(stack.read(0, 0x10b, 0, 8), r.address_width);
        EXPECT_EQ(stack.read(0, 0x10c, 0, 16), r.data_width);
        if (r.external == 1) {
            EXPECT_GE((uint64_t{1} << r.address_width) * r.data_width / 8,
                      stack.read(0, 0x104, 0, 16) << 20);
        }
    }
}

// A session's queue stays sparse in the state file until the session opens:
// on a full disk the open is refused, its write failing with ENOSPC and the
// folder named once on standard error, the program living on (no SIGBUS at
// the queue's first write); once there is room again the same open succeeds.
TEST(tcp_default_board, an_open_on_a_full_disk_is_refused_until_there_is_room) {
    qorl::testing::sim_environment sim;
    const std::string folder = sim.state_folder();
    const std::string said = sim.folder().path() + "/stderr.txt";
    const int status = in_small_file_system(folder, "64m", [&folder, &said] {
        qorl_sim_reload();
        opened card;
        tcp_stack stack(card, "ull");
        stack.configure(0, server_address, 0x020000000001);
        if (!fill_file_system(folder)) {
            return 2;
        }
        const int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err < 0 || dup2(err, 2) != 2) {
            return 3;
        }
        bool refused = false;
        int full[2] = {};
        int errors[2] = {};
        bool refused_when_full[2] = {};
        for (int k = 0; k < 2; ++k) {
            errno = 0;
            full[k] = stack.open(7, false, 0, 5000, 0, 0, 40000, &refused);
            errors[k] = errno;
            refused_when_full[k] = refused;
        }
        unlink((folder + "/filler").c_str());
        refused = true;
        const int room = stack.open(7, false, 0, 5000, 0, 0, 40000, &refused);
        bool failed = true;
        for (int k = 0; k < 2; ++k) {
            failed = failed && full[k] == -1 && errors[k] == ENOSPC && refused_when_full[k];
        }
        if (failed && room == 0 && !refused) {
            return 0;
        }
        // Standard error is the test's finding.
        std::fprintf(stdout, "full %d %d, errno %d %d, refused %d %d; with room %d refused %d\n",
                     full[0], full[1], errors[0], errors[1], refused_when_full[0],
                     refused_when_full[1], room, refused);
        return 1;
    });
    if (!ran_in_file_system(status)) {
        return;
    }
    const std::string text = file_text(said);
    // One line for both refusals.
    EXPECT_TRUE(
        std::regex_match(text, std::regex("qorl-hw: cannot reserve [0-9]+ bytes for the card's "
                                          "state in " +
                                          folder + ": No space left on device\n")))
        << text;
}

}  // namespace
}  // namespace qorl::sim::testing
