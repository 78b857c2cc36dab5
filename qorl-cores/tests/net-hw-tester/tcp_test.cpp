// TCP runs of the built tester on the simulated card: a client and server
// pair in one run, two runs that talk to each other, loopback, a Python echo
// server on 127.0.0.1, faults injected on the card, signals.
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
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "qorl/hw/sim.h"
#include "qorl/testing/child.h"
#include "qorl/testing/network.h"
#include "tester.h"

namespace qorl::tester_test {
namespace {

// The default card's TCP stacks on 10.0.0.0/16.
class tcp_runs : public tester {
  protected:
    void SetUp() override { configure_both_stacks("tcp", "10.0"); }
};

std::string const pair_server =
    "--type server --endpoint 5000 --size 256KiB --verify all --interface-id 0";
std::string const pair_client =
    "--type client --endpoint 10.0.0.1:5000 --size 256KiB --verify all --interface-id 1";

TEST_F(tcp_runs, a_client_and_a_server_of_one_run_send_and_verify_each_others_bytes) {
    // The second time with an MSS of 0: messages of the stack's default MSS;
    // the third with messages of 8992 bytes, which start at every 32nd offset
    // of the pattern.
    for (std::string const extra : {"", " --mss 0B", " --mss 8992B"}) {
        program_result const result =
            run({}, pair_server + extra + "\n" + pair_client + extra + "\n");
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        auto const lines = lines_of(result.out);
        ASSERT_GE(lines.size(), 2u) << result.out;
        EXPECT_EQ(lines[0], "Starting..");
        EXPECT_EQ(lines[1], "Started.");
        for (char const* line : {"session 0 established", "session 16 established",
                                 "session 0 closed", "session 16 closed"}) {
            EXPECT_TRUE(has_line(result.out, line)) << line << " in\n" << result.out;
        }
    }
}

TEST_F(tcp_runs, a_byte_damaged_on_the_card_fails_the_run_naming_its_session) {
    struct {
        char const* fault;
        char const* verify;
    } const cases[] = {
        {"corrupt-byte", "all"},  // in the middle of a message
        {"drop-byte", "first"},   // the next byte takes its place
        {"swap-bytes", "first"},  // two bytes in the wrong order
    };
    for (auto const& c : cases) {
        fresh_card();
        configure_interface("tcp_ull", 0, 0, "10.0.0.1/24", 1);
        configure_interface("tcp_ull", 0, 1, "10.0.0.2/24", 2);
        // What the server (slot 0) receives is damaged.
        EXPECT_EQ(control("tcp_ull/506", {c.fault, "0"}), "ok\n");
        std::string const verify = std::string(" --verify ") + c.verify;
        program_result const result = run(
            {}, "--type server --endpoint 5000 --size 256KiB --interface-id 0" + verify +
                    "\n--type client --endpoint 10.0.0.1:5000 --size 256KiB --interface-id 1\n");
        EXPECT_EQ(result.status, 1) << c.fault << "\n" << result.out;
        EXPECT_EQ(result.err, "Failed because Corrupted data session 0.\n") << c.fault;
    }
}

TEST_F(tcp_runs, a_failed_run_closes_its_sessions_on_the_card) {
    fresh_card();
    configure_interface("tcp_ull", 0, 0, "10.0.0.1/24", 1);
    configure_interface("tcp_ull", 0, 1, "10.0.0.2/24", 2);
    EXPECT_EQ(control("tcp_ull/506", {"corrupt-byte", "0"}), "ok\n");
    program_result const failed =
        run({},
            "--type server --endpoint 5000 --size 256KiB --interface-id 0 --verify all\n"
            "--type client --endpoint 10.0.0.1:5000 --size 256KiB --interface-id 1\n");
    ASSERT_EQ(failed.status, 1) << failed.out;
    // Left open, they would refuse the next run ("No route to host").
    EXPECT_EQ(control("tcp_ull/506", {"sessions"}), "overflow 0 malformed 0\n");

    // Nothing the failed run left on the stack's streams reaches the next
    // one: a lone server without a peer waits, with no stale close.
    auto lone = start({"-M", "rx"}, "--type server --endpoint 5000 --size 1KiB\n");
    ASSERT_TRUE(lone->wait_for_output("Started.\n")) << lone->err();
    EXPECT_FALSE(lone->wait_for_output("session 0", std::chrono::seconds(1))) << lone->out();
    lone->signal(SIGINT);
    EXPECT_EQ(lone->wait(), 0) << lone->err();
    EXPECT_EQ(lone->out(), "Starting..\nStarted.\nsession 0 closed\n");
    // Nor stale data: the same pair runs whole.
    program_result const next =
        run({},
            "--type server --endpoint 5000 --size 256KiB --interface-id 0 --verify all\n"
            "--type client --endpoint 10.0.0.1:5000 --size 256KiB --interface-id 1\n");
    EXPECT_EQ(next.status, 0) << next.err;
}

// What a user meets after a run that went wrong: the same run again on the
// same card works, whether the run failed after its server listened or its
// program was killed with the listen open; a listen of a program still
// running is left to it.
TEST_F(tcp_runs, after_a_failed_or_killed_run_the_same_run_succeeds) {
    std::string const pair =
        "--type server --endpoint 5000 --size 16KiB --interface-id 0\n"
        "--type client --endpoint 10.0.0.1:5000 --size 16KiB --interface-id 1\n";
    std::string const file = session_file(pair);
    auto run_with = [&](std::string const& faults) {
        return run_with_faults(tester_path(), {"-c", file}, faults);
    };
    // The open of the server's slot fails once the card has it listening.
    program_result const failed = run_with("qorl_hw_poll_until_equal_to=EIO:1");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "Failed because Input/output error.\n");
    EXPECT_EQ(control("tcp_ull/506", {"sessions"}), "overflow 0 malformed 0\n");
    program_result const after_failure = run_with("");
    EXPECT_EQ(after_failure.status, 0) << after_failure.err;

    std::string const lone = "--type server --endpoint 5000 --size 1KiB\n";
    auto killed = start({"-M", "rx"}, lone);
    ASSERT_TRUE(killed->wait_for_output("Started.\n")) << killed->err();
    killed->signal(SIGKILL);
    EXPECT_EQ(killed->wait(), 128 + SIGKILL);
    EXPECT_EQ(control("tcp_ull/506", {"sessions"}).rfind("0 state 1 ", 0), 0u);
    program_result const after_kill = run_with("");
    EXPECT_EQ(after_kill.status, 0) << after_kill.err;
    EXPECT_TRUE(has_line(after_kill.out, "session 0 closed")) << after_kill.out;

    auto running = start({"-M", "rx"}, lone);
    ASSERT_TRUE(running->wait_for_output("Started.\n")) << running->err();
    program_result const refused = run_with("");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "Failed because No route to host.\nSession 0 (line 1 of the session file) is open "
              "already, by another program using the card: stop it first, or choose another "
              "stack.\n");
    running->signal(SIGINT);
    EXPECT_EQ(running->wait(), 0) << running->err();
    EXPECT_EQ(running->out(), "Starting..\nStarted.\nsession 0 closed\n");
}

// A session whose interface cannot carry it says so, naming the session,
// the interface and the stack.
TEST_F(tcp_runs, a_session_on_an_interface_without_address_names_what_to_configure) {
    program_result const result =
        run({},
            "--type server --endpoint 5000 --size 1KiB\n"
            "--type client --endpoint 10.0.0.1:5000 --size 1KiB --interface-id 3\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "Failed because No route to host.\nSession 16 (line 2 of the session file) opens "
              "on interface 3 of TCP stack 0, which has no address or no link: configure the "
              "interface first.\n");
    // The server opened before it is closed again.
    EXPECT_EQ(control("tcp_ull/506", {"sessions"}), "overflow 0 malformed 0\n");
}

// The card's disk cannot hold a session's queue: the run fails at the open
// with the lack of room, never as a refusal, and the card names the folder
// where the room lacks.
TEST_F(tcp_runs, a_session_the_cards_disk_cannot_hold_fails_the_run_naming_the_lack_of_room) {
    std::string const folder = sim().state_folder();
    int const status = qorl::testing::in_small_file_system(folder, "64m", [&] {
        // A card of the file system's own: its interface configured anew.
        configure_interface("tcp_ull", 0, 0, "10.0.0.1/24", 1);
        if (!qorl::testing::fill_file_system(folder)) {
            return 2;
        }
        program_result const result = run({}, "--type server --endpoint 5000 --size 1KiB\n");
        std::regex const said("qorl-hw: cannot reserve [0-9]+ bytes for the card's state in " +
                              folder +
                              ": No space left on device\nFailed because No space left on "
                              "device\\.\n");
        if (result.status == 1 && std::regex_match(result.err, said)) {
            return 0;
        }
        std::fprintf(stderr, "status %d, said:\n%s", result.status, result.err.c_str());
        return 1;
    });
    qorl::testing::ran_in_file_system(status);
}

// A listening socket on the host's loopback network whose queue of
// connections not yet accepted is full: the kernel drops the SYNs that come.
class full_listener {
  public:
    full_listener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(0x7f000a02);  // 127.0.10.2
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 0) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            connect(waiting_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~full_listener() {
        close(waiting_);
        close(listener_);
    }
    full_listener(full_listener const&) = delete;
    full_listener& operator=(full_listener const&) = delete;
    std::uint16_t port() const { return port_; }

  private:
    int listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int waiting_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port_ = 0;
};

TEST_F(tcp_runs, a_connect_refused_or_unanswered_fails_the_run_saying_which) {
    full_listener full;
    ASSERT_NE(full.port(), 0);
    configure_interface("tcp_ull", 0, 2, "127.0.10.1/24", 4);
    struct {
        std::string endpoint;
        int interface;
        char const* session_line;
        char const* error;
    } const cases[] = {
        // 10.0.0.1 is the card's, with nothing listening on 5999: the connect
        // ends reset, having sent nothing.
        {"10.0.0.1:5999", 1, "session 0 reset by peer",
         "Failed because Reset on session 0 before the end of its transfer (sent 0 of 1024 "
         "bytes).\n"},
        // Nobody owns 10.0.0.9: the SYN goes unanswered until the retry
        // time-out (a second).
        {"10.0.0.9:5999", 1, "session 0 closed",
         "Failed because Connect timed out on session 0.\n"},
        // A host peer that takes no more connections: the kernel drops the
        // SYN, and the next one after a second.
        {"127.0.10.2:" + std::to_string(full.port()), 2, "session 0 closed",
         "Failed because Connect timed out on session 0.\n"},
    };
    for (auto const& c : cases) {
        program_result const result = run({"-M", "tx"}, "--type client --endpoint " + c.endpoint +
                                                            " --size 1KiB --interface-id " +
                                                            std::to_string(c.interface) + "\n");
        EXPECT_EQ(result.status, 1) << c.endpoint << "\n" << result.out;
        EXPECT_TRUE(has_line(result.out, c.session_line)) << c.endpoint << "\n" << result.out;
        EXPECT_EQ(result.err, c.error) << c.endpoint;
    }
}

TEST_F(tcp_runs, a_server_run_and_a_client_run_in_two_processes) {
    auto server = start({"-s", "1", "-M", "rx"},
                        "--type server --endpoint 6000 --size 512KiB --verify all "
                        "--shutdown-policy receive_complete\n");
    ASSERT_TRUE(server->wait_for_output("Started.\n")) << server->err();
    program_result const client =
        run({"-M", "tx"}, "--type client --endpoint 10.0.1.1:6000 --size 512KiB\n");
    EXPECT_EQ(client.status, 0) << client.err;
    EXPECT_TRUE(has_line(client.out, "session 0 established")) << client.out;
    EXPECT_TRUE(has_line(client.out, "session 0 closed")) << client.out;
    EXPECT_EQ(server->wait(), 0) << server->err();
    EXPECT_EQ(server->err(), "");
    EXPECT_TRUE(has_line(server->out(), "session 0 established")) << server->out();
    EXPECT_TRUE(has_line(server->out(), "session 0 closed")) << server->out();
}

TEST_F(tcp_runs, a_loopback_run_echoes_what_another_run_sends) {
    // The echo closes once it has sent back its size; the client once it has
    // received its bytes back, whole and in order.
    auto echo = start({"-s", "1", "-M", "loopback"},
                      "--type server --endpoint 7000 --size 256KiB\n"
                      "--type server --endpoint 7001\n");
    ASSERT_TRUE(echo->wait_for_output("Started.\n")) << echo->err();
    program_result const client =
        run({},
            "--type client --endpoint 10.0.1.1:7000 --size 256KiB --verify all "
            "--shutdown-policy receive_complete\n");
    EXPECT_EQ(client.status, 0) << client.err;
    EXPECT_TRUE(has_line(client.out, "session 0 closed")) << client.out;
    // The second echo session never had a peer: the echo run goes on until
    // it is stopped.
    echo->signal(SIGINT);
    EXPECT_EQ(echo->wait(), 0) << echo->err();
    EXPECT_EQ(echo->err(), "");
}

TEST_F(tcp_runs, a_run_against_a_python_echo_server_on_the_loopback_network) {
    qorl::testing::python_peer python(qorl::testing::python_echo_server);
    ASSERT_NE(python.port(), 0) << "python3 echo server did not start";
    configure_interface("tcp_ull", 0, 2, "127.0.0.2/8", 4);
    program_result const result =
        run({}, "--type client --endpoint 127.0.0.1:" + std::to_string(python.port()) +
                    " --size 1MiB --verify all --interface-id 2 --shutdown-policy "
                    "receive_complete\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(has_line(result.out, "session 0 established")) << result.out;
    EXPECT_TRUE(has_line(result.out, "session 0 closed")) << result.out;
}

TEST_F(tcp_runs, messages_that_no_session_can_take) {
    struct {
        char const* message;  // pushed on the server's a2c data stream, in hex
        char const* error;
    } const cases[] = {
        // Shorter than the stack's header: the layer flags it damaged.
        {"01020304", "Damaged message of 4 bytes on a data stream (Bad message)"},
        // Data of slot 5, where no session was opened.
        {"000a0100050000004142", "Unexpected message on session 5"},
    };
    for (auto const& c : cases) {
        fresh_card();
        configure_interface("tcp_ull", 0, 0, "10.0.0.1/24", 1);
        auto server = start({"-M", "rx"}, "--type server --endpoint 5000 --size 1KiB\n");
        ASSERT_TRUE(server->wait_for_output("Started.\n")) << server->err();
        program_result const pushed =
            qorl::testing::run_program(qorl::testing::program_path("qorl-sim"),
                                       {"push", "TCP0_CHAN0_DATA", c.message}, variables());
        ASSERT_EQ(pushed.status, 0) << pushed.err;
        EXPECT_EQ(server->wait(), 1) << server->out();
        EXPECT_EQ(server->err(), std::string("Failed because ") + c.error + ".\n");
    }
}

TEST_F(tcp_runs, a_first_signal_stops_the_run_in_order_a_second_ends_it_at_once) {
    // A pair in the middle of a slow transfer: the signal closes both
    // sessions before the run ends, so that the next run finds them closed.
    auto once = start({},
                      "--type server --endpoint 5000 --size 1MiB --tx-bandwidth 10kB\n"
                      "--type client --endpoint 10.0.0.1:5000 --size 1MiB --interface-id 1 "
                      "--tx-bandwidth 10kB\n");
    ASSERT_TRUE(once->wait_for_output("session 0 established\n")) << once->err();
    ASSERT_TRUE(once->wait_for_output("session 16 established\n")) << once->err();
    once->signal(SIGINT);
    EXPECT_EQ(once->wait(), 0) << once->err();
    EXPECT_EQ(once->err(), "");
    EXPECT_TRUE(has_line(once->out(), "session 0 closed")) << once->out();
    EXPECT_TRUE(has_line(once->out(), "session 16 closed")) << once->out();
    EXPECT_EQ(control("tcp_ull/506", {"sessions"}), "overflow 0 malformed 0\n");

    std::string const waiting = "--type server --endpoint 5000 --size 1KiB\n";
    auto twice = start({"-M", "rx"}, waiting);
    ASSERT_TRUE(twice->wait_for_output("Started.\n")) << twice->err();
    twice->signal(SIGTERM);
    twice->signal(SIGINT);
    EXPECT_EQ(twice->wait(), 1);
    // No "Failed because" line (a sanitizer may warn of the handler's exit).
    EXPECT_EQ(twice->err().find("Failed because"), std::string::npos) << twice->err();
}

// A peer on 127.0.0.1 that counts the bytes of the one connection it takes
// and keeps it open until the other side closes it.
class counting_peer {
  public:
    counting_peer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(listener_, 1) == 0 &&
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~counting_peer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    counting_peer(counting_peer const&) = delete;
    counting_peer& operator=(counting_peer const&) = delete;

    int port() const { return port_; }
    std::size_t received() const { return received_; }
    bool closed() const { return closed_; }

  private:
    // Polls, so that the destructor ends it whatever the peer did.
    bool ready(int descriptor) const {
        pollfd entry{descriptor, POLLIN, 0};
        while (!stop_) {
            if (poll(&entry, 1, 50) > 0) {
                return true;
            }
        }
        return false;
    }
    void serve() {
        if (port_ == 0 || !ready(listener_)) {
            return;
        }
        int const connection = accept(listener_, nullptr, nullptr);
        char buffer[4096];
        while (connection >= 0 && ready(connection)) {
            ssize_t const got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) {
                closed_ = true;
                break;
            }
            received_ += static_cast<std::size_t>(got);
        }
        if (connection >= 0) {
            close(connection);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> received_{0};
    std::atomic<bool> closed_{false};
    std::thread thread_;
};

TEST_F(tcp_runs, a_first_signal_closes_a_session_waiting_for_its_close_delay_at_once) {
    counting_peer peer;
    ASSERT_NE(peer.port(), 0);
    configure_interface("tcp_ull", 0, 2, "127.0.0.2/8", 4);
    // Its bytes sent, the session waits an hour before it closes.
    auto run =
        start({"-M", "tx"}, "--type client --endpoint 127.0.0.1:" + std::to_string(peer.port()) +
                                " --size 1KiB --interface-id 2 --close-delay 3600000\n");
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (peer.received() < 1024 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(peer.received(), 1024u) << run->out() << run->err();
    EXPECT_FALSE(peer.closed());
    run->signal(SIGINT);
    EXPECT_EQ(run->wait(std::chrono::seconds(60)), 0) << run->out() << run->err();
    EXPECT_EQ(run->err(), "");
    EXPECT_TRUE(has_line(run->out(), "session 0 closed")) << run->out();
    EXPECT_EQ(control("tcp_ull/506", {"sessions"}), "overflow 0 malformed 0\n");
}

// How a Python receiver reads one connection: 64 KiB a call and then a pause
// (0: it reads at once again); it resets the connection once reset_at bytes
// have arrived (0: never).
struct reading {
    int pause_us = 0;
    long long reset_at = 0;
};

// A plain Python receiver on 127.0.10.2 that takes one connection after
// another, the k-th read as plan[k] says (the last one from then on),
// checking the tester's pattern (byte x of a stream is x mod 256). For each
// connection it prints "BYTES clean|reset FIRST_BAD_OFFSET" (-1: none) once
// it has ended.
char const* const python_receiver_program =
    "import socket, struct, sys, time\n"
    "plans = [tuple(int(v) for v in p.split(':')) for p in sys.argv[1].split()]\n"
    "pattern = bytes(range(256)) * 300\n"
    "s = socket.socket()\n"
    "s.bind(('127.0.10.2', 0))\n"
    "s.listen(1)\n"
    "print(s.getsockname()[1], flush=True)\n"
    "while True:\n"
    "    c, _ = s.accept()\n"
    "    pause, reset_at = plans.pop(0) if len(plans) > 1 else plans[0]\n"
    "    count, bad, end = 0, -1, 'clean'\n"
    "    try:\n"
    "        while True:\n"
    "            d = c.recv(65536)\n"
    "            if not d:\n"
    "                break\n"
    "            o = count % 256\n"
    "            if bad < 0 and d != pattern[o:o + len(d)]:\n"
    "                bad = count + next(i for i in range(len(d))\n"
    "                                   if d[i] != pattern[o + i])\n"
    "            count += len(d)\n"
    "            if reset_at and count >= reset_at:\n"
    "                c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,\n"
    "                             struct.pack('ii', 1, 0))\n"
    "                end = 'reset'\n"
    "                break\n"
    "            if pause:\n"
    "                time.sleep(pause / 1e6)\n"
    "    except OSError:\n"
    "        end = 'reset'\n"
    "    c.close()\n"
    "    print(count, end, bad, flush=True)\n";

class python_receiver : public python_peer {
  public:
    explicit python_receiver(std::vector<reading> const& plan)
        : python_peer(python_receiver_program, {plans_of(plan)}) {
        if (pid_ < 0) {
            return;
        }
        port_ = next_line(std::chrono::seconds(30)).value_or("");
    }

    std::string const& port() const { return port_; }

    // The next whole line it prints, or nothing after the time-out.
    std::optional<std::string> next_line(std::chrono::milliseconds timeout) {
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            bool ended = false;
            if (!read_some(deadline, pending_, ended)) {
                return std::nullopt;
            }
        }
    }

  private:
    static std::string plans_of(std::vector<reading> const& plan) {
        std::string plans;
        for (reading const& each : plan) {
            plans += std::to_string(each.pause_us) + ":" + std::to_string(each.reset_at) + " ";
        }
        return plans;
    }

    std::string port_;
    std::string pending_;
};

std::string ten_megabytes_to(python_receiver const& receiver) {
    return "--type client --endpoint 127.0.10.2:" + receiver.port() +
           " --size 10MB --interface-id 2\n";
}

TEST_F(tcp_runs, a_close_right_after_the_last_send_delivers_every_byte_to_a_python_receiver) {
    // A slow reader (a pause after each 64 KiB) keeps the session's queue
    // full, so the close finds bytes still to send; one that reads at once
    // lets the tester fill the stream faster than the card takes it, so the
    // close finds messages still on the stream. Each lost the end of the
    // stream in some runs only: many runs, one after another on one card.
    int const runs = 20;
    std::vector<reading> plan;
    for (int round = 0; round < runs; ++round) {
        plan.push_back({round % 2 == 0 ? 1000 : 0, 0});
    }
    python_receiver receiver(plan);
    ASSERT_FALSE(receiver.port().empty()) << "python3 receiver did not start";
    configure_interface("tcp_ull", 0, 2, "127.0.10.1/24", 4);
    for (int round = 0; round < runs; ++round) {
        program_result const result = run({"-p", "tcp", "-M", "tx"}, ten_megabytes_to(receiver));
        std::optional<std::string> const got = receiver.next_line(std::chrono::seconds(60));
        ASSERT_TRUE(got) << "run " << round << ": the receiver saw no end of stream\n"
                         << result.out << result.err;
        // The tester's status and the receiver agree: every byte, in order.
        EXPECT_EQ(*got, "10000000 clean -1") << "run " << round;
        EXPECT_EQ(result.status, 0) << "run " << round << "\n" << result.out << result.err;
        EXPECT_EQ(result.err, "") << "run " << round;
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
}

TEST_F(tcp_runs, a_run_whose_peer_resets_before_the_last_byte_fails) {
    // Reset by the receiver when 9,000,000 of the 10,000,000 bytes have
    // arrived, and when all but the last 10,000 (the tester has given the card
    // every byte and closed the session by then): neither run delivered every
    // byte, so neither may end with status 0.
    std::vector<reading> const plan{{0, 9000000}, {0, 9990000}};
    python_receiver receiver(plan);
    ASSERT_FALSE(receiver.port().empty()) << "python3 receiver did not start";
    configure_interface("tcp_ull", 0, 2, "127.0.10.1/24", 4);
    for (reading const& each : plan) {
        program_result const result = run({"-p", "tcp", "-M", "tx"}, ten_megabytes_to(receiver));
        std::optional<std::string> const got = receiver.next_line(std::chrono::seconds(60));
        ASSERT_TRUE(got) << each.reset_at;
        EXPECT_EQ(got->substr(got->find(' ')), " reset -1") << each.reset_at;
        EXPECT_EQ(result.status, 1) << each.reset_at << "\n" << result.out << result.err;
        EXPECT_TRUE(has_line(result.out, "session 0 reset by peer")) << each.reset_at << result.out;
        EXPECT_EQ(result.err.rfind("Failed because Reset on session 0 before the end of its "
                                   "transfer (sent ",
                                   0),
                  0u)
            << each.reset_at << ": " << result.err;
    }
}

// The card process takes the connection a run hands it late, as a busy one
// does: later than the connect's retry time-out (a second), which the kernel
// answered at once; and so late that it goes first (killed here, as it ends
// when its last program has gone just as the next one comes), taking what
// was handed to it along.
TEST_F(tcp_runs, a_connect_to_a_listening_python_receiver_outlasts_a_late_card_process) {
    struct {
        int late_ms;
        bool goes;  // the card process goes before it takes the connection
    } const cases[] = {{1500, false}, {10000, true}};
    python_receiver receiver({{0, 0}});
    ASSERT_FALSE(receiver.port().empty()) << "python3 receiver did not start";
    configure_interface("tcp_ull", 0, 2, "127.0.10.1/24", 4);
    for (auto const& c : cases) {
        ASSERT_EQ(control("tcp_ull/506", {"take-late", std::to_string(c.late_ms)}), "ok\n");
        auto const run = start({"-p", "tcp", "-M", "tx"}, ten_megabytes_to(receiver));
        // Its session opened: the socket is the card process's to take.
        ASSERT_TRUE(run->wait_for_output("Started.\n")) << run->err();
        if (c.goes) {
            int const card_process = qorl_sim_card_process();
            ASSERT_GT(card_process, 0);
            ASSERT_EQ(control("tcp_ull/506", {"take-late", "0"}), "ok\n");
            ASSERT_EQ(kill(card_process, SIGKILL), 0);
        }
        std::optional<int> const status = run->wait();
        std::optional<std::string> const got = receiver.next_line(std::chrono::seconds(60));
        ASSERT_TRUE(got) << c.late_ms << ": the receiver saw no end of stream\n"
                         << run->out() << run->err();
        EXPECT_EQ(*got, "10000000 clean -1") << c.late_ms;
        EXPECT_EQ(status, 0) << c.late_ms << "\n" << run->out() << run->err();
        EXPECT_EQ(run->err(), "") << c.late_ms;
    }
}

// A stack of 10 slots on 4 data streams each way: shares of 3, 3, 3 and 1.
std::string ten_slot_board() {
    std::string streams;
    auto stream = [&](std::string const& name, char const* direction) {
        streams += std::string(streams.empty() ? "" : ", ") + "{\"name\": \"" + name +
                   "\", \"dir\": \"" + direction + "\", \"core\": \"tcp_std\"" +
                   (name.find("EMI") != std::string::npos ? ", \"mtu\": 64" : "") + "}";
    };
    for (int k = 0; k < 4; ++k) {
        stream("TCP0_CHAN" + std::to_string(k) + "_DATA", "a2c");
        stream("TCP0_CHAN" + std::to_string(k) + "_DATA", "c2a");
    }
    stream("TCP0_CHAN0_EMI", "a2c");
    stream("TCP0_CHAN0_EMI", "c2a");
    return "{\"accelerators\": [{\"name\": \"sim0\", \"mmios\": [{\"name\": \"bar0\", \"size\": "
           "1048576, \"root\": {\"id\": \"top\", \"hwid\": 106, \"major\": 1, \"base\": 0, "
           "\"size\": 4096, \"children\": [{\"id\": \"tcp_std\", \"hwid\": 59, \"major\": 2, "
           "\"minor\": 3, \"base\": 65536, \"size\": 4096, \"params\": {\"sessions\": 10}}]}}], "
           "\"streams\": [" +
           streams + "]}]}";
}

class ten_slots : public tester {
  protected:
    ten_slots() : tester(ten_slot_board()) {}
};

TEST_F(ten_slots, every_slot_is_opened_once_when_the_streams_do_not_divide_the_slots) {
    configure_interface("tcp_std", 0, 0, "10.0.2.1/24", 1);
    configure_interface("tcp_std", 0, 1, "10.0.2.2/24", 2);
    std::string lines;
    for (int i = 0; i < 5; ++i) {
        lines += "--type server --endpoint " + std::to_string(5000 + i) +
                 " --size 16KiB --verify all --interface-id 0\n";
    }
    for (int i = 0; i < 5; ++i) {
        lines += "--type client --endpoint 10.0.2.1:" + std::to_string(5000 + i) +
                 " --size 16KiB --verify all --interface-id 1\n";
    }
    program_result const result = run({}, lines);
    EXPECT_EQ(result.status, 0) << result.err;
    for (int slot = 0; slot < 10; ++slot) {
        EXPECT_TRUE(has_line(result.out, "session " + std::to_string(slot) + " established"))
            << slot << " in\n"
            << result.out;
        EXPECT_TRUE(has_line(result.out, "session " + std::to_string(slot) + " closed"))
            << slot << " in\n"
            << result.out;
    }
}

}  // namespace
}  // namespace qorl::tester_test
