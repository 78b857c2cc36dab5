// The acceptor of this process on the FIX stack's interface of the host's
// loopback network, against kernel sockets of the test: hostile and unlucky
// peers on one port of one acceptor. The acceptor's clock runs ahead of the
// real one (each poll moves it 20 ms, and lets a real millisecond pass for
// the card process, which works on the real clock), so that the closes
// queued for the next second come within a few tens of real milliseconds.
// A step waits for both clocks: a loaded machine makes each poll slower,
// and the acceptor's second then takes more than a real one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../example-acceptor/records.h"
#include "qorl/fix/acceptor.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/log_capture.h"
#include "qorl/testing/network.h"
#include "qorl/testing/testing.h"
#include "qorl/v6/lookup.h"

namespace qorl::fix::loopback_testing {
namespace {

using qorl::fix::testing::named;
using qorl::testing::log_capture;
using std::chrono::steady_clock;

const char* const interface_address = "127.0.20.1";

// Each poll moves the acceptor's clock a fiftieth of a second.
constexpr int polls_a_second = 50;
timespec running_time{5000, 0};
timespec running_clock() {
    return running_time;
}

// A frame of tag=value text from fields written with "|" for SOH.
std::string frame(std::string body) {
    for (char& c : body) {
        c = c == '|' ? '\x01' : c;
    }
    body += '\x01';
    std::string text =
        "8=FIX.4.4\x01"
        "9=" +
        std::to_string(body.size()) + '\x01' + body;
    unsigned sum = 0;
    for (char c : text) {
        sum += static_cast<unsigned char>(c);
    }
    char tail[16];
    std::snprintf(tail, sizeof tail, "10=%03u\x01", sum % 256);
    return text + tail;
}

std::string from(const std::string& sender, const std::string& type, int number,
                 const std::string& rest = "") {
    return frame("35=" + type + "|49=" + sender + "|56=ACCEPTOR|34=" + std::to_string(number) +
                 "|52=20261215-12:00:00.000" + rest);
}

class loopback : public qorl::testing::sim_test {
  protected:
    void SetUp() override {
        for (const auto& words : std::vector<std::vector<std::string>>{
                 {"-t", "tcp_std", "-s", "1", "interface", "link", "set", "0", "address",
                  "02:00:00:00:00:09"},
                 {"-t", "tcp_std", "-s", "1", "interface", "ip", "set", "0", "address",
                  std::string(interface_address) + "/24"}}) {
            const auto r = qorl::testing::run_program(
                qorl::testing::program_path("qorl-net-hw-config"), words);
            ASSERT_EQ(r.status, 0) << r.err;
        }
        const std::string model = sim_.folder().write(
            "model.yaml",
            "fix_model:\n  fields: []\n  common_fields: []\n  message_types: []\n"
            "  currencies: []\n  previous_months: 1\n");
        const auto r = qorl::testing::run_program(
            qorl::testing::program_path("qorl-fix-model-conf"), {"-a", "0", "load", model});
        ASSERT_EQ(r.status, 0) << r.err;

        running_time = {5000, 0};
        Acceptor::set_clock(&running_clock);
        application.comp_id = "ACCEPTOR";
        application.on_logon = [this](const FixSourceHeader&, const Message&) { ++logons; };
        accelerator.emplace(qorl::v6::create_accelerator("0"));
        tree.emplace(qorl::hw::v5::enumerate_cores(qorl::v6::get_first_mmio(*accelerator)));
        const qorl::v6::tcp::tcp fix_stack(qorl::v6::find_tcp_core(*tree, 2));
        acceptor = std::make_unique<Acceptor>(
            application, fix_stack,
            qorl::hw::v5::a2c_stream(named(accelerator->enumerate_a2c_streams(), "FIX0_A2C")),
            qorl::hw::v5::c2a_stream(named(accelerator->enumerate_c2a_streams(), "FIX0_C2A")));
        port = qorl::testing::free_loopback_port();
        qorl_tcp_session_parameters parameters{};
        parameters.source_port = port;
        acceptor->add_peer(parameters, "PEER1");
        poll();
    }
    void TearDown() override {
        for (int fd : sockets) {
            ::close(fd);
        }
        acceptor.reset();
        Acceptor::set_clock(nullptr);
    }

    void poll() {
        acceptor->poll();
        std::this_thread::sleep_for(poll_pause);
        ++polls;
        running_time.tv_nsec += 1000000000 / polls_a_second;
        if (running_time.tv_nsec >= 1000000000) {
            running_time.tv_nsec -= 1000000000;
            ++running_time.tv_sec;
        }
    }

    // The bound of a step: a second of the acceptor's clock, in which it
    // does what it put off to the next second, then a second of the real
    // one, in which the card process does its part.
    class step {
      public:
        explicit step(const int& polls) : polls(polls), first(polls) {}
        bool open() {
            if (polls - first < polls_a_second) {
                return true;
            }
            const steady_clock::time_point now = steady_clock::now();
            if (end == steady_clock::time_point::max()) {
                end = now + std::chrono::seconds(1);
            }
            return now < end;
        }

      private:
        const int& polls;
        const int first;
        steady_clock::time_point end = steady_clock::time_point::max();  // not yet begun
    };

    // A connection to the acceptor's port, tried again while it is refused,
    // for at most a step.
    int connect_peer() {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        inet_pton(AF_INET, interface_address, &where.sin_addr);
        step bound(polls);
        while (bound.open()) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 &&
                errno != EINPROGRESS) {
                ::close(fd);
                ++refused;
                poll();
                continue;
            }
            while (bound.open()) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 0) == 1) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                    if (error == 0) {
                        sockets.push_back(fd);
                        return fd;
                    }
                    break;
                }
                poll();
            }
            ::close(fd);
            ++refused;
            poll();
        }
        return -1;
    }

    // Polls the acceptor until the peer has received a frame holding the
    // text (returned, "|" for SOH), or for at most a step.
    std::optional<std::string> expect(int fd, const std::string& text) {
        step bound(polls);
        while (bound.open()) {
            poll();
            char buffer[4096];
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                pending[fd].append(buffer, static_cast<size_t>(n));
            }
            for (size_t at; (at = pending[fd].find("\x01"
                                                   "10=")) != std::string::npos;) {
                const size_t last = pending[fd].find('\x01', at + 1);
                if (last == std::string::npos) {
                    break;
                }
                std::string frame = pending[fd].substr(0, last + 1);
                pending[fd].erase(0, last + 1);
                for (char& c : frame) {
                    c = c == '\x01' ? '|' : c;
                }
                if (frame.find(text) != std::string::npos) {
                    return frame;
                }
            }
            if (n == 0) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // Polls until the acceptor's side of the connection has closed, for at
    // most a step.
    bool closed_by_acceptor(int fd) {
        step bound(polls);
        while (bound.open()) {
            poll();
            char buffer[4096];
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                return true;
            }
        }
        return false;
    }

    void send_text(int fd, const std::string& text) {
        ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }

    void hang_up(int fd) {
        ::close(fd);
        sockets.erase(std::find(sockets.begin(), sockets.end(), fd));
    }

    // Rounds of a stranger's Logon refused and its connection closed by the
    // acceptor, then PEER1 logged on, answered and logged out on the same
    // port. An even round's stranger closes its socket, an odd one's keeps
    // it open, to be reset.
    void refuse_then_serve(int rounds) {
        for (int round = 0; round < rounds && !HasFatalFailure(); ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            refuse_then_serve_once(round);
        }
        EXPECT_EQ(logons, rounds);
        EXPECT_TRUE(log_capture::has("Resetting TCP session 0: its peer did not finish the close"));
    }

    void refuse_then_serve_once(int round) {
        const int stranger = connect_peer();
        ASSERT_GE(stranger, 0) << refused << " refusals";
        send_text(stranger, from("STRANGER", "A", 1, "|98=0|108=30|141=Y"));
        const auto logout = expect(stranger, "|35=5|");
        ASSERT_TRUE(logout);
        EXPECT_NE(logout->find("|34=1|"), std::string::npos) << *logout;
        EXPECT_NE(logout->find("|58=Unknown SenderCompID|"), std::string::npos) << *logout;
        ASSERT_TRUE(closed_by_acceptor(stranger));
        if (round % 2 == 0) {
            hang_up(stranger);
        }

        const int peer = connect_peer();
        ASSERT_GE(peer, 0) << refused << " refusals";
        send_text(peer, from("PEER1", "A", 1, "|98=0|108=30|141=Y"));
        const auto answer = expect(peer, "|35=A|");
        ASSERT_TRUE(answer);
        EXPECT_NE(answer->find("|34=1|"), std::string::npos) << *answer;
        const std::string id = "ROUND" + std::to_string(round);
        send_text(peer, from("PEER1", "1", 2, "|112=" + id));
        ASSERT_TRUE(expect(peer, "|112=" + id + "|"));
        send_text(peer, from("PEER1", "5", 3));
        ASSERT_TRUE(expect(peer, "|35=5|"));
        ASSERT_TRUE(closed_by_acceptor(peer));
        hang_up(peer);
    }

    Application application;
    std::optional<qorl::hw::v5::accelerator> accelerator;
    std::optional<qorl::hw::v5::core_tree> tree;
    // The card process never sits on a message (bench/machine_load.sh
    // loads a machine as a shared one is, where it did).
    std::optional<qorl::testing::stall_watch> watch{std::in_place};
    std::unique_ptr<Acceptor> acceptor;
    uint16_t port = 0;
    std::vector<int> sockets;
    std::map<int, std::string> pending;
    int logons = 0;
    int refused = 0;
    int polls = 0;
    // The real time a poll lets pass.
    std::chrono::milliseconds poll_pause{1};
    log_capture logs;
};

// Round after round on one port, whatever the refused peer does with its
// socket: half of them close it, the others keep it open to the end.
TEST_F(loopback, a_refused_logon_leaves_the_port_to_the_next_peer) {
    refuse_then_serve(30);
}

// The Logout that refuses an unknown SenderCompID is addressed to it only
// when it is a CompID the acceptor itself would take; otherwise it goes
// without TargetCompID, never with an empty one or one of control bytes.
TEST_F(loopback, a_refused_logons_logout_is_addressed_only_to_a_valid_comp_id) {
    const struct {
        const char* name;
        std::string sender;
        std::string target;  // the Logout's field, "" for none
        const char* reason = "|58=Unknown SenderCompID|";
    } rows[] = {
        {"a CompID", "STRANGER", "|56=STRANGER|"},
        {"the longest CompID", std::string(255, 'S'), "|56=" + std::string(255, 'S') + "|"},
        {"a DEL",
         "STR\x7f"
         "ANGER",
         ""},
        {"a NUL", std::string("STR\0ANGER", 9), ""},
        {"a tab", "STR\tANGER", ""},
        {"too long", std::string(256, 'S'), ""},
        // An empty field is refused by the core before the acceptor reads it.
        {"empty", "", "", "|58=Incorrect data format for value|"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int stranger = connect_peer();
        ASSERT_GE(stranger, 0) << refused << " refusals";
        send_text(stranger, from(row.sender, "A", 1, "|98=0|108=30|141=Y"));
        const auto logout = expect(stranger, "|35=5|");
        ASSERT_TRUE(logout);
        EXPECT_NE(logout->find(row.reason), std::string::npos) << *logout;
        if (row.target.empty()) {
            EXPECT_EQ(logout->find("|56="), std::string::npos) << *logout;
        } else {
            EXPECT_NE(logout->find(row.target), std::string::npos) << *logout;
        }
        EXPECT_TRUE(std::none_of(logout->begin(), logout->end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        })) << *logout;
        ASSERT_TRUE(closed_by_acceptor(stranger));
        hang_up(stranger);
    }
    EXPECT_EQ(logons, 0);
}

// A program that does other work between its polls, as on a loaded machine:
// the acceptor's second lasts longer than a real one, and the port passes
// on all the same.
TEST_F(loopback, a_refused_logon_leaves_the_port_to_the_next_peer_of_a_slow_poller) {
    poll_pause = std::chrono::milliseconds(25);
    refuse_then_serve(2);
}

// A card slow to send (its process stopped) while the acceptor refuses a
// Logon, closes and waits for the peer: the Logout still reaches the peer,
// and the session is reset only once the peer has had its time.
TEST_F(loopback, a_refused_logons_logout_reaches_the_peer_of_a_card_slow_to_send) {
    const int stranger = connect_peer();
    ASSERT_GE(stranger, 0);
    const int card_process = qorl_sim_card_process();
    ASSERT_GT(card_process, 0);
    // The connection's own event taken first: what waits next is the Logon.
    for (int i = 0; i < 1000 && !log_capture::has("TCP session 0 established"); ++i) {
        poll();
    }
    ASSERT_TRUE(log_capture::has("TCP session 0 established"));
    send_text(stranger, from("STRANGER", "A", 1, "|98=0|108=30|141=Y"));
    // The Logon waits on the acceptor's stream once the card has read it.
    const auto end = steady_clock::now() + std::chrono::seconds(10);
    while (qorl_sim_stream_depth("FIX0_A2C") <= 0 && steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(qorl_sim_stream_depth("FIX0_A2C"), 0);
    watch.reset();  // the card process is stopped on purpose
    ASSERT_EQ(kill(card_process, SIGSTOP), 0);
    // Let go however the polls fare: a poll may wait for a lock the stopped
    // process holds.
    std::thread release([card_process] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        kill(card_process, SIGCONT);
    });
    // Two seconds of the acceptor's clock: the refusal, its close at the
    // next second and more than the peer's time to finish it.
    for (int i = 0; i < 100; ++i) {
        poll();
    }
    release.join();
    const auto logout = expect(stranger, "|35=5|");
    ASSERT_TRUE(logout);
    EXPECT_NE(logout->find("|58=Unknown SenderCompID|"), std::string::npos) << *logout;
    EXPECT_TRUE(closed_by_acceptor(stranger));
}

TEST_F(loopback, a_connection_that_never_logs_on_is_closed) {
    acceptor->set_logon_timeout(std::chrono::seconds(1));
    // Connected and silent, and keeping its socket once we have closed ours.
    const int silent = connect_peer();
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(closed_by_acceptor(silent));
    EXPECT_TRUE(log_capture::has("Closing TCP session 0: no Logon within 1000 ms"));
    const auto& records = log_capture::records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& r) {
        return r.level == 1 && r.message.find("no Logon within") != std::string::npos;
    }));
    const int peer = connect_peer();
    ASSERT_GE(peer, 0) << refused << " refusals";
    send_text(peer, from("PEER1", "A", 1, "|98=0|108=30|141=Y"));
    ASSERT_TRUE(expect(peer, "|35=A|"));
    // A Logon ends the count: the session stays up past the time-out.
    for (int i = 0; i < 100; ++i) {
        poll();
    }
    send_text(peer, from("PEER1", "1", 2, "|112=STILL"));
    EXPECT_TRUE(expect(peer, "|112=STILL|"));
    EXPECT_EQ(logons, 1);
}

}  // namespace
}  // namespace qorl::fix::loopback_testing
