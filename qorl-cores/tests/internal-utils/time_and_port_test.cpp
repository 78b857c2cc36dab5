/*
 * Checks two helpers: one turns seconds and nanoseconds into a single nanosecond count, the other
 * gives a session a source port from the band that belongs to its id. The tables cover the ends of
 * the accepted ranges and values just past them. Both helpers follow one contract: success returns
 * 0, stores the result and leaves errno alone, while a refusal returns -1 with EINVAL and leaves
 * the out-parameter as it was.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <set>

#include "utils/utils.h"

namespace {

constexpr int errno_untouched = 12345;  // errno sentinel

TEST(timespec_to_ns, converts_readings_in_range) {
    struct row {
        uint64_t seconds, nanoseconds, ns;
    };
    // The result is seconds * 1000000000 + nanoseconds: 1 s and 999999999 ns give 1999999999. The
    // last row has the largest values accepted for both parts, and its result still fits in 64
    // bits.
    const row rows[] = {
        {1, 0, 1000000000ull},
        {1, 999999999, 1999999999ull},
        {1700000000, 123456789, 1700000000123456789ull},
        {4294967294ull, 999999999, 4294967294999999999ull},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.seconds);
        uint64_t ns = 0;
        errno = errno_untouched;
        ASSERT_EQ(qorl_utils_timespec_to_ns(r.seconds, r.nanoseconds, &ns), 0);
        EXPECT_EQ(ns, r.ns);
        EXPECT_EQ(errno, errno_untouched);
    }
}

// Out of range readings (0 seconds can be read just after boot) are refused so
// that the caller fails cleanly instead of the process ending.
TEST(timespec_to_ns, refuses_readings_out_of_range) {
    struct row {
        uint64_t seconds, nanoseconds;
    };
    // The bounds are checked apart: 0 seconds is refused with any nanoseconds tried, 4294967295 is
    // one above the largest accepted second, and 1000000000 ns would be a whole further second.
    const row rows[] = {{0, 0},          {0, 5},          {4294967295ull, 0},
                        {UINT64_MAX, 0}, {1, 1000000000}, {1, UINT64_MAX}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.seconds << " s " << r.nanoseconds << " ns");
        uint64_t ns = 77;
        errno = 0;
        EXPECT_EQ(qorl_utils_timespec_to_ns(r.seconds, r.nanoseconds, &ns), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(ns, 77u);
    }
    errno = 0;
    EXPECT_EQ(qorl_utils_timespec_to_ns(1, 0, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

// Each session owns the band [1024 + id * step, 1024 + (id + 1) * step).
TEST(source_port, stays_in_the_band_of_its_session) {
    struct row {
        uint16_t count, id;
        unsigned first, step;
    };
    // The step is 64511 / count, rounded down. For 4 sessions it is 16127, so id 2 starts at 1024
    // + 2 * 16127 = 33278, and the 3 ports left over belong to no band. With 64511 sessions a band
    // is one port wide and the last one is 65534.
    const row rows[] = {
        {4, 2, 33278, 16127},     {4, 0, 1024, 16127},
        {4, 3, 49405, 16127},     {1, 0, 1024, 64511},
        {2, 1, 33279, 32255},     {64511, 0, 1024, 1},
        {64511, 64510, 65534, 1}, {1000, 999, 1024 + 999 * 64, 64},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "count " << r.count << " id " << r.id);
        // A single port could fall inside the band by luck, so each row is drawn 50 times.
        for (int i = 0; i < 50; ++i) {
            uint16_t port = 0;
            errno = errno_untouched;
            ASSERT_EQ(qorl_utils_generate_source_port(r.count, r.id, &port), 0);
            EXPECT_EQ(errno, errno_untouched);
            EXPECT_GE(port, r.first);
            EXPECT_LT(port, r.first + r.step);
        }
    }
}

TEST(source_port, bands_of_a_stack_never_overlap) {
    for (uint16_t count : {uint16_t{3}, uint16_t{7}, uint16_t{128}}) {
        const unsigned step = 64511 / count;
        std::set<unsigned> bands;
        for (uint16_t id = 0; id < count; ++id) {
            uint16_t port = 0;
            ASSERT_EQ(qorl_utils_generate_source_port(count, id, &port), 0);
            ASSERT_GE(port, 1024u);
            // Dividing the offset from 1024 by the step gives the band's number back. For 3
            // sessions the step is 21503, so id 1 gets a port from 22527 to 44029, and each of
            // these divides to 1. The set drops duplicates, so its size equals the count just when
            // no two ids share a band.
            bands.insert((port - 1024u) / step);
            EXPECT_EQ((port - 1024u) / step, id) << "count " << count;
        }
        EXPECT_EQ(bands.size(), count);
    }
}

// Without a band for the session (no sessions, more sessions than ports, an
// id beyond the count) the open that asks must fail, not divide by zero.
TEST(source_port, refuses_counts_and_ids_without_a_band) {
    struct row {
        uint16_t count, id;
    };
    // 64512 sessions are one more than there are ports to share, which would make the step 0. The
    // rows {4, 4} and {1, 1} hold the first id past the last valid one.
    const row rows[] = {{0, 0}, {64512, 0}, {65535, 5}, {4, 4}, {4, 9}, {1, 1}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "count " << r.count << " id " << r.id);
        uint16_t port = 4242;
        errno = 0;
        EXPECT_EQ(qorl_utils_generate_source_port(r.count, r.id, &port), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(port, 4242);
    }
    errno = 0;
    EXPECT_EQ(qorl_utils_generate_source_port(4, 2, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
