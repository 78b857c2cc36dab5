// Runs of the built tester whose Python peer on the loopback network ends
// its side of a session: a TCP peer that closes before it has sent what the
// session's --size expects fails the run at once, one that sends it all and
// closes does not; a UDP peer has no close to see.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "qorl/testing/child.h"
#include "qorl/testing/network.h"
#include "tester.h"

namespace qorl::tester_test {
namespace {

// A Python peer of a tester's server on ADDRESS:PORT that sends COUNT bytes
// of the tester's pattern from stream offset OFFSET and then, as ENDING says:
// "close" closes its socket; "half-close" shuts its sending side and reads
// until the tester closes. It prints "sent COUNT read BYTES" (TCP) or "sent
// COUNT" (UDP), or "reset after BYTES" when the tester reset it.
char const* const python_closing_peer =
    "import socket, sys, time\n"
    "kind, address, port, offset, count, ending = sys.argv[1:]\n"
    "port, offset, count = int(port), int(offset), int(count)\n"
    "data = (bytes(range(256)) * ((offset + count) // 256 + 1))[offset:offset + count]\n"
    "if kind == 'udp':\n"
    "    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
    "    for at in range(0, count, 1024):\n"
    "        s.sendto(data[at:at + 1024], (address, port))\n"
    "    s.close()\n"
    "    print('sent', count, flush=True)\n"
    "    sys.exit()\n"
    "give_up = time.monotonic() + 60\n"
    "while True:\n"
    "    try:\n"
    "        s = socket.create_connection((address, port), timeout=60)\n"
    "        break\n"
    "    except ConnectionRefusedError:\n"
    "        if time.monotonic() > give_up:\n"
    "            raise\n"
    "        time.sleep(0.05)\n"
    "s.sendall(data)\n"
    "got = 0\n"
    "try:\n"
    "    if ending == 'half-close':\n"
    "        s.shutdown(socket.SHUT_WR)\n"
    "        while True:\n"
    "            d = s.recv(65536)\n"
    "            if not d:\n"
    "                break\n"
    "            got += len(d)\n"
    "    s.close()\n"
    "    print('sent', count, 'read', got, flush=True)\n"
    "except ConnectionResetError:\n"
    "    print('reset after', got, flush=True)\n";

// The peer program, run to its end within a bound.
class closing_peer : public python_peer {
  public:
    closing_peer(std::string const& kind, std::string const& address, std::uint16_t port,
                 std::uint64_t offset, std::uint64_t count, std::string const& ending)
        : python_peer(python_closing_peer,
                      {kind, address, std::to_string(port), std::to_string(offset),
                       std::to_string(count), ending}) {}

    // What it printed once it ended, or nothing when it did not end within
    // the bound (it is then ended).
    std::optional<std::string> said(std::chrono::seconds timeout = std::chrono::seconds(90)) {
        if (pid_ < 0) {
            return std::nullopt;
        }
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        std::string text;
        bool ended = false;
        while (read_some(deadline, text, ended)) {
        }
        if (!ended) {
            return std::nullopt;
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return "status " + std::to_string(status) + ": " + text;
        }
        return text;
    }
};

// The tester's two TCP stacks of the default card, each with an interface on
// the loopback network.
struct stack_case {
    char const* name;
    char const* index;  // the tester's -s: 0 the ULL stack, 1 the STD stack
    char const* address;
};

stack_case const tcp_stacks[] = {
    {"ULL", "0", "127.0.12.1"},
    {"STD", "1", "127.0.12.2"},
};

class peer_close : public tester {
  protected:
    void SetUp() override {
        configure_interface("tcp_ull", 0, 0, std::string(tcp_stacks[0].address) + "/8", 1);
        configure_interface("tcp_std", 0, 0, std::string(tcp_stacks[1].address) + "/8", 3);
    }
};

// What the peer does and how the run ends.
struct closing_case {
    char const* name;
    char const* mode;
    char const* line;  // the session's line after its endpoint
    std::uint64_t peer_sends;
    char const* peer_ending;
    int status;
    char const* error;  // what the run says on standard error, a pattern
    char const* peer_said;
};

TEST_F(peer_close, a_peer_that_closes_before_the_size_fails_the_run_one_that_sends_it_does_not) {
    std::string const failed =
        "Failed because Closed by peer on session 0 before the end of its transfer \\(";
    closing_case const cases[] = {
        // Before the fix it stayed at "session 0 half closed" for ever.
        {"receive_complete, 1024 bytes then a close", "rx",
         " --size 64KiB --verify all --shutdown-policy receive_complete", 1024, "close", 1,
         "received 1024 of 65536 bytes\\)\\.\n", "sent 1024 read 0\n"},
        // Before the fix it ended "session 0 closed" with status 0.
        {"both, 1024 bytes then a half close", "both", " --size 1MiB --verify all", 1024,
         "half-close", 1, "sent [0-9]+ of 1048576 bytes, received 1024 of 1048576 bytes\\)\\.\n",
         nullptr},
        {"receive_complete, every byte then a close", "rx",
         " --size 64KiB --verify all --shutdown-policy receive_complete", 65536, "close", 0, "",
         "sent 65536 read 0\n"},
        {"both, every byte then a half close", "both", " --size 1MiB --verify all", 1048576,
         "half-close", 0, "", "sent 1048576 read 1048576\n"},
    };
    // One card for every run: a failed run leaves its stack to the next.
    for (stack_case const& stack : tcp_stacks) {
        for (closing_case const& c : cases) {
            std::string const what = std::string(stack.name) + ", " + c.name;
            std::uint16_t const port = qorl::testing::free_loopback_port();
            auto run = start({"-s", stack.index, "-M", c.mode},
                             "--type server --endpoint " + std::to_string(port) + c.line + "\n");
            ASSERT_TRUE(run->wait_for_output("Started.\n")) << what << "\n" << run->err();
            closing_peer peer("tcp", stack.address, port, 0, c.peer_sends, c.peer_ending);
            // Bounded: a run that waits for bytes that never come fails here.
            EXPECT_EQ(run->wait(std::chrono::seconds(60)), c.status) << what << "\n"
                                                                     << run->out() << run->err();
            std::string const error = c.status == 0 ? "" : failed + c.error;
            EXPECT_TRUE(std::regex_match(run->err(), std::regex(error)))
                << what << ": " << run->err();
            EXPECT_TRUE(has_line(run->out(), "session 0 established")) << what << run->out();
            std::optional<std::string> const said = peer.said();
            ASSERT_TRUE(said) << what << ": the peer did not end";
            if (c.peer_said != nullptr) {
                EXPECT_EQ(*said, c.peer_said) << what;
            }
        }
    }
}

// A UDP peer's close sends nothing: a receive_complete server whose first
// peer sends 1024 bytes and closes its socket waits on, and ends once a
// second peer has sent the rest.
TEST_F(peer_close, a_udp_server_counts_on_past_a_peer_that_closed_its_socket) {
    configure_interface("udp_ull", 0, 0, "127.0.12.3/8", 5);
    std::uint16_t const port = qorl::testing::free_loopback_port(SOCK_DGRAM);
    auto run = start({"-p", "udp", "-M", "rx"},
                     "--type server --endpoint " + std::to_string(port) +
                         " --size 64KiB --verify all --shutdown-policy receive_complete\n");
    ASSERT_TRUE(run->wait_for_output("Started.\n")) << run->err();
    closing_peer first("udp", "127.0.12.3", port, 0, 1024, "close");
    EXPECT_EQ(first.said(), "sent 1024\n");
    closing_peer second("udp", "127.0.12.3", port, 1024, 65536 - 1024, "close");
    EXPECT_EQ(second.said(), "sent 64512\n");
    EXPECT_EQ(run->wait(std::chrono::seconds(60)), 0) << run->out() << run->err();
    EXPECT_EQ(run->err(), "");
    EXPECT_TRUE(has_line(run->out(), "session 0 rx closed")) << run->out();
}

}  // namespace
}  // namespace qorl::tester_test
