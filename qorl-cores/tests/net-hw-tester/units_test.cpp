// The tester's small units: where sessions land among the slots, the
// verification of received bytes, the bandwidth throttle.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "application.h"
#include "slots.h"
#include "throttle.h"

namespace qorl::v6 {
namespace {

TEST(session_slots, consecutive_sessions_go_to_the_shares_of_consecutive_streams) {
    // With 32 slots on 4 streams a share is 8 slots, and session i lands at (i mod 4) * 8 + i / 4.
    // Session 4 starts the second round at slot 1, and session 9 gets 1 * 8 + 2 = 10.
    EXPECT_EQ(spread_sessions(32, 4, 10),
              (std::vector<std::uint32_t>{0, 8, 16, 24, 1, 9, 17, 25, 2, 10}));
    EXPECT_EQ(spread_sessions(32, 2, 3), (std::vector<std::uint32_t>{0, 16, 1}));
    EXPECT_EQ(spread_sessions(8, 1, 3), (std::vector<std::uint32_t>{0, 1, 2}));
    // Fewer slots than streams: a share of one slot each.
    EXPECT_EQ(spread_sessions(2, 4, 2), (std::vector<std::uint32_t>{0, 1}));
}

TEST(session_slots, a_count_that_does_not_divide_uses_every_slot_once_within_its_share) {
    // 10 slots on 4 streams: shares of 3 (0-2, 3-5, 6-8) and a last of 1 (9).
    std::vector<std::uint32_t> const slots = spread_sessions(10, 4, 10);
    // The last share holds only slot 9, so it is spent after the first round. Later rounds skip it
    // and go on with 1, 4, 7 and then 2, 5, 8.
    EXPECT_EQ(slots, (std::vector<std::uint32_t>{0, 3, 6, 9, 1, 4, 7, 2, 5, 8}));
    for (std::uint32_t count : {3u, 7u, 10u, 31u, 33u, 100u}) {
        for (std::uint32_t streams : {1u, 2u, 3u, 4u, 5u, 7u}) {
            // Asking for as many sessions as there are slots must give a permutation: the right
            // size, no duplicates, and a largest slot below the count.
            std::vector<std::uint32_t> all = spread_sessions(count, streams, count);
            ASSERT_EQ(all.size(), count) << count << " on " << streams;
            std::set<std::uint32_t> const seen(all.begin(), all.end());
            EXPECT_EQ(seen.size(), count) << count << " on " << streams;
            EXPECT_LT(*seen.rbegin(), count);
            // The first sessions open the shares of the streams in turn.
            std::uint32_t const share = share_of(count, streams);
            // Rounded up, so that a short last share counts too: 10 slots in shares of 3 give (10
            // + 2) / 3 = 4. With fewer slots than streams this is less than the stream count, as
            // for 3 slots on 7 streams, which make 3 shares.
            std::uint32_t const shares = (count + share - 1) / share;
            for (std::uint32_t i = 0; i < shares; ++i) {
                EXPECT_EQ(all[i], i * share) << count << " on " << streams;
            }
        }
    }
}

TEST(verification, a_message_holds_the_pattern_from_its_stream_offset) {
    SessionConfiguration first;
    first.verify = SessionConfiguration::first;
    SessionConfiguration all;
    all.verify = SessionConfiguration::all;
    SessionConfiguration none;

    std::vector<std::uint8_t> message(1460, 0);
    // The other bytes stay zero, so only the first one fits offset 300. That separates a check of
    // the first byte from a check of them all.
    message[0] = 44;  // 300 mod 256
    EXPECT_TRUE(is_rx_data_valid(first, 300, message.data(), 1460));
    EXPECT_FALSE(is_rx_data_valid(first, 301, message.data(), 1460));
    EXPECT_FALSE(is_rx_data_valid(all, 300, message.data(), 1460));
    EXPECT_TRUE(is_rx_data_valid(none, 7, message.data(), 1460));

    // The pattern is the low byte of the stream offset, so offset 255 is followed by 0.
    std::uint8_t const wrap[] = {255, 0, 1, 2};
    EXPECT_TRUE(is_rx_data_valid(all, 255, wrap, 4));
    EXPECT_FALSE(is_rx_data_valid(all, 254, wrap, 4));
    EXPECT_TRUE(is_rx_data_valid(all, 254, nullptr, 0));  // empty: valid under every setting
    EXPECT_TRUE(is_rx_data_valid(first, 254, nullptr, 0));

    // A long message, longer than the verification's reference, with one
    // byte wrong near its end.
    std::vector<std::uint8_t> big(200000);
    fill_pattern(big.data(), big.size(), 1234567);
    EXPECT_TRUE(is_rx_data_valid(all, 1234567, big.data(), static_cast<std::uint32_t>(big.size())));
    big[199990] ^= 1;
    EXPECT_FALSE(
        is_rx_data_valid(all, 1234567, big.data(), static_cast<std::uint32_t>(big.size())));
    // The first byte is still right, so the damage near the end goes unseen under this setting.
    EXPECT_TRUE(
        is_rx_data_valid(first, 1234567, big.data(), static_cast<std::uint32_t>(big.size())));
}

TEST(throttle, allows_its_rate_since_its_start_and_nothing_before) {
    BandwidthThrottle never_started;
    EXPECT_EQ(never_started.theoretical_sent_bytes(), 0u);
    BandwidthThrottle zero;
    zero.reset(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(zero.theoretical_sent_bytes(), 0u);

    BandwidthThrottle throttle;
    // Taken before the reset, while the end is read after the query, so the measured time encloses
    // the throttle's own. The upper bound then holds however late the thread wakes.
    auto const before = std::chrono::steady_clock::now();
    throttle.reset(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::uint64_t const allowed = throttle.theoretical_sent_bytes();
    auto const elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - before);
    EXPECT_GE(allowed, 200u);
    // The extra byte leaves room for the cut of the fraction in the conversion.
    EXPECT_LE(allowed, static_cast<std::uint64_t>(elapsed.count() * 1000) + 1);

    // Hours at 100 GB/s do not overflow the count.
    BandwidthThrottle fast;
    fast.reset(100'000'000'000ull);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // 10 ms at 100,000,000,000 bytes per second is 1,000,000,000 bytes, and the sleep lasts at
    // least that long.
    EXPECT_GE(fast.theoretical_sent_bytes(), 1'000'000'000ull);
}

}  // namespace
}  // namespace qorl::v6
