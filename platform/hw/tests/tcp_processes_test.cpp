// Simulated TCP sessions across processes: the network lives in the card's
// shared state, kernel sockets in the process that opened the session.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "qorl/testing/child.h"
#include "qorl/testing/testing.h"
#include "tcp_card.h"

namespace qorl::sim::testing {
namespace {

// A process that opens the card afresh, runs setup, reports its outcome
// and then runs serve (a loop that uses the card) until it is killed.
class server_process {
  public:
    server_process(const std::function<bool(tcp_stack&)>& setup,
                   const std::function<void(tcp_stack&)>& serve, const char* kind = "ull")
        : child_(
              [&] {
                  qorl_sim_reload();
                  auto* card = new opened;
                  stack_ = new tcp_stack(*card, kind);
                  return setup(*stack_) && !::testing::Test::HasFailure() ? 0 : 1;
              },
              [&] { serve(*stack_); }) {}
    bool ready() const { return child_.ready(); }
    void kill_and_wait() { child_.kill_and_wait(); }

  private:
    tcp_stack* stack_ = nullptr;  // the child's own
    qorl::testing::ready_child child_;
};

// Echoes what the listener (session 3) receives on its stream (0). Events
// are left to the other process: the EMI stream is the stack's, not ours.
void echo(tcp_stack& stack) {
    stack.poll_data(0, [&](uint32_t session, const uint8_t* data, size_t size) {
        while (stack.send(session, data, size) == EAGAIN) {
        }
    });
}

// Uses the card now and then, as a program polling its registers does: the
// process's kernel sockets move with its own accesses.
void idle(tcp_stack& stack) {
    stack.state(0);
    usleep(500);
}

class tcp_processes : public ::testing::TestWithParam<std::pair<const char*, const char*>> {
  protected:
    qorl::testing::sim_environment sim_;
};

TEST_P(tcp_processes, a_session_of_one_process_talks_to_a_listener_of_another) {
    server_process server(
        [](tcp_stack& s) {
            s.configure(0, server_address, 0x020000000001);
            return s.listen(3, 0, 5000) == 0;
        },
        echo, GetParam().first);
    ASSERT_TRUE(server.ready());

    opened card;
    tcp_stack client(card, GetParam().second);
    client.configure(1, client_address, 0x020000000002);
    // Session 20 is served by the second DATA stream, the listener by the first.
    ASSERT_EQ(client.connect(20, 1, 40000, server_address, 5000), 0);
    const std::optional<tcp_event> established = client.state_event(20, ev_established);
    ASSERT_TRUE(established);
    EXPECT_EQ(established->peer, server_address);
    ASSERT_EQ(client.send(20, "across processes", 16), 0);
    std::string back;
    EXPECT_TRUE(eventually([&] {
        client.poll_data(1, [&](uint32_t session, const uint8_t* data, size_t size) {
            EXPECT_EQ(session, 20u);
            back.append(reinterpret_cast<const char*>(data), size);
        });
        return back.size() >= 16;
    }));
    EXPECT_EQ(back, "across processes");
}

INSTANTIATE_TEST_SUITE_P(stacks, tcp_processes,
                         ::testing::Values(std::make_pair("ull", "ull"),
                                           std::make_pair("std", "ull")),
                         [](const auto& info) {
                             return std::string(info.param.first) + "_to_" + info.param.second;
                         });

// A process that listens with session 5 of the ULL stack on 127.0.0.1 and
// then only uses the card now and then, and the test's own handle of that
// stack.
class tcp_owner : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(owner_.ready());
        card_ = std::make_unique<opened>();
        stack_ = std::make_unique<tcp_stack>(*card_, "ull");
    }

    qorl::testing::sim_environment sim_;
    const uint16_t port_ = free_port();
    server_process owner_{[port = port_](tcp_stack& s) {
                              s.configure(0, loopback, 0x020000000001);
                              return s.listen(5, 0, port) == 0;
                          },
                          idle};
    std::unique_ptr<opened> card_;
    std::unique_ptr<tcp_stack> stack_;
};

// A listen does not depend on the program that opened it: the card process
// listens for it, and nothing is reported. A program that finds it
// listening, resets it and listens again on the closed event (as an
// acceptor on a card used before does) is not refused.
TEST_F(tcp_owner, a_listening_session_outlives_its_owner) {
    EXPECT_EQ(stack_->state(5), hw_listen);
    owner_.kill_and_wait();
    ASSERT_GT(qorl_sim_card_process(), 0);
    const std::string card_process = "owner " + std::to_string(qorl_sim_card_process()) + "\n";
    EXPECT_NE(stack_->control("sessions").find(card_process), std::string::npos);
    EXPECT_EQ(stack_->state(5), hw_listen);
    EXPECT_FALSE(stack_->wait_state_event(5, ev_closed, 0));
    int peer = connect_to(port_);
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(stack_->wait_state_event(5, ev_established));
    ::close(peer);

    ASSERT_EQ(stack_->reset(5), 0);
    ASSERT_TRUE(stack_->wait_state_event(5, ev_closed));
    bool refused = true;
    ASSERT_EQ(stack_->open(5, false, 0, port_, 0, 0, 40000, &refused), 0);
    EXPECT_FALSE(refused);
    peer = connect_to(port_);
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(stack_->wait_state_event(5, ev_established));
    ::close(peer);
}

TEST_F(tcp_owner, a_connection_ends_reset_when_the_process_that_held_its_socket_dies) {
    int peer = connect_to(port_);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(stack_->wait_state_event(5, ev_established));
    // Any process may send; the owner's socket carries it.
    ASSERT_EQ(stack_->send(5, "hi", 2), 0);
    char buffer[2] = {};
    ASSERT_EQ(recv(peer, buffer, 2, MSG_WAITALL), 2);
    EXPECT_EQ(std::string(buffer, 2), "hi");
    owner_.kill_and_wait();
    const std::optional<tcp_event> closed = stack_->state_event(5, ev_closed);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->opcode, 4);
    // The kernel closed the dead owner's socket, and the peer learns of the
    // reset: no end of stream that would pass for a finished transfer.
    EXPECT_EQ(recv(peer, buffer, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
    ::close(peer);
}

}  // namespace
}  // namespace qorl::sim::testing
