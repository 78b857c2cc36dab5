// The card process: it moves bytes and takes connections while no program
// touches the card, comes with the first program that needs it and goes
// after the last, is replaced when killed, serves several senders on one
// stream without losing a byte, and takes sockets from its own user only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qorl/testing/child.h"
#include "qorl/testing/testing.h"
#include "sim/card.h"
#include "sim/card_messages.h"
#include "sim/process_ids.h"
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
        return qorl::testing::exit_status(status);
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

bool is_socket(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The first program that needs the card process starts it (here a listen on
// the host's loopback network, whose socket the card process holds); it ends
// by itself a while after the last program has gone, taking its socket file
// with it.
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
    const std::string socket_path = sim.state_folder() + "/card.sock";
    EXPECT_TRUE(is_socket(socket_path));
    EXPECT_TRUE(eventually([&] { return !running(pids[1]); }, 10000))
        << "the card process outlived its last program";
    struct stat left {};
    EXPECT_NE(lstat(socket_path.c_str(), &left), 0) << "its socket file stays";
}

// A card made anew (qorl-sim reset --force) while its card process is held
// stopped gets a card process of its own at once; the one before, let go,
// ends and leaves the socket file of the new one in place.
TEST(card_process, the_card_process_of_a_card_made_anew_keeps_its_socket_file) {
    qorl::testing::sim_environment sim;
    const std::string socket_path = sim.state_folder() + "/card.sock";
    int before = 0;
    {
        opened card;
        tcp_stack ull(card, "ull");
        ull.configure(0, loopback, mac);
        ASSERT_EQ(ull.listen(3, 0, free_port()), 0);
        before = qorl_sim_card_process();
        ASSERT_GT(before, 0);
        ASSERT_EQ(kill(before, SIGSTOP), 0);
        const auto reset = qorl::testing::run_program(qorl::testing::program_path("qorl-sim"),
                                                      {"reset", "--force"}, sim.variables());
        EXPECT_EQ(reset.status, 0) << reset.err;
    }
    ::testing::internal::CaptureStderr();  // this process's card was replaced: it says so
    qorl_sim_reload();
    ::testing::internal::GetCapturedStderr();
    opened card;
    tcp_stack ull(card, "ull");
    ull.configure(0, loopback, mac);
    ASSERT_EQ(ull.listen(3, 0, free_port()), 0);
    const int after = qorl_sim_card_process();
    ASSERT_GT(after, 0);
    EXPECT_NE(after, before);
    ASSERT_EQ(kill(before, SIGCONT), 0);
    EXPECT_TRUE(eventually([&] { return !running(before); }, 10000))
        << "the card process of the card replaced goes on";
    EXPECT_TRUE(running(after));
    EXPECT_TRUE(is_socket(socket_path)) << "the new card process's socket file was removed";
    // The new card process still takes what it is handed.
    const uint16_t port = free_port();
    ASSERT_EQ(ull.listen(4, 0, port), 0);
    const int peer = connect_to(port);
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(ull.wait_state_event(4, ev_established));
    ::close(peer);
    EXPECT_EQ(qorl_sim_card_process(), after);
}

// The card process run by itself, QORL_SIM_STATE unset, writes card.log in
// the card's folder wherever it was started: here that it finds no card.
TEST(card_process, its_log_lies_in_the_cards_folder_wherever_it_starts) {
    qorl::testing::sim_environment sim;
    const std::string runtime = sim.folder().path() + "/runtime";
    const std::string elsewhere = sim.folder().path() + "/elsewhere";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    const auto result =
        qorl::testing::run_program("/bin/sh",
                                   {"-c", "unset QORL_SIM_STATE; cd \"$1\" && exec \"$0\"",
                                    qorl::testing::program_path("qorl-sim-card"), elsewhere},
                                   {{"XDG_RUNTIME_DIR", runtime}});
    EXPECT_EQ(result.status, 1) << result.err;
    const std::string log = file_text(runtime + "/qorl-sim/card.log");
    EXPECT_EQ(log.rfind("qorl-sim-card: no card in " + runtime + "/qorl-sim", 0), 0u) << log;
    struct stat stray {};
    EXPECT_NE(lstat((elsewhere + "/card.log").c_str(), &stray), 0);
}

// A killed card process is replaced by the next program that needs it, also
// one that only reads registers. The state is the card's and stays whole:
// sessions inside the card keep their connection and bytes; a listen on the
// loopback network listens again; a connection on it is reset with its
// event, for its kernel socket died with the card process (the peer sees
// the reset).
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

    // A program that only reads registers finds it gone as well: a connect
    // waited for by its status reads, as the tools wait for their sessions,
    // is made (it would wait for ever on a card process that is no more).
    ASSERT_GT(second, 0);
    ASSERT_EQ(kill(second, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return !running(second); }));
    ASSERT_EQ(std_stack.listen(4, 0, 5001), 0);
    ASSERT_EQ(ull.connect(18, 1, 40001, server_address, 5001), 0);
    EXPECT_TRUE(eventually([&] { return ull.state(18) == hw_established; }, 10000))
        << "state " << ull.state(18);
    EXPECT_NE(qorl_sim_card_process(), second);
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

// The card socket's address in a state folder.
sockaddr_un card_socket(const std::string& state_folder, socklen_t& length) {
    const std::string path = state_folder + "/card.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    length = static_cast<socklen_t>(sizeof address);
    return address;
}

// A socket listening on port of the loopback network handed to the card
// process as a TCP engine's hook hands one: the card's message (kind 1,
// core, model slot, note size) and the engine's note (kind 1, a listener:
// address, and the port the note says). Then a wake. Sent from a child of
// user uid, on a socket connected to the card's before the child became that
// user (only the card's user can reach it); its exit status says whether
// both went out.
int hand_a_listener(const std::string& state_folder, uint32_t core, uint16_t port,
                    uint16_t noted_port, uid_t uid) {
    socklen_t card_length = 0;
    const sockaddr_un card = card_socket(state_folder, card_length);
    const pid_t child = fork();
    if (child == 0) {
        const int out = socket(AF_UNIX, SOCK_DGRAM, 0);
        if (out < 0 || connect(out, reinterpret_cast<const sockaddr*>(&card), card_length) != 0) {
            _exit(4);
        }
        if (uid != getuid() &&
            (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) {
            _exit(2);
        }
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (listener < 0 ||
            bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 8) != 0) {
            _exit(3);
        }
        struct {
            uint32_t kind, core, slot, size;
            uint32_t note_kind, address;
            uint16_t port, connecting;
            int32_t early_error, stack;
            uint32_t session, opens;
        } message{1, core, 0, 28, 1, loopback, noted_port, 0, 0, -1, 0, 0};
        iovec part{&message, sizeof message};
        qorl::sim::descriptor_room room;
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        qorl::sim::attach_descriptor(header, room, listener);
        if (sendmsg(out, &header, 0) != static_cast<ssize_t>(sizeof message)) {
            _exit(4);
        }
        const uint32_t wake[4] = {0, 0, 0, 0};
        if (send(out, wake, sizeof wake, 0) != static_cast<ssize_t>(sizeof wake)) {
            _exit(5);
        }
        _exit(0);
    }
    int status = -1;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return -1;
    }
    return qorl::testing::exit_status(status);
}

// Only the card's user reaches the card process's socket, but a socket
// connected to it may reach another user. A listening socket handed over as
// the one of a session that listens is served as that session's: from the
// card's own user it is (a peer connects through it), from a process of
// another user it is not (it is closed, and nothing listens once its sender
// has gone). The first refused message is told in card.log.
TEST(card_process, takes_sockets_and_wakes_from_its_own_user_only) {
    ASSERT_EQ(getuid(), 0u) << "the test needs to run a sender as another user";
    qorl::testing::sim_environment sim;
    opened card;
    tcp_stack ull(card, "ull");
    ull.configure(0, loopback, mac);
    // Session 3 for the stranger's socket to claim, 4 for the own user's.
    const uint16_t claimed_by_stranger = free_port();
    const uint16_t claimed_by_own = free_port();
    ASSERT_EQ(ull.listen(3, 0, claimed_by_stranger), 0);
    ASSERT_EQ(ull.listen(4, 0, claimed_by_own), 0);
    const int card_process = qorl_sim_card_process();
    ASSERT_GT(card_process, 0);
    const qorl_sim_core* stack = qorl_sim_find_core("tcp_ull/506");
    ASSERT_NE(stack, nullptr);
    const auto core = static_cast<uint32_t>(stack->index);

    const uint16_t strangers_port = free_port();
    ASSERT_EQ(
        hand_a_listener(sim.state_folder(), core, strangers_port, claimed_by_stranger, nobody), 0);
    const uint16_t own_port = free_port();
    ASSERT_EQ(hand_a_listener(sim.state_folder(), core, own_port, claimed_by_own, getuid()), 0);

    // Taken in order: once the card serves the second, it has read the first.
    int own = -1;
    EXPECT_TRUE(eventually([&] { return (own = connect_to(own_port)) >= 0; }))
        << "a socket of the card's own user was not taken";
    EXPECT_TRUE(ull.wait_state_event(4, ev_established));
    ::close(own);
    const int strangers = connect_to(strangers_port);
    EXPECT_LT(strangers, 0) << "the card process serves a socket of user " << nobody;
    ::close(strangers);
    EXPECT_EQ(ull.state(3), hw_listen);
    EXPECT_EQ(qorl_sim_card_process(), card_process);

    const std::string log = file_text(sim.state_folder() + "/card.log");
    EXPECT_NE(log.find("qorl-sim-card: dropped a message of user 65534 (process "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("dropped a message", log.find("dropped a message") + 1), std::string::npos)
        << "told more than once: " << log;
}

// A process of user nobody that takes what it can of the card's socket
// before the card process starts, and holds it until the test ends: the
// abstract name card processes once bound (made of the state file's device
// and inode, which anyone can look up), the socket file's place in the
// folder, and a message sent there.
class squatter {
  public:
    explicit squatter(const std::string& state_folder) {
        struct stat state {};
        EXPECT_EQ(stat((state_folder + "/card.state").c_str(), &state), 0);
        char name[64];
        std::snprintf(name, sizeof name, "qorl-sim-card-%llx-%llx",
                      static_cast<unsigned long long>(state.st_dev),
                      static_cast<unsigned long long>(state.st_ino));
        int report[2], hold[2];
        EXPECT_EQ(pipe(report), 0);
        EXPECT_EQ(pipe(hold), 0);
        pid_ = fork();
        if (pid_ == 0) {
            ::close(report[0]);
            ::close(hold[1]);
            if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
                _exit(2);
            }
            auto result = [](int status) { return status == 0 ? 0 : errno; };
            sockaddr_un abstract{};
            abstract.sun_family = AF_UNIX;
            std::memcpy(abstract.sun_path + 1, name, std::strlen(name));
            const int by_name = socket(AF_UNIX, SOCK_DGRAM, 0);
            const int by_file = socket(AF_UNIX, SOCK_DGRAM, 0);
            socklen_t length = 0;
            const sockaddr_un file = card_socket(state_folder, length);
            const uint32_t wake[4] = {0, 0, 0, 0};
            const int results[3] = {
                result(bind(by_name, reinterpret_cast<const sockaddr*>(&abstract),
                            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                                   std::strlen(name)))),
                result(bind(by_file, reinterpret_cast<const sockaddr*>(&file), length)),
                sendto(by_name, wake, sizeof wake, 0, reinterpret_cast<const sockaddr*>(&file),
                       length) == sizeof wake
                    ? 0
                    : errno};
            ssize_t ignored = ::write(report[1], results, sizeof results);
            char end = 0;
            ignored = ::read(hold[0], &end, 1);
            (void)ignored;
            _exit(0);
        }
        ::close(report[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        EXPECT_EQ(::read(report[0], results_, sizeof results_),
                  static_cast<ssize_t>(sizeof results_));
        ::close(report[0]);
    }
    ~squatter() {
        ::close(hold_);
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
        }
    }
    // 0, or the errno of each attempt.
    int bound_the_name() const { return results_[0]; }
    int bound_the_file() const { return results_[1]; }
    int sent_to_the_file() const { return results_[2]; }
    bool alive() const { return running(pid_); }

  private:
    pid_t pid_ = -1;
    int hold_ = -1;
    int results_[3] = {-1, -1, -1};
};

mode_t mode_of(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// The card process's socket is a file of the card's folder, which only its
// user can enter: a squatter of another user neither takes its name nor
// reaches it, and the card process serves all the same (a peer connects to
// a session listening on the loopback network, whose socket it holds). A
// file left where the socket goes is replaced; the socket and the log are
// the user's alone.
TEST(card_process, a_squatter_of_another_user_does_not_keep_it_from_serving) {
    if (getuid() != 0) {
        GTEST_SKIP() << "needs root, to run user nobody";
    }
    qorl::testing::sim_environment sim;
    opened card;
    const std::string folder = sim.state_folder();
    std::ofstream(folder + "/card.sock") << "left over";
    squatter squat(folder);
    EXPECT_EQ(squat.bound_the_name(), 0);
    EXPECT_EQ(squat.bound_the_file(), EACCES);
    EXPECT_EQ(squat.sent_to_the_file(), EACCES);

    tcp_stack ull(card, "ull");
    ull.configure(0, loopback, mac);
    const uint16_t port = free_port();
    ASSERT_EQ(ull.listen(3, 0, port), 0);
    const int card_process = qorl_sim_card_process();
    EXPECT_GT(card_process, 0) << file_text(folder + "/card.log");
    const int peer = connect_to(port);
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(ull.wait_state_event(3, ev_established));
    ::close(peer);
    EXPECT_TRUE(squat.alive());
    EXPECT_EQ(qorl_sim_card_process(), card_process);
    EXPECT_TRUE(S_ISSOCK(mode_of(folder + "/card.sock")));
    EXPECT_EQ(mode_of(folder + "/card.sock") & 07777, 0600u);
    EXPECT_EQ(mode_of(folder + "/card.log") & 07777, 0600u);
    EXPECT_EQ(file_text(folder + "/card.log"), "");
}

// The card's socket and log are its user's alone too. User nobody, who
// could write the folder for a while (chmod 777 and back), put a card.log of
// theirs there, and later a socket of theirs in card.sock's place: the card
// process that starts then writes nothing to their log, and no socket is
// handed to theirs (the program says so once, naming it, and keeps the
// socket itself); nobody receives nothing.
TEST(card_process, a_socket_or_log_of_another_user_in_the_folder_is_not_used) {
    qorl::testing::sim_environment sim;
    const std::string folder = "/tmp/card";
    in_own_tmp("needs root, to run user nobody", [&] {
        int failures = 0;
        auto expect = [&](bool holds, const std::string& what) {
            if (!holds) {
                std::fprintf(stderr, "%s\n", what.c_str());
                ++failures;
            }
        };
        auto as_nobody = [] {
            return setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0;
        };
        mkdir(folder.c_str(), 0700);
        setenv("QORL_SIM_STATE", folder.c_str(), 1);
        qorl_sim_reload();
        opened card;
        chmod(folder.c_str(), 0777);
        expect(as_user(nobody,
                       [&] {
                           std::ofstream(folder + "/card.log") << "nobody's log\n";
                           return chmod((folder + "/card.log").c_str(), 0666);
                       }) == 0,
               "no log planted");
        chmod(folder.c_str(), 0700);
        tcp_stack ull(card, "ull");
        ull.configure(0, loopback, mac);
        expect(ull.listen(3, 0, free_port()) == 0, "no listen");
        const int card_process = qorl_sim_card_process();
        expect(card_process > 0, "no card process");
        char logged[PATH_MAX] = {};
        const std::string out = "/proc/" + std::to_string(card_process) + "/fd/2";
        expect(
            readlink(out.c_str(), logged, sizeof logged - 1) > 0 && folder + "/card.log" != logged,
            std::string("the card process writes to ") + logged);
        expect(file_text(folder + "/card.log") == "nobody's log\n", "nobody's log was written");

        chmod(folder.c_str(), 0777);
        int socket_of_theirs = -1;
        const qorl::testing::ready_child theirs(
            [&] {
                umask(0);
                unlink((folder + "/card.sock").c_str());
                socklen_t length = 0;
                const sockaddr_un file = card_socket(folder, length);
                socket_of_theirs = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                if (!as_nobody() || socket_of_theirs < 0 ||
                    bind(socket_of_theirs, reinterpret_cast<const sockaddr*>(&file), length) != 0) {
                    return 1;
                }
                return 0;
            },
            [&] {
                // What reaches nobody's socket is told in a file of theirs.
                pollfd wait{socket_of_theirs, POLLIN, 0};
                if (poll(&wait, 1, 100) == 1) {
                    std::ofstream("/tmp/received") << "a message\n";
                    char byte = 0;
                    (void)!::recv(socket_of_theirs, &byte, 1, 0);
                }
            });
        expect(theirs.ready(), "nobody has no socket there");
        chmod(folder.c_str(), 0700);
        ::testing::internal::CaptureStderr();
        expect(ull.listen(4, 0, free_port()) == 0, "no second listen");
        const std::string err = ::testing::internal::GetCapturedStderr();
        expect(err == "qorl-hw: " + folder + "/card.sock is a socket of user 65534" +
                          (getpwuid(nobody) != nullptr
                               ? std::string(" (") + getpwuid(nobody)->pw_name + ")"
                               : std::string()) +
                          ", mode 0777, with 1 link: the card takes only a socket of this user 0" +
                          (getpwuid(0) != nullptr ? std::string(" (") + getpwuid(0)->pw_name + ")"
                                                  : std::string()) +
                          ", mode 0600, with one link: remove it\n",
               "said " + err);
        usleep(300000);
        expect(access("/tmp/received", F_OK) != 0, "nobody's socket received a message");
        return failures;
    });
}

// A program that runs another hands it none of the card's descriptors
// (another user's program could read and write the card through them): the
// child of a program that opened a card, made its state, wrote a trace and
// handed a socket to the card process has none of them open.
TEST(card_process, no_descriptor_of_the_card_crosses_exec) {
    qorl::testing::sim_environment sim;
    auto descriptors = [] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            names.insert(entry.path().filename().string());
        }
        return names;
    };
    const std::set<std::string> before = descriptors();
    const std::string trace = sim.folder().path() + "/trace.txt";
    setenv("QORL_SIM_TRACE", trace.c_str(), 1);
    qorl_sim_reload();
    {
        opened card;
        tcp_stack ull(card, "ull");
        ull.configure(0, loopback, mac);
        ASSERT_EQ(ull.listen(3, 0, free_port()), 0);
        ASSERT_GT(qorl_sim_card_process(), 0);
        const auto listed = qorl::testing::run_program("/bin/ls", {"-l", "/proc/self/fd/"});
        ASSERT_EQ(listed.status, 0) << listed.err;
        std::istringstream lines(listed.out);
        int seen = 0;
        for (std::string line; std::getline(lines, line);) {
            const size_t arrow = line.find(" -> ");
            if (arrow == std::string::npos) {
                continue;
            }
            const size_t name = line.rfind(' ', arrow - 1) + 1;
            const std::string fd = line.substr(name, arrow - name);
            const std::string target = line.substr(arrow + 4);
            ++seen;
            // Its own three, what the test program had before, and ls's look.
            if (fd == "0" || fd == "1" || fd == "2" || before.count(fd) != 0 ||
                target.rfind("/proc/", 0) == 0) {
                continue;
            }
            ADD_FAILURE() << "descriptor " << fd << " of the child: " << target;
        }
        EXPECT_GE(seen, 3) << listed.out;
    }
    unsetenv("QORL_SIM_TRACE");
    qorl_sim_reload();
}

// A folder whose path is too long for a socket's address is served all the
// same.
TEST(card_process, serves_a_folder_too_deep_for_a_socket_address) {
    qorl::testing::sim_environment sim;
    const std::string folder =
        sim.state_folder() + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
    setenv("QORL_SIM_STATE", folder.c_str(), 1);
    qorl_sim_reload();
    opened card;
    tcp_stack ull(card, "ull");
    ull.configure(0, loopback, mac);
    const uint16_t port = free_port();
    ASSERT_EQ(ull.listen(3, 0, port), 0);
    EXPECT_GT(qorl_sim_card_process(), 0) << file_text(folder + "/card.log");
    const int peer = connect_to(port);
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(ull.wait_state_event(3, ev_established));
    ::close(peer);
}

// The card's files are never opened through a link (one another user
// planted would have the card write where they chose): a card.lock link ends
// the tool with 1, saying so; a card.state link is replaced by the card made
// anew; a card.log link leaves the card process's messages unwritten. What
// the links name stays as it was.
TEST(card_process, links_planted_in_the_folder_are_not_followed) {
    qorl::testing::sim_environment sim;
    const std::string folder = sim.state_folder();
    const std::string lock_target = sim.folder().path() + "/lock";
    ASSERT_EQ(symlink(lock_target.c_str(), (folder + "/card.lock").c_str()), 0);
    const auto tool = qorl::testing::run_program(qorl::testing::program_path("qorl-sim"),
                                                 {"peek", "top", "0x100"}, sim.variables());
    EXPECT_EQ(tool.status, 1);
    EXPECT_EQ(tool.err.substr(0, tool.err.find('\n') + 1),
              "qorl-hw: " + folder +
                  "/card.lock is a symbolic link, which the card never follows: remove it\n");
    EXPECT_EQ(tool.out, "");
    EXPECT_EQ(mode_of(lock_target), 0u) << "made through the link";

    ASSERT_EQ(unlink((folder + "/card.lock").c_str()), 0);
    const std::string state_target = sim.folder().write("state", "another user's card");
    const std::string log_target = sim.folder().write("log", "another user's log\n");
    ASSERT_EQ(symlink(state_target.c_str(), (folder + "/card.state").c_str()), 0);
    ASSERT_EQ(symlink(log_target.c_str(), (folder + "/card.log").c_str()), 0);
    qorl_sim_reload();
    {
        opened card;
        tcp_stack ull(card, "ull");
        ull.configure(0, loopback, mac);
        ASSERT_EQ(ull.listen(3, 0, free_port()), 0);
        EXPECT_GT(qorl_sim_card_process(), 0);
    }
    EXPECT_TRUE(S_ISREG(mode_of(folder + "/card.state")));
    EXPECT_EQ(file_text(state_target), "another user's card");
    EXPECT_TRUE(S_ISLNK(mode_of(folder + "/card.log")));
    EXPECT_EQ(file_text(log_target), "another user's log\n");
}

// The card process sleeps when it has nothing to do, and a program that
// sends then wakes it: each message sent to a sleeping card process comes
// through, many times in a row, from this process, from another one, and
// from several threads at once. A lost wake would leave a message waiting
// for the card process's own time-out, far past the hang bounds here.

// Far below the time a thread of the card process sleeps unwoken, far above
// what a message takes on a loaded machine.
constexpr int hang_bound_ms = 20000;

// Whether every thread of the process is in the state (S: waits, T: stopped).
bool all_threads_in(int pid, char state) {
    std::error_code error;
    int threads = 0;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream file(task.path() / "stat");
        std::string stat;
        std::getline(file, stat);
        const size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos || name_end + 2 >= stat.size() ||
            stat[name_end + 2] != state) {
            return false;
        }
        ++threads;
    }
    return !error && threads > 0;
}

// Sessions 16 + k of the ULL stack connected to sessions k of the STD one,
// inside the card: what the ULL stack's program sends, the STD stack's reads.
struct connected_stacks {
    explicit connected_stacks(uint32_t sessions) : ull(card, "ull"), std_stack(card, "std") {
        ull.configure(1, client_address, 0x020000000002);
        std_stack.configure(0, server_address, 0x020000000003);
        for (uint32_t k = 0; k < sessions; ++k) {
            EXPECT_EQ(std_stack.listen(k, 0, static_cast<uint16_t>(5000 + k)), 0);
            EXPECT_EQ(ull.connect(16 + k, 1, static_cast<uint16_t>(40000 + k), server_address,
                                  static_cast<uint16_t>(5000 + k)),
                      0);
            EXPECT_TRUE(std_stack.wait_state_event(k, ev_established));
        }
    }

    // Until the card process serves and every thread of it sleeps.
    bool card_sleeps() {
        return eventually(
            [] {
                const int pid = qorl_sim_card_process();
                return pid > 0 && all_threads_in(pid, 'S');
            },
            hang_bound_ms);
    }

    // Until the STD stack has given the texts expected of each session
    // (more is a failure).
    bool receive(std::map<uint32_t, std::string> expected) {
        std::map<uint32_t, std::string> got;
        const bool whole = eventually(
            [&] {
                for (int k = 0; k < std_stack.data_streams(); ++k) {
                    std_stack.poll_data(k, [&](uint32_t session, const uint8_t* data, size_t size) {
                        got[session].append(reinterpret_cast<const char*>(data), size);
                    });
                }
                for (const auto& [session, text] : expected) {
                    if (got[session].size() < text.size()) {
                        return false;
                    }
                }
                return true;
            },
            hang_bound_ms);
        for (const auto& [session, text] : expected) {
            EXPECT_EQ(got[session], text) << "session " << session;
        }
        return whole && got.size() == expected.size();
    }

    opened card;
    tcp_stack ull;
    tcp_stack std_stack;
};

std::string text_of(int round, uint32_t session) {
    return "round " + std::to_string(round) + " of session " + std::to_string(session);
}

TEST(card_process_wake, a_message_sent_to_the_sleeping_card_process_comes_through_every_time) {
    qorl::testing::sim_environment sim;
    connected_stacks stacks(1);
    for (int round = 0; round < 40; ++round) {
        if (round > 0) {  // the first send starts the card process
            ASSERT_TRUE(stacks.card_sleeps()) << "the card process never slept";
        }
        const std::string text = text_of(round, 0);
        ASSERT_EQ(stacks.ull.send(16, text.data(), text.size()), 0);
        ASSERT_TRUE(stacks.receive({{0, text}})) << "round " << round;
    }
}

TEST(card_process_wake, a_message_of_another_process_wakes_the_sleeping_card_process) {
    qorl::testing::sim_environment sim;
    connected_stacks stacks(1);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    constexpr int rounds = 30;
    const pid_t child = fork();
    if (child == 0) {
        ::close(go[1]);
        qorl_sim_reload();
        auto* card = new opened;
        auto* ull = new tcp_stack(*card, "ull");
        for (int round = 0; round < rounds; ++round) {
            char byte = 0;
            if (::read(go[0], &byte, 1) != 1) {
                _exit(1);
            }
            const std::string text = text_of(round, 0);
            if (ull->send(16, text.data(), text.size()) != 0) {
                _exit(2);
            }
        }
        _exit(0);
    }
    ::close(go[0]);
    for (int round = 0; round < rounds; ++round) {
        if (round > 0) {
            ASSERT_TRUE(stacks.card_sleeps()) << "the card process never slept";
        }
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        ASSERT_TRUE(stacks.receive({{0, text_of(round, 0)}})) << "round " << round;
    }
    ::close(go[1]);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The watch of the tests (stall_watch) sees a card process that sits on a
// message: none while it sleeps with nothing to do, one naming the group
// while it is stopped with a message in that group's ring.
TEST(card_process_wake, a_watch_names_the_group_whose_message_the_card_process_sat_on) {
    qorl::testing::sim_environment sim;
    connected_stacks stacks(1);
    const std::string first = text_of(0, 0);
    ASSERT_EQ(stacks.ull.send(16, first.data(), first.size()), 0);
    ASSERT_TRUE(stacks.receive({{0, first}}));
    ASSERT_TRUE(stacks.card_sleeps());
    char report[1024] = "";
    ASSERT_EQ(qorl_sim_watch_start(100), 0);
    EXPECT_EQ(qorl_sim_watch_start(100), -1);  // one at a time
    EXPECT_EQ(errno, EBUSY);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(qorl_sim_watch_end(report, sizeof report), 0) << report;

    ASSERT_EQ(qorl_sim_watch_start(100), 0);
    const int pid = qorl_sim_card_process();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(eventually([&] { return all_threads_in(pid, 'T'); }, hang_bound_ms));
    const std::string second = text_of(1, 0);
    const int sent = stacks.ull.send(16, second.data(), second.size());
    // Nothing here touches a register, which would take the message itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    ASSERT_EQ(sent, 0);
    ASSERT_TRUE(stacks.receive({{0, second}}));
    EXPECT_EQ(qorl_sim_watch_end(report, sizeof report), 1) << report;
    const std::string said = report;
    EXPECT_NE(said.find("did no round for "), std::string::npos) << said;
    EXPECT_NE(said.find("while a c2a ring of group 2 (tcp_ull "), std::string::npos) << said;
    EXPECT_EQ(qorl_sim_watch_end(report, sizeof report), -1);  // none runs
}

// Messages sent one after another, on each DATA stream of the stack in turn,
// while the card process has just worked and spins: its round takes each
// from whichever ring it is on. The sender touches no register, which would
// take its group's messages itself.
TEST(card_process_wake, a_message_on_any_data_stream_is_taken_while_the_card_process_spins) {
    qorl::testing::sim_environment sim;
    connected_stacks stacks(1);
    const int streams = stacks.ull.data_streams();
    ASSERT_GE(streams, 2);
    for (int round = 0; round < 40; ++round) {
        const int k = round % streams;
        const std::string text = text_of(round, 0) + " on stream " + std::to_string(k);
        ASSERT_EQ(stacks.ull.send(16, text.data(), text.size(), k), 0);
        ASSERT_TRUE(stacks.receive({{0, text}})) << "round " << round << ", stream " << k;
    }
}

// The card process takes a group's messages and runs the ticks they ask for
// under one hold of the group's lock, which ends with its round: a program's
// accesses to that group, made all the while and once every message has come
// through, are each answered.
TEST(card_process_wake,
     accesses_to_a_group_are_answered_while_the_card_process_takes_its_messages) {
    qorl::testing::sim_environment sim;
    connected_stacks stacks(1);
    constexpr int messages = 300;
    std::string all;
    for (int m = 0; m < messages; ++m) {
        all += text_of(m, 0) + ";";
    }
    std::atomic<bool> send_failed{false};
    std::thread sender([&] {
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(hang_bound_ms);
        for (int m = 0; m < messages && !send_failed; ++m) {
            const std::string text = text_of(m, 0) + ";";
            int error = 0;
            while ((error = stacks.ull.send(16, text.data(), text.size())) == EAGAIN &&
                   std::chrono::steady_clock::now() < end) {
                std::this_thread::yield();  // the ring is full until the card process takes some
            }
            send_failed = error != 0;
        }
    });
    std::atomic<bool> received{false};
    std::atomic<bool> access_failed{false};
    std::atomic<bool> accessed{false};
    std::thread accessor([&] {
        // The last access begins once everything came through.
        for (bool last = false; !last;) {
            last = received;
            access_failed =
                access_failed || stacks.std_stack.control("sessions").rfind("failed", 0) == 0;
        }
        accessed = true;
    });
    EXPECT_TRUE(stacks.receive({{0, all}}));
    received = true;
    sender.join();
    EXPECT_FALSE(send_failed);
    if (!eventually([&] { return accessed.load(); }, hang_bound_ms)) {
        accessor.detach();  // blocked on the group's lock: left to the end of the program
        FAIL() << "an access still waits for the group's lock";
    }
    accessor.join();
    EXPECT_FALSE(access_failed);
}

// Threads that send at once, each on a session of its own, while the card
// process sleeps: one of them wakes it, and every message comes through.
TEST(card_process_wake,
     messages_of_threads_sent_at_once_to_the_sleeping_card_process_come_through) {
    qorl::testing::sim_environment sim;
    constexpr uint32_t senders = 4;
    constexpr int rounds = 15;
    connected_stacks stacks(senders);
    std::atomic<int> round_started{-1};
    std::atomic<uint32_t> sent{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (uint32_t k = 0; k < senders; ++k) {
        threads.emplace_back([&, k] {
            for (int round = 0; round < rounds; ++round) {
                // Woken, not spinning: on a machine of two CPUs, spinners
                // would keep the card process from ever finding itself idle.
                for (int started = round_started.load(); started < round;
                     started = round_started.load()) {
                    round_started.wait(started);
                }
                const std::string text = text_of(round, k);
                failed = failed || stacks.ull.send(16 + k, text.data(), text.size()) != 0;
                ++sent;
                sent.notify_all();
            }
        });
    }
    for (int round = 0; round < rounds && !failed; ++round) {
        if (round > 0 && !stacks.card_sleeps()) {
            ADD_FAILURE() << "the card process never slept";
            break;
        }
        round_started = round;
        round_started.notify_all();
        std::map<uint32_t, std::string> expected;
        for (uint32_t k = 0; k < senders; ++k) {
            expected[k] = text_of(round, k);
        }
        EXPECT_TRUE(stacks.receive(expected)) << "round " << round;
        const uint32_t all_sent = senders * static_cast<uint32_t>(round + 1);
        for (uint32_t now = sent.load(); now < all_sent; now = sent.load()) {
            sent.wait(now);
        }
    }
    round_started = rounds;
    round_started.notify_all();
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace qorl::sim::testing
