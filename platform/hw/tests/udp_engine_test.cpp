// The UDP engine of the simulated card driven by raw register accesses and
// stream messages, as the register maps and the stream formats give them (no
// driver code): the STD stack's session commands, datagrams across
// processes, a kernel socket owned by another process, datagrams between
// sessions on 127.0.0.0/8 through the kernel, malformed messages.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/network.h"
#include "qorl/testing/testing.h"
#include "udp_card.h"

namespace {

using qorl::sim::testing::datagram;
using qorl::sim::testing::field;
using qorl::sim::testing::in_another_program;
using qorl::sim::testing::ipv4;
using qorl::sim::testing::loopback_receiver;
using qorl::sim::testing::open_child_receiver;
using qorl::sim::testing::opened;
using qorl::sim::testing::receiver_and_sender;
using qorl::sim::testing::udp_stack;

// The command bit of a session used to stay set, so every command timed out.
TEST(udp_std_engine, session_commands_complete_and_show_the_mode_in_force) {
    qorl::testing::sim_environment sim;
    opened card;
    udp_stack stack(card, false);
    stack.configure(0, ipv4("10.0.8.1"), 0x020000000801);
    struct row {
        const char* name;
        uint64_t mode;
        uint16_t interface;
        uint16_t port;
        uint32_t group;
        uint64_t refused, state;
    } rows[] = {
        {"unicast", 1, 0, 5000, 0, 0, 1},
        {"open twice", 1, 0, 5000, 0, 1, 1},
        {"close", 0, 0, 0, 0, 0, 0},
        {"group", 2, 0, 5000, ipv4("239.2.2.2"), 0, 2},
        {"close again", 0, 0, 0, 0, 0, 0},
        {"no such mode", 3, 0, 5000, 0, 1, 0},
        {"interface without address", 1, 1, 5000, 0, 1, 0},
        {"port 0", 1, 0, 0, 0, 1, 0},
        {"group not multicast", 2, 0, 5000, ipv4("10.0.0.1"), 1, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        uint64_t refused = 9, state = 9;
        ASSERT_EQ(stack.std_rx(2, r.mode, r.interface, r.port, r.group, &refused, &state), 0);
        EXPECT_EQ(refused, r.refused);
        EXPECT_EQ(state, r.state);
    }
}

TEST(udp_processes, a_session_opened_by_one_process_receives_what_another_sends) {
    receiver_and_sender stacks;
    udp_stack& receiver = stacks.receiver;
    udp_stack& sender = stacks.sender;
    ASSERT_EQ(receiver.std_rx(1, 1, 0, 5000, 0), 0);
    ASSERT_EQ(sender.ull_tx(4, 0, ipv4("10.0.8.1"), 5000, 4444), 0);
    pid_t child = fork();
    if (child == 0) {
        qorl_sim_reload();
        auto* other = new opened;
        auto* stack = new udp_stack(*other, true);
        _exit(stack->send(4, "from another process") == 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    datagram d;
    ASSERT_TRUE(receiver.receive(d));
    EXPECT_EQ(d.session, 1u);
    EXPECT_EQ(d.source, ipv4("10.0.9.1"));
    EXPECT_EQ(d.source_port, 4444);
    EXPECT_EQ(d.payload, "from another process");
}

// A process keeps what it looked up of the sessions between datagrams:
// another program's close and open go before its next datagram all the
// same, which reaches the session open then, under that session's number,
// or none after a close alone (sent and counted all the same).
TEST(udp_processes, sessions_another_program_changes_take_the_next_datagram) {
    receiver_and_sender stacks;
    udp_stack& receiver = stacks.receiver;
    udp_stack& sender = stacks.sender;
    ASSERT_EQ(sender.ull_tx(4, 0, ipv4("10.0.8.1"), 5000, 4444), 0);
    ASSERT_EQ(receiver.std_rx(1, 1, 0, 5000, 0), 0);
    // Behind a datagram that reaches no session, one on port 5001 tells
    // that it was taken.
    ASSERT_EQ(sender.ull_tx(3, 0, ipv4("10.0.8.1"), 5001, 4445), 0);
    ASSERT_EQ(receiver.std_rx(0, 1, 0, 5001, 0), 0);
    // Each row: the session another program closes, then the one it opens
    // on the port (none: -1); the datagram sent next reaches the one open.
    const struct {
        int closed, opened;
        const char* payload;
    } rows[] = {{-1, -1, "first"}, {1, 2, "second"},     {2, 3, "third"},
                {3, 1, "fourth"},  {1, -1, "to nobody"}, {-1, 2, "fifth"}};
    const field tx_packets{0xc8, 0, 32}, tx_errors{0xd0, 0, 32}, rx_packets{0x220, 0, 32};
    int open = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.payload);
        if (row.closed >= 0 || row.opened >= 0) {
            ASSERT_TRUE(in_another_program(false, [&row](udp_stack& stack) {
                return (row.closed < 0 || stack.std_rx(row.closed, 0, 0, 0, 0) == 0) &&
                       (row.opened < 0 || stack.std_rx(row.opened, 1, 0, 5000, 0) == 0);
            }));
            open = row.opened >= 0 ? row.opened : row.closed == open ? -1 : open;
        }
        const uint64_t sent = sender.ull_tx_read(4, tx_packets);
        const auto closed = static_cast<uint16_t>(std::max(row.closed, 0));
        const uint64_t received = receiver.std_rx_read(closed, rx_packets);
        ASSERT_EQ(sender.send(4, row.payload), 0);
        // Until it comes, this program only polls the stream: the card
        // process takes the datagrams (an access to the stacks would take
        // them here).
        if (open < 0) {
            ASSERT_EQ(sender.send(3, "behind it"), 0);
        }
        datagram d;
        ASSERT_TRUE(receiver.receive(d));
        EXPECT_EQ(d.session, open < 0 ? 0u : static_cast<uint32_t>(open));
        EXPECT_EQ(d.payload, open < 0 ? "behind it" : row.payload);
        EXPECT_EQ(sender.ull_tx_read(4, tx_packets), sent + 1);
        EXPECT_EQ(sender.ull_tx_read(4, tx_errors), 0u);
        if (open < 0) {
            EXPECT_EQ(receiver.std_rx_read(closed, rx_packets), received);
        }
    }
}

// The next datagram a plain socket receives, waited for 10 s at the most: its
// text, or empty.
std::string received_by(int fd) {
    std::vector<char> buffer(65536);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n >= 0) {
            return std::string(buffer.data(), static_cast<size_t>(n));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return "";
}

// A transmit session on 127.0.0.0/8 sends through a kernel socket bound to
// its source port. Closed by another program, it gives that port back: a
// host program binds it, and what the peer sends there next reaches that
// program; a datagram the session is still sent counts as an error.
TEST(udp_processes, a_transmit_session_closed_by_another_program_gives_its_port_back) {
    qorl::testing::sim_environment sim;
    auto bound_to = [](const char* address, uint16_t port) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(ipv4(address));
        at.sin_port = htons(port);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            ::close(fd);
            fd = -1;
        }
        return fd;
    };
    const uint16_t peer_port = qorl::testing::free_loopback_port(SOCK_DGRAM);
    const uint16_t source_port = qorl::testing::free_loopback_port(SOCK_DGRAM);
    const int peer = bound_to("127.0.0.1", peer_port);
    ASSERT_GE(peer, 0);

    opened card;
    qorl::testing::stall_watch watch;
    udp_stack sender(card, true);
    sender.configure(0, ipv4("127.0.0.2"), 0x020000000a02);
    ASSERT_EQ(sender.ull_tx(3, 0, ipv4("127.0.0.1"), peer_port, source_port), 0);
    ASSERT_EQ(sender.send(3, "before the close"), 0);
    EXPECT_EQ(received_by(peer), "before the close");
    ASSERT_TRUE(in_another_program(true, [](udp_stack& stack) {
        stack.ull_tx_close(3);
        return stack.ull_tx_read(3, {0xc4, 0, 1}) == 0;
    }));

    // The round of the card process that takes it (this program touches
    // nothing of the card meanwhile) goes by the sockets too: the port is
    // free after it, and the datagram counted as an error.
    ASSERT_EQ(sender.send(3, "to a closed session"), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int own = -1;
    while ((own = bound_to("127.0.0.2", source_port)) < 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(own, 0) << "the closed session's port stays bound: " << std::strerror(errno);
    EXPECT_EQ(sender.ull_tx_read(3, {0xd0, 0, 32}), 1u);  // errors
    EXPECT_EQ(sender.ull_tx_read(3, {0xc8, 0, 32}), 1u);  // sent
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ipv4("127.0.0.2"));
    to.sin_port = htons(source_port);
    const std::string text = "after the close";
    EXPECT_EQ(
        sendto(peer, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(text.size()));
    EXPECT_EQ(received_by(own), text);
    ::close(own);
    ::close(peer);
}

// The kernel socket of a session on 127.0.0.0/8 is the card process's: what
// it receives reaches the session's stream, whoever opened the session.
TEST(udp_processes, a_datagram_to_a_listener_of_another_process_on_127_0_0_1_arrives) {
    qorl::testing::sim_environment sim;
    const uint16_t port = qorl::testing::free_loopback_port(SOCK_DGRAM);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        ::close(ready[0]);
        udp_stack* stack = open_child_receiver(port, ready[1]);
        datagram d;
        bool good = stack->receive(d, 30000) && d.payload == "from a plain socket" &&
                    d.source == ipv4("127.0.0.1");
        _exit(good ? 0 : 2);
    }
    ::close(ready[1]);
    char ok = 1;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, 0);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    const std::string text = "from a plain socket";
    EXPECT_EQ(sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(text.size()));
    ::close(fd);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The bytes a socket bound to 127.0.0.1:port holds unread, from the kernel's
// table of UDP sockets; -1 when there is none.
long queued_on_127_0_0_1(uint16_t port) {
    FILE* table = std::fopen("/proc/net/udp", "r");
    if (table == nullptr) {
        return -1;
    }
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    char line[512];
    long queued = -1;
    while (std::fgets(line, sizeof line, table) != nullptr) {
        char local[64] = {}, remote[64] = {};
        unsigned state = 0;
        unsigned long tx = 0, rx = 0;
        if (std::sscanf(line, " %*[^:]: %63s %63s %x %lx:%lx", local, remote, &state, &tx, &rx) ==
                5 &&
            std::strcmp(local, wanted) == 0) {
            queued = std::max(queued, static_cast<long>(rx));
        }
    }
    std::fclose(table);
    return queued;
}

// Between two interfaces on 127.0.0.0/8, a datagram crosses the kernel. The
// card process holds the receiving session's socket: the datagram reaches the
// session's stream while the program that opened it sleeps, and the session
// still hears the kernel once that program is gone.
TEST(udp_processes, a_datagram_between_sessions_on_127_crosses_the_kernel) {
    qorl::testing::sim_environment sim;
    const uint16_t port = qorl::testing::free_loopback_port(SOCK_DGRAM);
    const uint16_t source_port = qorl::testing::free_loopback_port(SOCK_DGRAM);
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        udp_stack* stack = open_child_receiver(port, ready[1]);
        // Nothing of this process touches the card until the parent says so.
        char go_on = 0;
        ssize_t ignored = ::read(go[0], &go_on, 1);
        (void)ignored;
        datagram d;
        bool good = stack->receive(d, 30000) && d.payload == "through the kernel" &&
                    d.source == ipv4("127.0.0.2") && d.source_port == source_port && d.session == 0;
        _exit(good ? 0 : 2);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char ok = 1;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, 0);

    opened card;
    qorl::testing::stall_watch watch;
    udp_stack sender(card, true);
    udp_stack receiver(card, false);
    sender.configure(0, ipv4("127.0.0.2"), 0x020000000a02);
    ASSERT_EQ(sender.ull_tx(0, 0, ipv4("127.0.0.1"), port, source_port), 0);
    ASSERT_EQ(queued_on_127_0_0_1(port), 0) << "the receiving session's socket";
    EXPECT_EQ(sender.send(0, "through the kernel"), 0);
    // Taken from the kernel into the session's stream, its program asleep.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (qorl_sim_stream_depth("UDP1_CHAN0_DATA") != 1 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(qorl_sim_stream_depth("UDP1_CHAN0_DATA"), 1);
    EXPECT_EQ(queued_on_127_0_0_1(port), 0);

    ASSERT_EQ(::write(go[1], &ok, 1), 1);
    ::close(go[1]);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child did not get the datagram from the kernel";

    // The session is still open, and the card still listens for it.
    EXPECT_EQ(queued_on_127_0_0_1(port), 0);
    EXPECT_EQ(sender.send(0, "after its reader left"), 0);
    datagram d;
    ASSERT_TRUE(receiver.receive(d));
    EXPECT_EQ(d.session, 0u);
    EXPECT_EQ(d.source, ipv4("127.0.0.2"));
    EXPECT_EQ(d.source_port, source_port);
    EXPECT_EQ(d.payload, "after its reader left");
}

TEST(udp_std_engine, malformed_messages_are_dropped_and_counted) {
    qorl::testing::sim_environment sim;
    opened card;
    udp_stack stack(card, false);
    stack.configure(0, ipv4("10.0.8.1"), 0x020000000801);
    ASSERT_EQ(stack.std_rx(0, 1, 0, 5000, 0), 0);
    // A length that is not the message's, a byte 2 other than 1, too short.
    EXPECT_EQ(stack.send_raw({12, 0, 1, 0, 0, 0, 0, 0, 'a', 'b'}), 0);
    EXPECT_EQ(stack.send_raw({10, 0, 2, 0, 0, 0, 0, 0, 'a', 'b'}), 0);
    EXPECT_EQ(stack.send_raw({4, 0, 1, 0}), 0);
    // A session beyond the count.
    EXPECT_EQ(stack.send(999, "x"), 0);
    char reply[4096] = {};
    ASSERT_GE(
        qorl_sim_model_control(qorl_sim_core_of(stack.core()), "sessions", reply, sizeof reply), 0);
    EXPECT_NE(std::string(reply).find("malformed 4"), std::string::npos) << reply;
    datagram d;
    EXPECT_FALSE(stack.receive(d, 50));
}

// A datagram longer than the receiving session's stream carries (its MTU of
// 9000 bytes, the 16-byte receive header included) is dropped and counted,
// as a network drops it, whether it comes from the host or across the card;
// what follows it arrives.
TEST(udp_std_engine, a_datagram_longer_than_the_stream_carries_is_dropped_and_counted) {
    qorl::testing::sim_environment sim;
    opened card;
    udp_stack receiver(card, false);
    udp_stack sender(card, true);
    const uint16_t port = qorl::testing::free_loopback_port(SOCK_DGRAM);
    receiver.configure(0, ipv4("127.0.0.2"), 0x020000000801);
    receiver.configure(1, ipv4("10.0.8.1"), 0x020000000802);
    sender.configure(0, ipv4("10.0.9.1"), 0x020000000901);
    ASSERT_EQ(receiver.std_rx(0, 1, 0, port, 0), 0);
    ASSERT_EQ(receiver.std_rx(1, 1, 1, 5000, 0), 0);
    ASSERT_EQ(sender.ull_tx(4, 0, ipv4("10.0.8.1"), 5000, 4444), 0);

    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ipv4("127.0.0.2"));
    to.sin_port = htons(port);
    for (const std::string& text : {std::string(20000, 'b'), std::string("after")}) {
        EXPECT_EQ(
            sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(text.size()));
    }
    ::close(fd);
    datagram d;
    ASSERT_TRUE(receiver.receive(d));
    EXPECT_EQ(d.session, 0u);
    EXPECT_EQ(d.payload, "after");

    // 8985 bytes fit the sender's stream (8992 with its 8-byte header), not
    // the receiver's (8984).
    EXPECT_EQ(sender.send(4, std::string(8985, 'c')), 0);
    EXPECT_EQ(sender.send(4, std::string(8984, 'd')), 0);
    ASSERT_TRUE(receiver.receive(d));
    EXPECT_EQ(d.session, 1u);
    EXPECT_EQ(d.payload, std::string(8984, 'd'));

    for (uint16_t session : {0, 1}) {
        SCOPED_TRACE(session);
        EXPECT_EQ(receiver.std_rx_read(session, {0x220, 0, 32}), 1u);  // datagrams received
        EXPECT_EQ(receiver.std_rx_read(session, {0x22c, 0, 32}), 1u);  // dropped
    }
}

// Each session counter is a 32-bit register of its own that wraps alone:
// a datagram that wraps the packet count leaves the byte count beside it
// as it was plus the datagram's bytes, and the other way round, whether the
// datagram goes on the card or through the kernel, strict mode on or off.
TEST(udp_std_engine, packet_and_byte_counters_wrap_each_on_its_own) {
    struct path {
        const char* name;
        const char* receiver_address;
        const char* sender_address;
        bool strict;  // off: the engine keeps the session pages at hand
    } const paths[] = {{"on the card", "10.0.8.1", "10.0.9.1", true},
                       {"through the kernel", "127.0.0.1", "127.0.0.2", true},
                       {"on the card, strict mode off", "10.0.8.1", "10.0.9.1", false},
                       {"through the kernel, strict mode off", "127.0.0.1", "127.0.0.2", false}};
    for (const path& p : paths) {
        SCOPED_TRACE(p.name);
        qorl::testing::sim_environment sim;
        if (!p.strict) {
            unsetenv("QORL_SIM_STRICT");
            qorl_sim_reload();
        }
        opened card;
        udp_stack receiver(card, false);
        udp_stack sender(card, true);
        const uint16_t port = qorl::testing::free_loopback_port(SOCK_DGRAM);
        const uint16_t source_port = qorl::testing::free_loopback_port(SOCK_DGRAM);
        receiver.configure(0, ipv4(p.receiver_address), 0x020000000801);
        sender.configure(0, ipv4(p.sender_address), 0x020000000901);
        ASSERT_EQ(receiver.std_rx(0, 1, 0, port, 0), 0);
        ASSERT_EQ(sender.ull_tx(0, 0, ipv4(p.receiver_address), port, source_port), 0);

        // Blocks: the 523's 1 transmit sessions, the 60's 1 receive sessions.
        qorl_sim_core* ull = qorl_sim_core_of(sender.core());
        qorl_sim_core* std_core = qorl_sim_core_of(receiver.core());
        const qorl_hw_register_description tx_packets{0xc8, 0, 32}, tx_bytes{0xcc, 0, 32};
        const qorl_hw_register_description rx_packets{0x220, 0, 32}, rx_bytes{0x224, 0, 32};
        ASSERT_EQ(qorl_sim_poke_page(ull, 1, 0, &tx_packets, 0xffffffff), 0);
        ASSERT_EQ(qorl_sim_poke_page(ull, 1, 0, &tx_bytes, 0xfffffff0), 0);
        ASSERT_EQ(qorl_sim_poke_page(std_core, 1, 0, &rx_packets, 0x7ffffffe), 0);
        ASSERT_EQ(qorl_sim_poke_page(std_core, 1, 0, &rx_bytes, 0xfffffffd), 0);

        ASSERT_EQ(sender.send(0, std::string(100, 'w')), 0);
        datagram d;
        ASSERT_TRUE(receiver.receive(d));
        EXPECT_EQ(d.payload, std::string(100, 'w'));
        EXPECT_EQ(sender.ull_tx_read(0, tx_packets), 0u);
        EXPECT_EQ(sender.ull_tx_read(0, tx_bytes), 0x54u);
        EXPECT_EQ(receiver.std_rx_read(0, rx_packets), 0x7fffffffu);
        EXPECT_EQ(receiver.std_rx_read(0, rx_bytes), 0x61u);
        EXPECT_EQ(receiver.std_rx_read(0, {0x22c, 0, 32}), 0u);  // dropped
    }
    setenv("QORL_SIM_STRICT", "1", 1);
}

// A payload that tells its number.
std::string numbered_payload(uint32_t n, size_t size) {
    std::string payload(size, static_cast<char>('a' + n % 26));
    std::memcpy(payload.data(), &n, sizeof n);
    return payload;
}

uint32_t number_in(const std::string& payload) {
    uint32_t n = UINT32_MAX;
    if (payload.size() >= sizeof n) {
        std::memcpy(&n, payload.data(), sizeof n);
    }
    return n;
}

// A host program gives a receive session on 127.0.0.1 5000 datagrams while
// its program reads nothing: the session's stream fills, then its socket
// (the host paces itself on the socket's queue, so the kernel drops none),
// and the host waits. Once the program reads, the card must read the
// socket again though no datagram came since it stopped: every datagram
// arrives, in order, and is counted once.
TEST(udp_processes, a_receive_session_whose_stream_filled_gets_every_host_datagram_in_order) {
    loopback_receiver fixture;
    udp_stack& receiver = fixture.stack;
    const uint16_t port = fixture.port;
    ASSERT_EQ(receiver.listen_on_loopback(port), 0);

    constexpr uint32_t count = 5000;
    constexpr size_t size = 1400;
    std::atomic<uint32_t> sent{0};
    std::atomic<bool> waiting{false};
    std::atomic<bool> stop{false};
    std::thread host([&] {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        for (uint32_t n = 0; n < count && !stop; ++n) {
            while (queued_on_127_0_0_1(port) > 64 * 1024 && !stop) {
                waiting = true;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            waiting = false;
            const std::string payload = numbered_payload(n, size);
            if (sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to) != static_cast<ssize_t>(payload.size())) {
                break;
            }
            ++sent;
        }
        ::close(fd);
    });
    // The stream (1 MiB) holds some 700 of them: the host stops short.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(waiting && sent > 500) && sent < count &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_LT(sent, count) << "the host never waited on a full socket";
    uint32_t received = 0;
    uint32_t out_of_order = 0;
    auto take = [&](const datagram& d) {
        out_of_order += number_in(d.payload) == received && d.payload.size() == size ? 0 : 1;
        ++received;
    };
    while (received < count && std::chrono::steady_clock::now() < deadline) {
        if (receiver.poll(take) == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    stop = true;
    host.join();
    EXPECT_EQ(received, count);
    EXPECT_EQ(out_of_order, 0u);
    EXPECT_EQ(receiver.std_rx_read(0, {0x220, 0, 32}), count);         // datagrams
    EXPECT_EQ(receiver.std_rx_read(0, {0x224, 0, 32}), count * size);  // bytes
    EXPECT_EQ(receiver.std_rx_read(0, {0x22c, 0, 32}), 0u);            // dropped
}

// A transmit session's datagrams to a host program on 127.0.0.1 go in
// batches: each arrives once, in order, and a counter read right after a
// burst counts all of it; to a port nobody holds they are sent all the same
// and counted as sent, as an unconnected sender's would be.
TEST(udp_processes, a_transmit_sessions_bursts_reach_a_host_program_whole_and_counted) {
    qorl::testing::sim_environment sim;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t length = sizeof at;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length), 0);
    const uint16_t port = ntohs(at.sin_port);
    const uint16_t source_port = qorl::testing::free_loopback_port(SOCK_DGRAM);

    opened card;
    qorl::testing::stall_watch watch;
    udp_stack sender(card, true);
    sender.configure(0, ipv4("127.0.0.1"), 0x020000000a01);
    ASSERT_EQ(sender.ull_tx(3, 0, ipv4("127.0.0.1"), port, source_port), 0);
    const qorl::sim::testing::field packets{0xc8, 0, 32}, bytes{0xcc, 0, 32}, errors{0xd0, 0, 32};
    constexpr uint32_t bursts = 50, burst = 100;
    constexpr size_t size = 200;
    uint32_t received = 0;
    uint32_t out_of_order = 0;
    std::vector<char> buffer(65536);
    for (uint32_t b = 0; b < bursts; ++b) {
        SCOPED_TRACE("burst " + std::to_string(b));
        for (uint32_t n = b * burst; n < (b + 1) * burst; ++n) {
            const std::string payload = numbered_payload(n, size);
            int result = EAGAIN;
            for (int tries = 0; result == EAGAIN && tries < 100000; ++tries) {
                result = sender.send(3, payload);
            }
            ASSERT_EQ(result, 0);
        }
        ASSERT_EQ(sender.ull_tx_read(3, packets), (b + 1) * burst);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (received < (b + 1) * burst && std::chrono::steady_clock::now() < deadline) {
            ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n < 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            out_of_order += n == static_cast<ssize_t>(size) &&
                                    number_in(std::string(buffer.data(), 4)) == received
                                ? 0
                                : 1;
            ++received;
        }
        ASSERT_EQ(received, (b + 1) * burst);
    }
    EXPECT_EQ(out_of_order, 0u);
    EXPECT_EQ(sender.ull_tx_read(3, bytes), bursts * burst * size);
    EXPECT_EQ(sender.ull_tx_read(3, errors), 0u);
    ::close(fd);

    // The port is closed now: the kernel tells of it, and the datagrams go.
    for (uint32_t n = 0; n < 300; ++n) {
        ASSERT_EQ(sender.send(3, numbered_payload(n, size)), 0);
    }
    EXPECT_EQ(sender.ull_tx_read(3, packets), bursts * burst + 300);
    EXPECT_EQ(sender.ull_tx_read(3, errors), 0u);
}

}  // namespace
