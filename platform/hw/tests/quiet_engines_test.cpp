// The engines' quiet work: a run of an engine's work that found nothing to do
// says until when it will find nothing (work_result::quiet_until), and the
// rounds pass it by until then while no holder of its group's lock comes.
// What a host peer sends comes by a kernel socket, under no lock of the
// card: it reaches the session all the same.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qorl/testing/network.h"
#include "qorl/testing/raw_stack.h"
#include "qorl/testing/testing.h"
#include "sim/card.h"
#include "sim/state.h"
#include "tcp_card.h"
#include "udp_card.h"

namespace qorl::sim::testing {
namespace {

// This program serves the card itself, as the card process does (its
// engines hold the kernel sockets and their work says when it is quiet), and
// runs a serving thread's rounds by hand with nothing due. The card process
// gives a quiet work other chances (its watcher gathers the sockets under
// their groups' locks before it sleeps, a stack's owner check ticks now and
// then): here no holder of the group comes, and only the time the work named
// brings it back to a socket that became readable.
class served_here : public ::testing::Test {
  protected:
    served_here() {
        serving_->client().serve_as_card_process();
        auto data = [](const std::string& name) { return name.ends_with("_DATA"); };
        for (auto& found : qorl::testing::open_a2c_streams(card_.accelerator(), data)) {
            data_streams_.push_back(found.name);
            qorl_hw_a2c_stream_destroy(found.stream);
        }
    }

    // Rounds of a serving thread with nothing due, until done (whether it
    // came within ten seconds).
    bool rounds_until(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            round();
        }
        return true;
    }
    void rounds(int count) {
        for (int i = 0; i < count; ++i) {
            round();
        }
    }
    // Whether a message waits on an a2c DATA stream whose name begins with
    // prefix, looked at with no lock of its group taken.
    bool data_waiting(const std::string& prefix) const {
        for (const std::string& name : data_streams_) {
            if (name.starts_with(prefix) && qorl_sim_stream_depth(name.c_str()) > 0) {
                return true;
            }
        }
        return false;
    }

  private:
    void round() {
        serving_->ticks().tick_part(now_us(), {}, card_ticks::every_lane, true,
                                    due_work::this_thread_clock());
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }

  protected:
    qorl::testing::sim_environment sim_;
    opened card_;

  private:
    std::shared_ptr<card> serving_ = qorl_sim_core_of(card_.root())->owner.lock();
    std::vector<std::string> data_streams_;
};

TEST_F(served_here, a_host_datagram_reaches_a_udp_session_whose_work_was_quiet) {
    const uint16_t port = qorl::testing::free_loopback_port(SOCK_DGRAM);
    udp_stack receiver(card_, false);
    ASSERT_EQ(receiver.listen_on_loopback(port), 0);
    rounds(50);  // nothing to do: its work says it is quiet

    const int host = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    const std::string text = "after a quiet while";
    ASSERT_EQ(
        sendto(host, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(text.size()));
    ::close(host);
    EXPECT_TRUE(rounds_until([&] { return data_waiting("UDP1_"); }));
    datagram d;
    EXPECT_TRUE(receiver.receive(d, 1000));
    EXPECT_EQ(d.payload, text);
}

TEST_F(served_here, a_host_peers_bytes_reach_a_tcp_session_whose_work_was_quiet) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
    tcp_stack ull(card_, "ull");
    ull.configure(0, loopback, 0x020000000001);
    ASSERT_EQ(ull.connect(4, 0, qorl::testing::free_loopback_port(), loopback, ntohs(at.sin_port)),
              0);
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 10000), 1);
    const int peer = accept(listener, nullptr, nullptr);
    ::close(listener);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(ull.wait_state_event(4, ev_established));
    rounds(50);  // nothing to do: its work may say it is quiet

    const std::string text = "after a quiet while";
    ASSERT_EQ(::send(peer, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    EXPECT_TRUE(rounds_until([&] { return data_waiting("TCP0_"); }));
    std::string received;
    EXPECT_TRUE(eventually([&] {
        for (int k = 0; k < ull.data_streams(); ++k) {
            ull.poll_data(k, [&](uint32_t, const uint8_t* data, size_t size) {
                received.append(reinterpret_cast<const char*>(data), size);
            });
        }
        return received.size() >= text.size();
    }));
    EXPECT_EQ(received, text);
    ::close(peer);
}

}  // namespace
}  // namespace qorl::sim::testing
