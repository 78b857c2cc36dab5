// Session data of the simulated TCP stacks: DATA messages within credit,
// delivered within the receiver's window and MSS on one fixed stream, each
// as a message of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "qorl/testing/board.h"
#include "qorl/testing/testing.h"
#include "tcp_card.h"

namespace qorl::sim::testing {
namespace {

constexpr uint32_t listener = 3;
constexpr uint32_t connector = 17;

// The stacks of both ends, and whether strict mode checks every access (off,
// the engine keeps its session pages at hand).
struct ends {
    const char* first;
    const char* second;
    bool strict;
};
void PrintTo(const ends& e, std::ostream* out) {
    *out << e.first << " to " << e.second << (e.strict ? "" : ", strict mode off");
}

class tcp_data : public ::testing::TestWithParam<ends> {
  protected:
    void SetUp() override {
        if (!GetParam().strict) {
            unsetenv("QORL_SIM_STRICT");
            qorl_sim_reload();
        }
        card_ = std::make_unique<opened>();
        server_ = std::make_unique<tcp_stack>(*card_, GetParam().first);
        if (std::string(GetParam().first) != GetParam().second) {
            client_ = std::make_unique<tcp_stack>(*card_, GetParam().second);
        }
        server().configure(0, server_address, 0x020000000001);
        client().configure(1, client_address, 0x020000000002);
        ASSERT_EQ(server().listen(listener, 0, 5000), 0);
        ASSERT_EQ(client().connect(connector, 1, 40000, server_address, 5000), 0);
        ASSERT_TRUE(server().wait_state_event(listener, ev_established));
        ASSERT_TRUE(client().wait_state_event(connector, ev_established));
        ASSERT_TRUE(eventually([&] { return client().credit(connector) > 0; }));
    }
    void TearDown() override { setenv("QORL_SIM_STRICT", "1", 1); }
    tcp_stack& server() { return *server_; }
    tcp_stack& client() { return client_ ? *client_ : *server_; }

    // Every payload of the listener from every stream; checks each message
    // against the MSS and that the session keeps to one stream.
    size_t drain(std::vector<uint8_t>& into, uint32_t mss = 1424) {
        size_t before = into.size();
        for (int k = 0; k < server().data_streams(); ++k) {
            server().poll_data(k, [&](uint32_t session, const uint8_t* data, size_t size) {
                EXPECT_EQ(session, listener);
                EXPECT_LE(size, mss);
                if (stream_ < 0) {
                    stream_ = k;
                }
                EXPECT_EQ(k, stream_) << "a session's data arrived on two streams";
                into.insert(into.end(), data, data + size);
            });
        }
        return into.size() - before;
    }

    // Sessions of 64 KiB, whose buffers and rings the tests fill.
    qorl::testing::sim_environment sim_{qorl::testing::default_board_with_small_tcp_buffers()};
    std::unique_ptr<opened> card_;
    std::unique_ptr<tcp_stack> server_;
    std::unique_ptr<tcp_stack> client_;
    int stream_ = -1;
};

TEST_P(tcp_data, a_mebibyte_sent_within_credit_arrives_whole_and_in_order) {
    std::vector<uint8_t> pattern(1 << 20);
    for (size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    std::vector<uint8_t> received;
    size_t sent = 0;
    size_t seen_events = 0;
    int64_t credit = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (received.size() < pattern.size() && std::chrono::steady_clock::now() < deadline) {
        auto& events = client().events();
        for (; seen_events < events.size(); ++seen_events) {
            if (events[seen_events].type == 2 && events[seen_events].session == connector) {
                credit = events[seen_events].credit;
            }
        }
        size_t chunk = std::min<size_t>(8000, pattern.size() - sent);
        if (chunk > 0 && credit >= static_cast<int64_t>(chunk)) {
            ASSERT_EQ(client().send(connector, pattern.data() + sent, chunk), 0);
            sent += chunk;
            credit -= static_cast<int64_t>(chunk);
        }
        drain(received);
    }
    ASSERT_EQ(received.size(), pattern.size());
    EXPECT_TRUE(received == pattern);
    EXPECT_EQ(server().read(listener, 0x2d8, 0, 32), pattern.size());
    EXPECT_EQ(client().read(connector, 0x2e0, 0, 32), pattern.size());
    EXPECT_EQ(client().read(connector, 0x304, 0, 32), pattern.size());
    EXPECT_EQ(client().read(connector, 0x254, 0, 32), 1000u + connector + 1 + pattern.size());
    EXPECT_EQ(server().read(listener, 0x24c, 0, 32), 1000u + connector + 1 + pattern.size());
    // Every byte left the buffer: the whole credit is back.
    EXPECT_TRUE(eventually([&] { return client().credit(connector) == 65536; }));
}

TEST_P(tcp_data, a_window_of_0_stalls_the_sender_and_a_window_set_back_resumes_it) {
    ASSERT_EQ(server().set_window(listener, 0), 0);
    EXPECT_TRUE(eventually([&] { return server().read(listener, 0x21a, 0, 16) == 0; }));
    std::vector<uint8_t> block(4000, 0x5a);
    ASSERT_EQ(client().send(connector, block.data(), block.size()), 0);
    std::vector<uint8_t> received;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(drain(received), 0u);
    // The sender spent 4000 of its credit, and gets none back while stalled.
    EXPECT_EQ(client().credit(connector), 65536u);

    // Nothing flows while the window stays shut: the sender's buffer fills up
    // to its hard limit, then the stream's ring, then the stream pushes back.
    int result = 0;
    size_t queued = block.size();
    while ((result = client().send(connector, block.data(), block.size())) == 0) {
        queued += block.size();
        ASSERT_LE(queued, 2u * 65536 + 256u * 1024);
    }
    EXPECT_EQ(result, EAGAIN);
    EXPECT_EQ(client().credit(connector), 65536u);
    EXPECT_EQ(drain(received), 0u);

    ASSERT_EQ(server().set_window(listener, 40000), 0);
    EXPECT_TRUE(eventually([&] {
        drain(received);
        return received.size() == queued;
    }));
    // Once delivered, the buffer is free again: a credit event says so, after
    // the ones that told of less.
    EXPECT_TRUE(eventually([&] { return client().credit(connector) == 65536; }));
    bool lower = false;
    for (const auto& e : client().events()) {
        lower = lower || (e.type == 2 && e.session == connector && e.credit < 65536);
    }
    EXPECT_TRUE(lower);
}

TEST_P(tcp_data, the_window_bounds_what_the_receiver_has_not_read) {
    ASSERT_EQ(server().set_window(listener, 5000), 0);
    std::vector<uint8_t> block(8000, 0x11);
    ASSERT_EQ(client().send(connector, block.data(), block.size()), 0);
    ASSERT_EQ(client().send(connector, block.data(), block.size()), 0);
    // The card delivers all it may, and no more, while nothing is read.
    ASSERT_TRUE(eventually([&] {
        return server().control("sessions").find(" unread 5000 window 5000 ") != std::string::npos;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<uint8_t> received;
    EXPECT_EQ(drain(received), 5000u);
    EXPECT_TRUE(eventually([&] {
        drain(received);
        return received.size() == 16000;
    }));
}

// A DATA message that fits the MSS and the window reaches the peer as one
// message: never joined to those queued behind it, nor cut where it wraps
// around the end of the session's queue.
TEST_P(tcp_data, each_message_arrives_as_one_message) {
    std::vector<uint8_t> pattern(1424);
    for (size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<uint8_t>(i);
    }
    std::vector<size_t> sizes;
    auto receive = [&] {
        for (int k = 0; k < server().data_streams(); ++k) {
            server().poll_data(k, [&](uint32_t, const uint8_t* data, size_t size) {
                EXPECT_TRUE(size <= pattern.size() && std::equal(data, data + size, pattern.data()))
                    << "message " << sizes.size() << " of " << size << " bytes";
                sizes.push_back(size);
            });
        }
        return sizes.size();
    };

    // Queued together behind a shut window, then let go at once.
    ASSERT_EQ(server().set_window(listener, 0), 0);
    ASSERT_TRUE(eventually([&] { return server().read(listener, 0x21a, 0, 16) == 0; }));
    std::vector<size_t> const together{64, 64, 300, 1000, 1424, 2, 64};
    for (size_t size : together) {
        ASSERT_EQ(client().send(connector, pattern.data(), size), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(receive(), 0u);
    ASSERT_EQ(server().set_window(listener, 40000), 0);
    EXPECT_TRUE(eventually([&] { return receive() >= together.size(); }));
    EXPECT_EQ(sizes, together);

    // One at a time, past the end of the queue (twice the 65536-byte
    // transmit buffer, which 1000 does not divide).
    sizes.clear();
    for (size_t i = 1; i <= 200; ++i) {
        ASSERT_EQ(client().send(connector, pattern.data(), 1000), 0);
        ASSERT_TRUE(eventually([&] { return receive() >= i; })) << i;
    }
    EXPECT_EQ(sizes, std::vector<size_t>(200, 1000));
}

TEST_P(tcp_data, messages_of_a_session_that_cannot_send_are_dropped_and_counted) {
    std::vector<uint8_t> block(100, 1);
    EXPECT_EQ(client().send(connector + 1, block.data(), block.size()), 0);
    EXPECT_EQ(client().read(connector + 1, 0x2e4, 0, 32), 1u);
    // A message whose length field disagrees with its size is not taken.
    uint8_t wrong[20] = {19, 0, 1, 0, connector, 0, 0, 0};
    EXPECT_EQ(client().send_raw(wrong, sizeof wrong), 0);
    uint8_t right[20] = {20, 0, 1, 0, connector, 0, 0, 0, 'o', 'k'};
    EXPECT_EQ(client().send_raw(right, sizeof right), 0);
    std::vector<uint8_t> received;
    EXPECT_TRUE(eventually([&] {
        drain(received);
        return received.size() >= 12;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    drain(received);
    ASSERT_EQ(received.size(), 12u);
    EXPECT_EQ(received[0], 'o');
}

INSTANTIATE_TEST_SUITE_P(stacks, tcp_data,
                         ::testing::Values(ends{"ull", "ull", true}, ends{"std", "ull", true},
                                           ends{"ull", "std", true}, ends{"ull", "ull", false},
                                           ends{"std", "ull", false}, ends{"ull", "std", false}),
                         [](const auto& info) {
                             return std::string(info.param.first) + "_to_" + info.param.second +
                                    (info.param.strict ? "" : "_strict_off");
                         });

}  // namespace
}  // namespace qorl::sim::testing
