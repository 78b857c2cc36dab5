// The Ethernet filter of a ULL stack: switches, counters and the copy of
// single UDP sessions' traffic.
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "interface_boards.h"
#include "qorl/cores_c/ethernet_filter.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/testing.h"

namespace {

using namespace netif_test;

using filter_owner = std::unique_ptr<qorl_ethernet_filter, void (*)(qorl_ethernet_filter*)>;

// The owner calls the destroy function when it goes out of scope. A unique_ptr skips its deleter
// when it holds null, so a failed creation can be returned the same way and caught by the caller's
// ASSERT_NE.
filter_owner make_filter(qorl_hw_core* stack) {
    return filter_owner(qorl_ethernet_filter_create(stack), qorl_ethernet_filter_destroy);
}

constexpr qorl_hw_register_description copy_flag{0x34, 0, 1};

// The copy flag of each session, asked for 0, 1, 2... until the first failure.
std::vector<bool> list_copies(const qorl_ethernet_filter* filter, int& stop_errno) {
    // The loop has no bound of its own: it relies on the library to refuse the first session past
    // the last page. The flags gathered so far are returned, and the errno of the refusal goes to
    // stop_errno.
    std::vector<bool> flags;
    for (uint16_t id = 0;; ++id) {
        bool enabled = false;
        // Cleared before each call, so that the value kept at the end comes from the failing call
        // and not from an earlier one.
        errno = 0;
        if (qorl_ethernet_filter_udp_session_copy_enabled(filter, id, &enabled) != 0) {
            stop_errno = errno;
            return flags;
        }
        flags.push_back(enabled);
    }
}

TEST(ethernet_filter, lists_the_copy_flag_of_each_session_page_up_to_the_page_count) {
    qorl::testing::sim_environment sim;
    card board;
    for (uint16_t stack : {tcp_ull, udp_ull}) {
        SCOPED_TRACE(stack);
        const char* core = stack == tcp_ull ? "tcp_ull/514" : "udp_ull/514";
        filter_owner filter = make_filter(board.find(stack));
        ASSERT_NE(filter, nullptr);
        // Session 3 is switched on and off again while session 2 stays on. This shows that
        // disabling clears a flag that was really set, and that it leaves the neighbouring session
        // alone.
        ASSERT_EQ(qorl_ethernet_filter_enable_udp_session_copy(filter.get(), 2), 0);
        ASSERT_EQ(qorl_ethernet_filter_enable_udp_session_copy(filter.get(), 3), 0);
        ASSERT_EQ(qorl_ethernet_filter_disable_udp_session_copy(filter.get(), 3), 0);
        // Reads the flag from the simulated card directly, so a setter and a getter that agreed on
        // a wrong page would still be caught.
        EXPECT_EQ(peek_page(core, 0, 2, copy_flag), 1u);

        int stop = 0;
        // Four sessions answer, 0 to 3, and the query for session 4 ends the list with ERANGE.
        EXPECT_EQ(list_copies(filter.get(), stop), (std::vector<bool>{false, false, true, false}));
        EXPECT_EQ(stop, ERANGE);
    }
}

TEST(ethernet_filter, session_copy_runs_under_the_lock) {
    qorl::testing::sim_environment sim;
    card board;
    filter_owner filter = make_filter(board.find(udp_ull));
    ASSERT_NE(filter, nullptr);
    // Started only after the filter exists, so the accesses of its creation stay out of the trace
    // and the first entry belongs to the session copy call.
    qorl_sim_trace_start();
    ASSERT_EQ(qorl_ethernet_filter_enable_udp_session_copy(filter.get(), 2), 0);
    const auto trace = take_trace();
    qorl_sim_trace_stop();
    ASSERT_FALSE(trace.empty());
    // The lock must be the first entry and the unlock the last, so both register writes checked
    // below fall inside one locked section. Another holder of the same lock then cannot come
    // between them.
    EXPECT_EQ(trace.front(), "L udp_ull/514");
    EXPECT_EQ(trace.back(), "U udp_ull/514");
    EXPECT_TRUE(writes_to(trace, "udp_ull/514", 0x30));
    EXPECT_TRUE(writes_to(trace, "udp_ull/514", 0x34));
}

TEST(ethernet_filter, a_failed_session_access_keeps_its_errno) {
    qorl::testing::sim_environment sim;
    card board;
    filter_owner filter = make_filter(board.find(udp_ull));
    ASSERT_NE(filter, nullptr);
    // Each row pairs a call with the kind of access that has to fail in it: a read for the query,
    // a write for the two setters. The lambdas refer to the filter above, which must outlive the
    // table.
    const struct {
        const char* call;
        int kind;
        std::function<int()> run;
    } calls[] = {
        {"udp_session_copy_enabled", QORL_SIM_FAULT_READ,
         [&] {
             bool enabled = false;
             return qorl_ethernet_filter_udp_session_copy_enabled(filter.get(), 1, &enabled);
         }},
        {"enable_udp_session_copy", QORL_SIM_FAULT_WRITE,
         [&] { return qorl_ethernet_filter_enable_udp_session_copy(filter.get(), 1); }},
        {"disable_udp_session_copy", QORL_SIM_FAULT_WRITE,
         [&] { return qorl_ethernet_filter_disable_udp_session_copy(filter.get(), 1); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.call);
        fault("udp_ull/514", c.kind, copy_flag, EIO, 1);
        errno = 0;
        EXPECT_EQ(c.run(), -1);
        // Whatever the call still does after the failed access, such as giving back the lock, must
        // not replace the errno that the caller sees.
        EXPECT_EQ(errno, EIO);
        // Removes the fault before the next row, which sets its own kind and must not meet a
        // leftover from this one.
        qorl_sim_fault_clear(sim_core("udp_ull/514"));
    }
}

TEST(ethernet_filter, switches_and_counters_reach_their_registers) {
    qorl::testing::sim_environment sim;
    card board;
    filter_owner filter = make_filter(board.find(tcp_ull));
    ASSERT_NE(filter, nullptr);
    const char* core = "tcp_ull/514";

    // The two queries return only a bool, so errno is their one way to report a failure. A marker
    // value set here must survive all the successful calls up to the check below, or callers could
    // not tell an answer from an error.
    errno = 1234;
    EXPECT_FALSE(qorl_ethernet_filter_is_enabled(filter.get()));
    ASSERT_EQ(qorl_ethernet_filter_enable(filter.get()), 0);
    EXPECT_TRUE(qorl_ethernet_filter_is_enabled(filter.get()));
    // Looks at the register itself, since the query alone would also pass if it and the setter
    // shared a wrong address.
    EXPECT_EQ(peek(core, {0x10, 0, 1}), 1u);
    ASSERT_EQ(qorl_ethernet_filter_enable_unicast_promiscuous(filter.get()), 0);
    EXPECT_TRUE(qorl_ethernet_filter_unicast_promiscuous_enabled(filter.get()));
    EXPECT_EQ(peek(core, {0x14, 0, 1}), 1u);
    ASSERT_EQ(qorl_ethernet_filter_disable(filter.get()), 0);
    ASSERT_EQ(qorl_ethernet_filter_disable_unicast_promiscuous(filter.get()), 0);
    EXPECT_FALSE(qorl_ethernet_filter_is_enabled(filter.get()));
    EXPECT_FALSE(qorl_ethernet_filter_unicast_promiscuous_enabled(filter.get()));
    EXPECT_EQ(errno, 1234);

    // Three different values, so that a getter reading its neighbour's counter fails.
    control(core, "set packet_fifo_out_count 31");
    control(core, "set packet_filter_drop_count 32");
    control(core, "set packet_filter_out_count 33");
    uint32_t count = 0;
    ASSERT_EQ(qorl_ethernet_filter_get_packet_fifo_out_count(filter.get(), &count), 0);
    EXPECT_EQ(count, 31u);
    ASSERT_EQ(qorl_ethernet_filter_get_packet_filter_drop_count(filter.get(), &count), 0);
    EXPECT_EQ(count, 32u);
    ASSERT_EQ(qorl_ethernet_filter_get_packet_filter_out_count(filter.get(), &count), 0);
    EXPECT_EQ(count, 33u);
    uint8_t width = 0;
    ASSERT_EQ(qorl_ethernet_filter_get_filtered_data_width(filter.get(), &width), 0);
    EXPECT_EQ(width, 64);
}

TEST(ethernet_filter, queries_answer_true_when_they_cannot_tell) {
    qorl::testing::sim_environment sim;
    card board;
    errno = 0;
    // A null handle gives true, the same as an enabled filter, so a caller has to clear errno
    // first and look at it afterwards to tell the two apart.
    EXPECT_TRUE(qorl_ethernet_filter_is_enabled(nullptr));
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_TRUE(qorl_ethernet_filter_unicast_promiscuous_enabled(nullptr));
    EXPECT_EQ(errno, EINVAL);

    filter_owner filter = make_filter(board.find(tcp_ull));
    ASSERT_NE(filter, nullptr);
    // The filter of a fresh card is off, as the switches test shows, so the true below can only
    // come from the failed read.
    fault("tcp_ull/514", QORL_SIM_FAULT_READ, {0x10, 0, 1}, EIO, 1);
    errno = 0;
    EXPECT_TRUE(qorl_ethernet_filter_is_enabled(filter.get()));
    EXPECT_EQ(errno, EIO);

    errno = 0;
    EXPECT_EQ(qorl_ethernet_filter_enable(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    // The filter is valid here: the null output pointer alone is enough for EINVAL.
    EXPECT_EQ(qorl_ethernet_filter_get_packet_fifo_out_count(filter.get(), nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    // Destroying null must be harmless; the test passes if this returns.
    qorl_ethernet_filter_destroy(nullptr);
}

TEST(ethernet_filter, a_minor_0_filter_has_no_session_copy) {
    udp_ull_board description;
    // Has to be set before json() is called, because the simulation is built from that text.
    description.filter_minor = 0;
    qorl::testing::sim_environment sim(description.json());
    card board;
    filter_owner filter = make_filter(board.find(udp_ull));
    ASSERT_NE(filter, nullptr);
    bool enabled = false;
    errno = 0;
    // ENOSYS tells a missing feature from a session out of range, which gives ERANGE on a filter
    // that has session copy.
    EXPECT_EQ(qorl_ethernet_filter_udp_session_copy_enabled(filter.get(), 0, &enabled), -1);
    EXPECT_EQ(errno, ENOSYS);
    errno = 0;
    EXPECT_EQ(qorl_ethernet_filter_enable_udp_session_copy(filter.get(), 0), -1);
    EXPECT_EQ(errno, ENOSYS);
    // Only the session copy is missing: the switch and the counters still work on such a filter.
    ASSERT_EQ(qorl_ethernet_filter_enable(filter.get()), 0);
    EXPECT_TRUE(qorl_ethernet_filter_is_enabled(filter.get()));
    // Starts at 1 so that the 0 expected below must have been written by the call.
    uint32_t count = 1;
    EXPECT_EQ(qorl_ethernet_filter_get_packet_filter_drop_count(filter.get(), &count), 0);
    EXPECT_EQ(count, 0u);
}

TEST(ethernet_filter, needs_exactly_one_filter_of_major_0_below_the_core) {
    // Two boards are refused with the same EINVAL: one without a filter, and one whose filter has
    // major 1.
    for (bool present : {false, true}) {
        SCOPED_TRACE(present ? "major 1" : "absent");
        udp_ull_board description;
        // A minor of -1 leaves the filter out of the description, and the major set below then has
        // no effect.
        description.filter_minor = present ? 1 : -1;
        description.filter_major = 1;
        qorl::testing::sim_environment sim(description.json());
        card board;
        qorl::testing::expect_null([&] { return qorl_ethernet_filter_create(board.find(udp_ull)); },
                                   EINVAL);
    }
    qorl::testing::expect_null([&] { return qorl_ethernet_filter_create(nullptr); }, EINVAL);
}

}  // namespace
