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

#include "qorl/testing/testing.h"
#include "tcp_card.h"

namespace qorl::sim::testing {
namespace {

// A process that opens the card afresh, runs setup, reports its outcome
// and then runs serve (a loop that uses the card) until it is killed.
class server_process {
  public:
    server_process(const std::function<bool(tcp_stack&)>& setup,
                   const std::function<void(tcp_stack&)>& serve, const char* kind = "ull") {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_ = fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            qorl_sim_reload();
            auto* card = new opened;
            auto* stack = new tcp_stack(*card, kind);
            char ok = setup(*stack) && !::testing::Test::HasFailure() ? 0 : 1;
            ssize_t ignored = ::write(fds[1], &ok, 1);
            (void)ignored;
            for (;;) {
                serve(*stack);
            }
        }
        ::close(fds[1]);
        char ok = 1;
        EXPECT_EQ(::read(fds[0], &ok, 1), 1);
        ::close(fds[0]);
        ready_ = ok == 0;
    }
    ~server_process() { kill_and_wait(); }
    bool ready() const { return ready_; }
    void kill_and_wait() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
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
    tcp_event established;
    ASSERT_TRUE(client.wait_event([&](const tcp_event& e) {
        if (e.type == 1 && e.session == 20 && e.state == ev_established) {
            established = e;
            return true;
        }
        return false;
    }));
    EXPECT_EQ(established.peer, server_address);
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

// A listen does not depend on the program that opened it: the card process
// listens for it, and nothing is reported. A program that finds it
// listening, resets it and listens again on the closed event (as an
// acceptor on a card used before does) is not refused.
TEST(tcp_owner, a_listening_session_outlives_its_owner) {
    qorl::testing::sim_environment sim;
    uint16_t port = free_port();
    server_process owner(
        [port](tcp_stack& s) {
            s.configure(0, loopback, 0x020000000001);
            return s.listen(5, 0, port) == 0;
        },
        idle);
    ASSERT_TRUE(owner.ready());
    opened card;
    tcp_stack stack(card, "ull");
    EXPECT_EQ(stack.state(5), hw_listen);
    owner.kill_and_wait();
    ASSERT_GT(qorl_sim_card_process(), 0);
    const std::string card_process = "owner " + std::to_string(qorl_sim_card_process()) + "\n";
    EXPECT_NE(stack.control("sessions").find(card_process), std::string::npos);
    EXPECT_EQ(stack.state(5), hw_listen);
    EXPECT_FALSE(stack.wait_state_event(5, ev_closed, 0));
    int peer = connect_to(port);
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(stack.wait_state_event(5, ev_established));
    ::close(peer);

    ASSERT_EQ(stack.reset(5), 0);
    ASSERT_TRUE(stack.wait_state_event(5, ev_closed));
    bool refused = true;
    ASSERT_EQ(stack.open(5, false, 0, port, 0, 0, 40000, &refused), 0);
    EXPECT_FALSE(refused);
    peer = connect_to(port);
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(stack.wait_state_event(5, ev_established));
    ::close(peer);
}

TEST(tcp_owner, a_connection_ends_reset_when_the_process_that_held_its_socket_dies) {
    qorl::testing::sim_environment sim;
    uint16_t port = free_port();
    server_process owner(
        [port](tcp_stack& s) {
            s.configure(0, loopback, 0x020000000001);
            return s.listen(5, 0, port) == 0;
        },
        idle);
    ASSERT_TRUE(owner.ready());
    opened card;
    tcp_stack stack(card, "ull");
    int peer = connect_to(port);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(stack.wait_state_event(5, ev_established));
    // Any process may send; the owner's socket carries it.
    ASSERT_EQ(stack.send(5, "hi", 2), 0);
    char buffer[2] = {};
    ASSERT_EQ(recv(peer, buffer, 2, MSG_WAITALL), 2);
    EXPECT_EQ(std::string(buffer, 2), "hi");
    owner.kill_and_wait();
    tcp_event closed;
    ASSERT_TRUE(stack.wait_event([&](const tcp_event& e) {
        if (e.type == 1 && e.session == 5 && e.state == ev_closed) {
            closed = e;
            return true;
        }
        return false;
    }));
    EXPECT_EQ(closed.opcode, 4);
    // The kernel closed the dead owner's socket, and the peer learns of the
    // reset: no end of stream that would pass for a finished transfer.
    EXPECT_EQ(recv(peer, buffer, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
    ::close(peer);
}

}  // namespace
}  // namespace qorl::sim::testing
