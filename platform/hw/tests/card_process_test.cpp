// The card process: it moves bytes and takes connections while no program
// touches the card, comes with the first program that needs it and goes
// after the last, is replaced when killed, and serves several senders on one
// stream without losing a byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "qorl/testing/testing.h"
#include "sim/process.h"
#include "tcp_card.h"

namespace qorl::sim::testing {
namespace {

constexpr uint64_t mac = 0x020000000001;

uint8_t pattern_byte(size_t at) {
    return static_cast<uint8_t>(at % 251);
}

bool running(int pid) {
    return qorl::sim::process_running(pid);
}

// A child that opens the card afresh, listens on port with session 3 of the
// ULL stack, says so, and then touches the card no more until told to read:
// it then takes every byte the session receives and checks them.
class sleeping_listener {
  public:
    sleeping_listener(uint16_t port, size_t expected) {
        int ready[2], go[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(go), 0);
        pid_ = fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            qorl_sim_reload();
            auto* card = new opened;
            auto* stack = new tcp_stack(*card, "ull");
            stack->configure(0, loopback, mac);
            char ok = stack->listen(3, 0, port) == 0 ? 0 : 1;
            ssize_t ignored = ::write(ready[1], &ok, 1);
            char go_on = 0;
            ignored = ::read(go[0], &go_on, 1);
            (void)ignored;
            size_t received = 0;
            bool good = true;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (received < expected && good && std::chrono::steady_clock::now() < end) {
                stack->poll_data(0, [&](uint32_t session, const uint8_t* data, size_t size) {
                    good = good && session == 3;
                    for (size_t i = 0; i < size && good; ++i) {
                        good = data[i] == pattern_byte(received + i);
                    }
                    received += size;
                });
            }
            _exit(good && received == expected ? 0 : 1);
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        char ok = 1;
        EXPECT_EQ(::read(ready[0], &ok, 1), 1);
        ::close(ready[0]);
        ready_ = ok == 0;
    }
    ~sleeping_listener() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        ::close(go_);
    }
    bool ready() const { return ready_; }
    void read_now() {
        char go = 1;
        EXPECT_EQ(::write(go_, &go, 1), 1);
    }
    // Its exit status once it has read everything.
    int wait() {
        int status = -1;
        EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool ready_ = false;
};

// Sends the pattern from sent on until the socket has taken nothing for
// quiet_ms, or all of size: the bytes sent in all.
size_t send_until_stalled(int fd, size_t sent, size_t size, int quiet_ms) {
    std::vector<uint8_t> block(65536);
    auto last = std::chrono::steady_clock::now();
    while (sent < size) {
        const size_t count = std::min(block.size(), size - sent);
        for (size_t i = 0; i < count; ++i) {
            block[i] = pattern_byte(sent + i);
        }
        ssize_t n = ::send(fd, block.data(), count, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            last = std::chrono::steady_clock::now();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            ADD_FAILURE() << "send: " << std::strerror(errno);
            return sent;
        }
        if (std::chrono::steady_clock::now() - last > std::chrono::milliseconds(quiet_ms)) {
            return sent;
        }
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
    return sent;
}

// A connection to a listening session is accepted, and the peer's bytes fill
// the session's stream up to its window, while no program touches the card;
// the peer stalls there, and goes on once the session's program reads.
TEST(card_process, moves_a_peers_bytes_while_the_program_of_the_session_sleeps) {
    qorl::testing::sim_environment sim;
    const uint16_t port = free_port();
    constexpr size_t total = 32u << 20;
    sleeping_listener child(port, total);
    ASSERT_TRUE(child.ready());

    const int peer = connect_to(port);
    ASSERT_GE(peer, 0);
    const size_t before_reading = send_until_stalled(peer, 0, total, 300);
    EXPECT_LT(before_reading, total) << "the peer never stalled";

    // Looked at only now: accepted, and holding its window unread.
    opened card;
    tcp_stack stack(card, "ull");
    EXPECT_EQ(stack.state(3), hw_established);
    const std::string sessions = stack.control("sessions");
    EXPECT_NE(sessions.find("3 state 4 "), std::string::npos) << sessions;
    EXPECT_NE(sessions.find(" unread 40000 window 40000 "), std::string::npos) << sessions;

    child.read_now();
    EXPECT_EQ(send_until_stalled(peer, before_reading, total, 20000), total);
    EXPECT_EQ(child.wait(), 0) << "the session's program did not get every byte in order";
    ::close(peer);
}

// The first program that needs the card process starts it (here a listen on
// the host's loopback network, whose socket the card process holds); it ends
// by itself a while after the last program has gone.
TEST(card_process, comes_with_the_first_program_and_goes_after_the_last) {
    qorl::testing::sim_environment sim;
    const uint16_t port = free_port();
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    if (child == 0) {
        ::close(report[0]);
        qorl_sim_reload();
        auto* card = new opened;
        const int before = qorl_sim_card_process();
        auto* stack = new tcp_stack(*card, "ull");
        stack->configure(0, loopback, mac);
        const int listened = stack->listen(3, 0, port);
        const int pids[3] = {before, qorl_sim_card_process(), listened};
        ssize_t ignored = ::write(report[1], pids, sizeof pids);
        (void)ignored;
        _exit(0);
    }
    ::close(report[1]);
    int pids[3] = {-1, -1, -1};
    ASSERT_EQ(::read(report[0], pids, sizeof pids), static_cast<ssize_t>(sizeof pids));
    ::close(report[0]);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(pids[0], 0) << "a card process before any program needed one";
    EXPECT_EQ(pids[2], 0);
    ASSERT_GT(pids[1], 0);
    EXPECT_NE(pids[1], child);
    EXPECT_TRUE(running(pids[1]));
    EXPECT_TRUE(eventually([&] { return !running(pids[1]); }, 10000))
        << "the card process outlived its last program";
}

// A killed card process is replaced by the next program that needs it. The
// state is the card's and stays whole: sessions inside the card keep their
// connection and bytes; a listen on the loopback network listens again; a
// connection on it is reset with its event, for its kernel socket died with
// the card process (the peer sees the reset).
TEST(card_process, a_killed_card_process_is_replaced_by_the_next_program) {
    qorl::testing::sim_environment sim;
    opened card;
    tcp_stack ull(card, "ull");
    tcp_stack std_stack(card, "std");
    ull.configure(0, loopback, mac);
    ull.configure(1, client_address, 0x020000000002);
    std_stack.configure(0, server_address, 0x020000000003);
    const uint16_t port = free_port();
    const uint16_t second_port = free_port();
    ASSERT_EQ(ull.listen(5, 0, port), 0);
    ASSERT_EQ(ull.listen(6, 0, second_port), 0);
    ASSERT_EQ(std_stack.listen(3, 0, 5000), 0);
    ASSERT_EQ(ull.connect(17, 1, 40000, server_address, 5000), 0);
    ASSERT_TRUE(std_stack.wait_state_event(3, ev_established));
    ASSERT_TRUE(ull.wait_state_event(17, ev_established));
    const int peer = connect_to(port);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(ull.wait_state_event(5, ev_established));

    const int first = qorl_sim_card_process();
    ASSERT_GT(first, 0);
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return !running(first); }));

    // The next send finds it gone and starts another.
    const std::string text = "still connected";
    ASSERT_EQ(ull.send(17, text.data(), text.size()), 0);
    std::string received;
    EXPECT_TRUE(eventually([&] {
        std_stack.poll_data(0, [&](uint32_t session, const uint8_t* data, size_t size) {
            EXPECT_EQ(session, 3u);
            received.append(reinterpret_cast<const char*>(data), size);
        });
        return received == text;
    })) << received;
    const int second = qorl_sim_card_process();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);

    EXPECT_TRUE(ull.wait_event([](const tcp_event& e) {
        return e.session == 5 && e.type == 1 && e.state == ev_closed && e.opcode == 4;
    })) << "the connection on the loopback network was not reset";
    char byte = 0;
    EXPECT_LE(::recv(peer, &byte, 1, 0), 0);
    ::close(peer);

    EXPECT_EQ(ull.state(6), hw_listen);
    const int next_peer = connect_to(second_port);
    ASSERT_GE(next_peer, 0);
    EXPECT_TRUE(ull.wait_state_event(6, ev_established));
    ::close(next_peer);
    EXPECT_EQ(ull.state(17), hw_established);
}

// Four processes send on one c2a stream at once, each on a session of its
// own; the engine takes every message, in each sender's order.
TEST(card_process, four_processes_on_one_c2a_stream_lose_nothing) {
    qorl::testing::sim_environment sim;
    opened card;
    tcp_stack ull(card, "ull");
    tcp_stack std_stack(card, "std");
    ull.configure(1, client_address, 0x020000000002);
    std_stack.configure(0, server_address, 0x020000000003);
    constexpr int senders = 4;
    constexpr int messages = 2000;
    constexpr size_t message_size = 1000;
    for (uint32_t k = 0; k < senders; ++k) {
        ASSERT_EQ(std_stack.listen(k, 0, static_cast<uint16_t>(5000 + k)), 0);
        ASSERT_EQ(ull.connect(16 + k, 1, static_cast<uint16_t>(40000 + k), server_address,
                              static_cast<uint16_t>(5000 + k)),
                  0);
        ASSERT_TRUE(std_stack.wait_state_event(k, ev_established));
    }
    std::vector<pid_t> children;
    for (uint32_t k = 0; k < senders; ++k) {
        pid_t child = fork();
        if (child == 0) {
            std::vector<uint8_t> message(message_size);
            for (int m = 0; m < messages; ++m) {
                for (size_t i = 0; i < message_size; ++i) {
                    message[i] = static_cast<uint8_t>(k * 61 + m + i);
                }
                int result = 0;
                while ((result = ull.send(16 + k, message.data(), message.size())) == EAGAIN) {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
                if (result != 0) {
                    _exit(1);
                }
            }
            _exit(0);
        }
        children.push_back(child);
    }
    std::map<uint32_t, std::vector<uint8_t>> received;
    size_t total = 0;
    EXPECT_TRUE(eventually(
        [&] {
            for (int k = 0; k < std_stack.data_streams(); ++k) {
                std_stack.poll_data(k, [&](uint32_t session, const uint8_t* data, size_t size) {
                    received[session].insert(received[session].end(), data, data + size);
                    total += size;
                });
            }
            return total >= senders * messages * message_size;
        },
        60000));
    for (pid_t child : children) {
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (uint32_t k = 0; k < senders; ++k) {
        const std::vector<uint8_t>& bytes = received[k];
        ASSERT_EQ(bytes.size(), messages * message_size) << "session " << k;
        for (size_t at = 0; at < bytes.size(); ++at) {
            const size_t m = at / message_size;
            const size_t i = at % message_size;
            ASSERT_EQ(bytes[at], static_cast<uint8_t>(k * 61 + m + i))
                << "session " << k << " byte " << at;
        }
    }
}

}  // namespace
}  // namespace qorl::sim::testing
