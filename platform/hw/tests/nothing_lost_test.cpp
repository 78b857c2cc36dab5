// Nothing sent is lost, whoever sends and whatever follows: a close or a
// counter read comes after the messages sent before it, however many wait
// and whether the engine can take them yet; threads of one process share a
// stream; a replaced card is an error rather than a hang; a receive session
// on the loopback network hears again once its socket's holder is gone.
// Each test keeps a watch on the card process (stall_watch): a message left
// waiting for its serving thread fails it, naming the group. On a machine
// loaded as a shared one is (bench/machine_load.sh) such waits showed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qorl/testing/network.h"
#include "qorl/testing/testing.h"
#include "sim/process_ids.h"
#include "tcp_card.h"
#include "udp_card.h"

namespace qorl::sim::testing {
namespace {

using clock_type = std::chrono::steady_clock;

uint8_t pattern_byte(size_t at) {
    return static_cast<uint8_t>(at * 7 + at / 251);
}

// Sends until the ring takes it: the send's last errno, 0 once sent.
template <typename Send, typename Meanwhile>
int send_retrying(Send send, Meanwhile meanwhile) {
    int result = 0;
    const auto deadline = clock_type::now() + std::chrono::seconds(30);
    while ((result = send()) == EAGAIN && clock_type::now() < deadline) {
        meanwhile();
    }
    return result;
}

// The ULL stack connects to the STD stack's listen, sends 4 MB in messages
// of 8000 bytes (retried while the stream pushes back) and closes at once:
// the listener gets every byte, in order, and then the FIN. Again and again
// on the same sessions, as the loss came and went.
TEST(nothing_lost, a_tcp_close_right_after_the_last_send_delivers_every_byte_before_the_fin) {
    qorl::testing::sim_environment sim;
    opened card;
    qorl::testing::stall_watch watch;
    tcp_stack server(card, "std");
    tcp_stack client(card, "ull");
    server.configure(0, server_address, 0x020000000001);
    client.configure(1, client_address, 0x020000000002);
    constexpr size_t message = 8000;
    constexpr size_t total = 500 * message;
    std::vector<uint8_t> block(message);
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        server.events().clear();  // the last run's events are not this one's
        client.events().clear();
        ASSERT_EQ(server.listen(3, 0, 5000), 0);
        ASSERT_EQ(client.connect(17, 1, 40000, server_address, 5000, 65535), 0);
        ASSERT_TRUE(server.wait_state_event(3, ev_established));
        ASSERT_TRUE(client.wait_state_event(17, ev_established));

        std::atomic<bool> stop{false};
        std::atomic<bool> closed{false};
        size_t received = 0;
        size_t first_wrong = SIZE_MAX;
        std::thread reader([&] {
            // Until every byte came, or nothing more after the close for
            // longer than a busy machine keeps the card from its work.
            auto last = clock_type::now();
            while (received < total && !stop &&
                   (!closed || clock_type::now() - last < std::chrono::seconds(30))) {
                const size_t before = received;
                server.poll_data(0, [&](uint32_t, const uint8_t* data, size_t size) {
                    for (size_t i = 0; i < size && first_wrong == SIZE_MAX; ++i) {
                        if (data[i] != pattern_byte(received + i)) {
                            first_wrong = received + i;
                        }
                    }
                    received += size;
                });
                if (received != before) {
                    last = clock_type::now();
                }
            }
        });
        for (size_t sent = 0; sent < total; sent += message) {
            for (size_t i = 0; i < message; ++i) {
                block[i] = pattern_byte(sent + i);
            }
            const int result =
                send_retrying([&] { return client.send(17, block.data(), block.size()); },
                              [] { std::this_thread::yield(); });
            if (result != 0) {
                stop = true;
                reader.join();
                FAIL() << "send at " << sent << ": " << std::strerror(result);
            }
        }
        EXPECT_EQ(client.close(17), 0);
        closed = true;
        reader.join();
        EXPECT_EQ(received, total);
        EXPECT_EQ(first_wrong, SIZE_MAX) << "byte " << first_wrong;
        EXPECT_TRUE(eventually([&] { return server.state(3) == hw_close_wait; }))
            << "no FIN after the last byte: state " << server.state(3);
        EXPECT_EQ(client.read(17, 0x2e4, 0, 32), 0u) << "messages dropped by the sender's stack";
        EXPECT_EQ(server.close(3), 0);
        ASSERT_TRUE(eventually([&] { return server.state(3) == hw_closed; }));
        ASSERT_TRUE(eventually([&] { return client.state(17) == hw_closed; }));
    }
}

// A payload that numbers each datagram.
std::vector<uint8_t> numbered(uint32_t number, size_t size) {
    std::vector<uint8_t> payload(size, static_cast<uint8_t>(number));
    std::memcpy(payload.data(), &number, sizeof number);
    return payload;
}

uint32_t number_of(const datagram& d) {
    uint32_t number = UINT32_MAX;
    if (d.payload.size() >= sizeof number) {
        std::memcpy(&number, d.payload.data(), sizeof number);
    }
    return number;
}

constexpr field ull_tx_packets{0xc8, 0, 32};
constexpr field ull_tx_errors{0xd0, 0, 32};

// A transmit session closed right after 20,000 datagrams of 64 bytes, many
// of them still waiting for room on the receiver's stream: every one is
// counted, and received, in order.
TEST(nothing_lost, a_udp_close_right_after_a_burst_sends_every_datagram_sent_before_it) {
    receiver_and_sender stacks;
    udp_stack& receiver = stacks.receiver;
    udp_stack& sender = stacks.sender;
    constexpr uint32_t count = 20000;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_EQ(receiver.std_rx(1, 1, 0, 5000, 0), 0);
        ASSERT_EQ(sender.ull_tx(4, 0, ipv4("10.0.8.1"), 5000, 4444), 0);
        uint32_t received = 0;
        uint32_t out_of_order = 0;
        auto take = [&](const datagram& d) {
            out_of_order += number_of(d) == received ? 0 : 1;
            ++received;
        };
        for (uint32_t n = 0; n < count; ++n) {
            const std::vector<uint8_t> payload = numbered(n, 64);
            ASSERT_EQ(send_retrying([&] { return sender.send_sized(4, payload.data(), 64); },
                                    [&] { receiver.poll(take); }),
                      0)
                << "datagram " << n;
        }
        sender.ull_tx_close(4);
        const auto deadline = clock_type::now() + std::chrono::seconds(30);
        while (received < count && clock_type::now() < deadline) {
            if (receiver.poll(take) == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        EXPECT_EQ(received, count);
        EXPECT_EQ(out_of_order, 0u);
        EXPECT_EQ(sender.ull_tx_read(4, ull_tx_packets), count);
        EXPECT_EQ(sender.ull_tx_read(4, ull_tx_errors), 0u);
        ASSERT_EQ(receiver.std_rx(1, 0, 0, 0, 0), 0);
    }
}

// A counter read at once after a burst counts all of it.
TEST(nothing_lost, a_counter_read_right_after_a_burst_counts_all_of_it) {
    watched_sender stack;
    udp_stack& sender = stack.sender;
    const std::vector<uint8_t> payload(64, 0x5a);
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // To an address nobody owns: lost, as on a network, and counted.
        ASSERT_EQ(sender.ull_tx(2, 0, ipv4("10.0.99.99"), 7000, 4444), 0);
        for (int n = 0; n < 20000; ++n) {
            ASSERT_EQ(send_retrying([&] { return sender.send_sized(2, payload.data(), 64); },
                                    [] { std::this_thread::yield(); }),
                      0);
        }
        EXPECT_EQ(sender.ull_tx_read(2, ull_tx_packets), 20000u);
        sender.ull_tx_close(2);
    }
}

// Threads of one process send on one c2a stream, each on a session of its
// own: every message is counted, and the card's state stays whole.
TEST(nothing_lost, threads_of_one_process_share_a_c2a_stream) {
    watched_sender stack;
    udp_stack& sender = stack.sender;
    constexpr int messages = 50000;
    for (int threads : {2, 4, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        for (int t = 0; t < threads; ++t) {
            ASSERT_EQ(sender.ull_tx(static_cast<uint16_t>(t), 0, ipv4("10.0.99.99"), 7000,
                                    static_cast<uint16_t>(4000 + t)),
                      0);
        }
        std::vector<int> failures(static_cast<size_t>(threads), 0);
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t) {
            running.emplace_back([&, t] {
                const std::vector<uint8_t> payload(32, static_cast<uint8_t>(t));
                for (int n = 0; n < messages; ++n) {
                    const int result = send_retrying(
                        [&] {
                            return sender.send_sized(static_cast<uint32_t>(t), payload.data(),
                                                     payload.size());
                        },
                        [] { std::this_thread::yield(); });
                    if (result != 0) {
                        failures[static_cast<size_t>(t)] = result;
                        return;
                    }
                }
            });
        }
        for (auto& thread : running) {
            thread.join();
        }
        for (int t = 0; t < threads; ++t) {
            SCOPED_TRACE("thread " + std::to_string(t));
            EXPECT_EQ(failures[static_cast<size_t>(t)], 0)
                << std::strerror(failures[static_cast<size_t>(t)]);
            EXPECT_EQ(sender.ull_tx_read(static_cast<uint16_t>(t), ull_tx_packets),
                      static_cast<uint64_t>(messages));
            EXPECT_EQ(sender.ull_tx_read(static_cast<uint16_t>(t), ull_tx_errors), 0u);
            sender.ull_tx_close(static_cast<uint16_t>(t));
        }
    }
}

// The state removed, or replaced as a forced reset does, under a program in
// the middle of a transfer: its sends, polls and register accesses fail with
// ESTALE soon after, instead of waiting for a card that is nobody's.
TEST(nothing_lost, a_card_replaced_under_a_sending_program_fails_it_with_estale) {
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "removed");
        qorl::testing::sim_environment sim;
        opened card;
        udp_stack sender(card, true);
        sender.configure(0, ipv4("10.0.9.1"), 0x020000000901);
        ASSERT_EQ(sender.ull_tx(1, 0, ipv4("10.0.99.99"), 7000, 4444), 0);
        const std::vector<uint8_t> payload(64, 1);
        for (int n = 0; n < 1000; ++n) {
            ASSERT_EQ(send_retrying([&] { return sender.send_sized(1, payload.data(), 64); },
                                    [] { std::this_thread::yield(); }),
                      0);
        }
        const std::string state = sim.state_folder() + "/card.state";
        if (replace) {
            const std::string other = state + ".new";
            std::FILE* file = std::fopen(other.c_str(), "w");
            ASSERT_NE(file, nullptr);
            std::fclose(file);
            ASSERT_EQ(std::rename(other.c_str(), state.c_str()), 0);
        } else {
            ASSERT_EQ(::unlink(state.c_str()), 0);
        }
        const auto replaced = clock_type::now();
        int result = 0;
        // Only a bound on a hung card: how soon ESTALE comes is the machine's
        // load as much as the card's, and is not what this test checks.
        while ((result = sender.send_sized(1, payload.data(), 64)) != ESTALE &&
               (result == 0 || result == EAGAIN) &&
               clock_type::now() - replaced < std::chrono::seconds(60)) {
        }
        EXPECT_EQ(result, ESTALE) << std::strerror(result);
        EXPECT_EQ(sender.poll([](const datagram&) {}), -1);
        EXPECT_EQ(errno, ESTALE);
        uint64_t value = 0;
        const field packets = ull_tx_packets;
        EXPECT_EQ(qorl_hw_read(sender.core(), &packets, &value), -1);
        EXPECT_EQ(errno, ESTALE);
    }
}

// A host program's datagrams to a receive session on 127.0.0.1.
class host_sender {
  public:
    explicit host_sender(uint16_t port) : port_(port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        EXPECT_GE(fd_, 0);
    }
    ~host_sender() { ::close(fd_); }
    void send(const std::string& text) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

  private:
    uint16_t port_;
    int fd_ = -1;
};

// Sends from the host every few milliseconds until the session's stream
// gives a datagram with that text, for at most timeout_ms.
bool heard(udp_stack& receiver, host_sender& host, const std::string& text, int timeout_ms) {
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    bool got = false;
    while (!got && clock_type::now() < deadline) {
        host.send(text);
        for (int i = 0; i < 20 && !got; ++i) {
            receiver.poll([&](const datagram& d) { got = got || d.payload == text; });
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    return got;
}

// The card process holds the kernel socket of a receive session on the
// loopback network; killed, it takes the socket with it, and the next one
// listens again for the session, which hears the host again.
TEST(nothing_lost, a_udp_receive_session_hears_again_after_its_card_process_is_killed) {
    loopback_receiver fixture;
    udp_stack& receiver = fixture.stack;
    const uint16_t port = fixture.port;
    uint64_t refused = 1;
    ASSERT_EQ(receiver.listen_on_loopback(port, &refused), 0);
    ASSERT_EQ(refused, 0u);
    host_sender host(port);
    ASSERT_TRUE(heard(receiver, host, "before", 5000));
    const int first = qorl_sim_card_process();
    ASSERT_GT(first, 0);
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return !process_running(first); }));
    EXPECT_TRUE(heard(receiver, host, "after", 10000)) << "deaf after the card process died";
    EXPECT_NE(qorl_sim_card_process(), first);
}

// The program that opened the session is gone, and so is the card process
// (it ends after the last program): the next program on the card hears the
// host for the session again.
TEST(nothing_lost, a_udp_receive_session_hears_again_after_its_opener_and_card_process_end) {
    qorl::testing::sim_environment sim;
    const uint16_t port = qorl::testing::free_loopback_port(SOCK_DGRAM);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    if (child == 0) {
        ::close(report[0]);
        open_child_receiver(port, report[1]);
        const int pid = qorl_sim_card_process();
        ssize_t ignored = ::write(report[1], &pid, sizeof pid);
        (void)ignored;
        _exit(0);
    }
    ::close(report[1]);
    char open = 1;
    ASSERT_EQ(::read(report[0], &open, 1), 1);
    ASSERT_EQ(open, 0) << "the child's receive session did not open";
    int card_process = -1;
    ASSERT_EQ(::read(report[0], &card_process, sizeof card_process),
              static_cast<ssize_t>(sizeof card_process));
    ::close(report[0]);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_GT(card_process, 0);
    ASSERT_TRUE(eventually([&] { return !process_running(card_process); }, 10000));

    qorl_sim_reload();
    opened card;
    qorl::testing::stall_watch watch;
    udp_stack receiver(card, false);
    host_sender host(port);
    EXPECT_TRUE(heard(receiver, host, "anyone there", 10000));
}

}  // namespace
}  // namespace qorl::sim::testing
