// Simulated TCP sessions on the host's loopback network: real kernel sockets
// are the peers, both ways.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "qorl/testing/child.h"
#include "qorl/testing/testing.h"
#include "tcp_card.h"

namespace qorl::sim::testing {
namespace {

// A plain Python TCP server on 127.0.0.1, on a port of the kernel's choice:
// the program prints its port first, then what it has to say.
class python_server {
  public:
    explicit python_server(const char* program) {
        pid_ = qorl::testing::start_with_output("python3", {"-c", program}, output_);
        EXPECT_GT(pid_, 0);
        // The pipe stays open: the server may write its line in parts.
        std::string line;
        char c = 0;
        while (line.size() < 16 && ::read(output_, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        port_ = line.empty() ? 0 : static_cast<uint16_t>(std::stoi(line));
    }
    ~python_server() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            ::close(output_);
        }
    }
    uint16_t port() const { return port_; }
    // The next line it prints, within timeout_ms (empty when none).
    std::string line(int timeout_ms) {
        std::string text;
        char c = 0;
        pollfd p{output_, POLLIN, 0};
        while (poll(&p, 1, timeout_ms) == 1 && ::read(output_, &c, 1) == 1 && c != '\n') {
            text += c;
        }
        return text;
    }

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    uint16_t port_ = 0;
};

const char* const echo_program = R"(
import socket
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(4)
print(server.getsockname()[1], flush=True)
while True:
    connection, _ = server.accept()
    while True:
        data = connection.recv(65536)
        if not data:
            break
        connection.sendall(data)
    connection.close()
)";

// Takes one connection and reads it to its end: "eof" or "reset", and the
// bytes it got.
const char* const sink_program = R"(
import socket
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
connection, _ = server.accept()
total = 0
try:
    while True:
        data = connection.recv(1 << 20)
        if not data:
            print("eof", total, flush=True)
            break
        total += len(data)
except ConnectionResetError:
    print("reset", total, flush=True)
)";

// Reads from a kernel socket while touching the card (touch): the sockets of
// simulated sessions move only when their process uses the card.
std::string read_some(int fd, size_t want, const std::function<void()>& touch,
                      int timeout_ms = 5000) {
    std::string result;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (result.size() < want && std::chrono::steady_clock::now() < end) {
        touch();
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) == 1) {
            char buffer[4096];
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            result.append(buffer, static_cast<size_t>(n));
        }
    }
    return result;
}

// Whether the peer's next read ends its stream (the session's FIN, with no
// byte before it): a read that times out is no end.
bool reads_end_of_stream(int fd, const std::function<void()>& touch) {
    ssize_t got = -1;
    const bool answered = eventually([&] {
        touch();
        pollfd p{fd, POLLIN, 0};
        char byte = 0;
        got = poll(&p, 1, 10) == 1 ? recv(fd, &byte, 1, 0) : -1;
        return got >= 0;
    });
    return answered && got == 0;
}

class tcp_loopback : public ::testing::Test {
  protected:
    void SetUp() override {
        card_ = std::make_unique<opened>();
        watch_ = std::make_unique<qorl::testing::stall_watch>();
        ull_ = std::make_unique<tcp_stack>(*card_, "ull");
        ull_->configure(0, loopback, 0x020000000001);
        ull_->configure(1, ipv4("10.0.0.1"), 0x020000000002);
    }
    // A host peer connected to the session listening on a free port: its
    // socket, once the session is established (-1 else).
    int accepted_peer(uint32_t session) {
        const uint16_t port = free_port();
        if (ull_->listen(session, 0, port) != 0) {
            return -1;
        }
        const int peer = connect_to(port);
        if (peer >= 0 && !ull_->wait_state_event(session, ev_established)) {
            ::close(peer);
            return -1;
        }
        return peer;
    }
    // What the session received so far, from every stream.
    std::string received(uint32_t session) {
        for (int k = 0; k < ull_->data_streams(); ++k) {
            ull_->poll_data(k, [&](uint32_t s, const uint8_t* data, size_t size) {
                EXPECT_EQ(s, session);
                bytes_.append(reinterpret_cast<const char*>(data), size);
            });
        }
        return bytes_;
    }

    qorl::testing::sim_environment sim_;
    std::unique_ptr<opened> card_;
    std::unique_ptr<tcp_stack> ull_;
    std::string bytes_;
    std::unique_ptr<qorl::testing::stall_watch> watch_;  // ends first
};

TEST_F(tcp_loopback, a_session_connected_to_a_python_echo_server_gets_its_bytes_back) {
    python_server echo(echo_program);
    ASSERT_NE(echo.port(), 0);
    // From the simulated interface 10.0.0.1: the peer's address alone takes
    // the connection to the host.
    ASSERT_EQ(ull_->connect(4, 1, 41000, loopback, echo.port()), 0);
    tcp_event established;
    ASSERT_TRUE(ull_->wait_event(
        [&](const tcp_event& e) {
            if (e.type == 1 && e.session == 4 && e.state != ev_opening) {
                established = e;
                return true;
            }
            return false;
        },
        30000));  // a real program on a loaded machine
    ASSERT_EQ(established.state, ev_established);
    EXPECT_EQ(established.peer, loopback);
    EXPECT_EQ(established.port, echo.port());
    std::string text(20000, 'e');
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char>('a' + i % 26);
    }
    ASSERT_EQ(ull_->send(4, text.data(), 8000), 0);
    ASSERT_EQ(ull_->send(4, text.data() + 8000, 8000), 0);
    ASSERT_EQ(ull_->send(4, text.data() + 16000, 4000), 0);
    EXPECT_TRUE(eventually([&] { return received(4).size() >= text.size(); }, 30000));
    EXPECT_EQ(received(4), text);

    ASSERT_EQ(ull_->close(4), 0);
    EXPECT_TRUE(ull_->wait_state_event(4, ev_closed));
}

TEST_F(tcp_loopback, a_listening_session_accepts_a_kernel_connection_both_ways) {
    uint16_t port = free_port();
    ASSERT_EQ(ull_->listen(2, 0, port), 0);
    ASSERT_EQ(ull_->listen(1, 0, port), 0);  // the lowest one takes it
    int peer = connect_to(port);
    ASSERT_GE(peer, 0);
    tcp_event established;
    ASSERT_TRUE(ull_->wait_event([&](const tcp_event& e) {
        if (e.type == 1 && e.state == ev_established) {
            established = e;
            return true;
        }
        return false;
    }));
    EXPECT_EQ(established.session, 1u);
    EXPECT_EQ(established.peer, loopback);
    EXPECT_EQ(ull_->state(2), hw_listen);

    ASSERT_EQ(::send(peer, "ping", 4, 0), 4);
    EXPECT_TRUE(eventually([&] { return received(1) == "ping"; }));
    ASSERT_EQ(ull_->send(1, "pong", 4), 0);
    EXPECT_EQ(read_some(peer, 4, [&] { ull_->state(1); }), "pong");

    // The peer closes: the session is closing, and closed once it closes too.
    shutdown(peer, SHUT_WR);
    ASSERT_TRUE(ull_->wait_state_event(1, ev_closing));
    EXPECT_TRUE(eventually([&] { return ull_->state(1) == hw_close_wait; }));
    ASSERT_EQ(ull_->close(1), 0);
    ASSERT_TRUE(ull_->wait_state_event(1, ev_closed));
    EXPECT_TRUE(reads_end_of_stream(peer, [&] { ull_->state(1); }));
    ::close(peer);
}

// Sessions high in the stack's pages, opened by this program while the card
// process holds their sockets with nothing else to do: the card process moves
// their bytes both ways and their FIN, the last page included, and a session
// opened above one that was opened and closed before it.
TEST_F(tcp_loopback, sessions_on_the_last_pages_move_bytes_both_ways_and_close) {
    for (const uint32_t session : {29u, 31u}) {
        SCOPED_TRACE(session);
        bytes_.clear();
        const int peer = accepted_peer(session);
        ASSERT_GE(peer, 0);
        ASSERT_EQ(::send(peer, "ping", 4, 0), 4);
        EXPECT_TRUE(eventually([&] { return received(session) == "ping"; }));
        ASSERT_EQ(ull_->send(session, "pong", 4), 0);
        EXPECT_EQ(read_some(peer, 4, [&] { ull_->state(session); }), "pong");
        ASSERT_EQ(ull_->close(session), 0);
        // The session's FIN: the peer's read ends, with nothing more.
        EXPECT_TRUE(reads_end_of_stream(peer, [&] { ull_->state(session); }));
        ::close(peer);
        EXPECT_TRUE(ull_->wait_state_event(session, ev_closed));
    }
}

// The sessions request tells what the program has read though no byte came
// since: once it has read all that arrived, nothing is unread.
TEST_F(tcp_loopback, bytes_the_program_read_are_not_unread_though_nothing_came_since) {
    const int peer = accepted_peer(4);
    ASSERT_GE(peer, 0);
    const std::string text(3000, 'u');
    ASSERT_EQ(::send(peer, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    auto shows = [&](const std::string& part) {
        return ull_->control("sessions").find(part) != std::string::npos;
    };
    EXPECT_TRUE(eventually([&] { return shows("4 state 4 ") && shows(" unread 3000 "); }));
    EXPECT_TRUE(eventually([&] { return received(4).size() == text.size(); }));
    EXPECT_EQ(received(4), text);
    EXPECT_TRUE(eventually([&] { return shows(" unread 0 "); })) << ull_->control("sessions");
    ::close(peer);
}

// A host peer sends 4 MiB while the session's program reads nothing: the
// session's window fills, then the kernel's buffers, and the peer waits.
// Once the program reads, the card must read the socket again though no
// byte came since it stopped: every byte arrives, in order, then the FIN.
TEST_F(tcp_loopback, a_session_whose_reader_stalled_gets_every_byte_once_it_reads_again) {
    uint16_t port = free_port();
    ASSERT_EQ(ull_->listen(3, 0, port), 0);
    int peer = connect_to(port);
    ASSERT_GE(peer, 0);
    // Small buffers: the peer waits soon once the card stops reading.
    int small = 65536;
    setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ASSERT_TRUE(ull_->wait_state_event(3, ev_established));
    constexpr size_t total = 4 << 20;
    std::string text(total, 0);
    for (size_t i = 0; i < total; ++i) {
        text[i] = static_cast<char>(i * 7 + i / 251);
    }
    std::atomic<bool> waited{false};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        size_t at = 0;
        while (at < total && !stop) {
            ssize_t n = ::send(peer, text.data() + at, total - at, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                at += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                break;
            }
            waited = true;
            pollfd p{peer, POLLOUT, 0};
            poll(&p, 1, 10);
        }
        shutdown(peer, SHUT_WR);
    });
    ASSERT_TRUE(eventually([&] { return waited.load(); }, 30000)) << "the peer never waited";
    EXPECT_TRUE(eventually([&] { return received(3).size() >= total; }, 60000));
    stop = true;
    writer.join();
    EXPECT_EQ(received(3).size(), total);
    EXPECT_TRUE(received(3) == text) << "the bytes differ";
    EXPECT_TRUE(ull_->wait_state_event(3, ev_closing));
    ::close(peer);
}

TEST_F(tcp_loopback, a_real_peer_that_resets_closes_the_session_reset_by_peer) {
    const int peer = accepted_peer(6);
    ASSERT_GE(peer, 0);
    linger hard{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(peer);
    const std::optional<tcp_event> closed = ull_->state_event(6, ev_closed);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->opcode, 4);
}

TEST_F(tcp_loopback, a_connect_to_a_closed_host_port_ends_reset_by_peer) {
    ASSERT_EQ(ull_->connect(4, 0, 41001, loopback, free_port()), 0);
    const std::optional<tcp_event> closed = ull_->state_event(4, ev_closed);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->opcode, 4);
}

TEST_F(tcp_loopback, a_listen_on_a_port_a_foreign_program_holds_is_refused) {
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    bool refused = false;
    ASSERT_EQ(ull_->open(3, false, 0, ntohs(address.sin_port), 0, 0, 40000, &refused), 0);
    EXPECT_TRUE(refused);
    EXPECT_EQ(ull_->state(3), hw_closed);
    ::close(holder);
}

// However a connection ends, its session listens again at once on the
// closed event, and takes the next connection.
TEST_F(tcp_loopback, a_session_listens_again_right_after_its_connection_ends) {
    uint16_t port = free_port();
    struct row {
        const char* name;
        std::function<void(int peer)> end;
    };
    const row rows[] = {
        {"the peer closes first",
         [&](int peer) {
             shutdown(peer, SHUT_WR);
             ASSERT_TRUE(ull_->wait_state_event(1, ev_closing));
             ASSERT_EQ(ull_->close(1), 0);
         }},
        {"the session closes first",
         [&](int peer) {
             ASSERT_EQ(ull_->close(1), 0);
             EXPECT_TRUE(reads_end_of_stream(peer, [&] { ull_->state(1); }));
             shutdown(peer, SHUT_WR);
         }},
        {"the session is reset", [&](int) { ASSERT_EQ(ull_->reset(1), 0); }},
        {"the peer resets",
         [&](int peer) {
             linger hard{1, 0};
             setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
         }},
    };
    bool refused = true;
    ASSERT_EQ(ull_->open(1, false, 0, port, 0, 0, 40000, &refused), 0);
    ASSERT_FALSE(refused);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        int peer = connect_to(port);
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(ull_->wait_state_event(1, ev_established));
        r.end(peer);
        ::close(peer);
        ASSERT_TRUE(ull_->wait_state_event(1, ev_closed));
        ull_->events().clear();
        refused = true;
        ASSERT_EQ(ull_->open(1, false, 0, port, 0, 0, 40000, &refused), 0);
        EXPECT_FALSE(refused);
        EXPECT_EQ(ull_->state(1), hw_listen);
    }
    int last = connect_to(port);
    ASSERT_GE(last, 0);
    EXPECT_TRUE(ull_->wait_state_event(1, ev_established));
    ::close(last);
}

// A session whose process is killed mid-transfer is reset: its peer sees a
// connection reset, not an end of stream that would pass for a finished
// transfer.
TEST_F(tcp_loopback, the_peer_of_a_sender_killed_mid_transfer_sees_a_reset) {
    python_server sink(sink_program);
    ASSERT_NE(sink.port(), 0);
    uint16_t source_port = free_port();
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    pid_t child = fork();
    if (child == 0) {
        ::close(progress[0]);
        qorl_sim_reload();
        auto* card = new opened;
        auto* stack = new tcp_stack(*card, "ull");
        char ok = stack->connect(4, 1, source_port, loopback, sink.port()) == 0 &&
                          stack->wait_state_event(4, ev_established, 30000)
                      ? 'e'
                      : 'x';
        ssize_t ignored = ::write(progress[1], &ok, 1);
        if (ok != 'e') {
            _exit(1);
        }
        std::string chunk(8000, 'q');
        size_t sent = 0;
        for (;;) {  // until killed
            if (stack->send(4, chunk.data(), chunk.size()) == 0) {
                sent += chunk.size();
                if (sent == 125 * chunk.size()) {
                    ignored = ::write(progress[1], "m", 1);  // a megabyte on its way
                }
            }
            stack->state(4);
        }
        (void)ignored;
    }
    ::close(progress[1]);
    char connected = 0;
    char sending = 0;
    EXPECT_EQ(::read(progress[0], &connected, 1), 1);
    if (connected == 'e') {
        EXPECT_EQ(::read(progress[0], &sending, 1), 1);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ::close(progress[0]);
    ASSERT_EQ(connected, 'e');
    ASSERT_EQ(sending, 'm');
    std::string outcome = sink.line(30000);
    EXPECT_EQ(outcome.rfind("reset ", 0), 0u) << outcome;
}

}  // namespace
}  // namespace qorl::sim::testing
