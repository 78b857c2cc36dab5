// The session monitor over the sessions of a standard stack, whose states the
// tests set behind the library's back.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "qorl/cores_c/tcp_session_monitor.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/log_capture.h"
#include "stacks.h"

namespace {

using tcp_test::field;

// The four-bit hardware state in a session's page. The tests write raw values: 0 is closed, 1 and
// 2 are opening, 4 is established and 7 is closing, while 13 and 14 match no public state and make
// the read fail.
constexpr field status{0x248, 0, 4};

// A monitor on the STD stack. Tests change a session's status register directly and then poll, so
// each transition happens exactly when the test wants it.
class session_monitor : public tcp_test::stack_test {
  protected:
    void SetUp() override {
        // Replaces the base SetUp, which takes the stack kind from a test parameter that these
        // plain fixture tests do not have.
        open(tcp_test::std_stack);
        // Each session needs a status register of its own. With one shared window, a poke meant
        // for session 5 would change sessions 1 and 3 as well.
        ASSERT_TRUE(paged());
        monitor_ = qorl_tcp_session_monitor_create(tcp_);
        ASSERT_NE(monitor_, nullptr);
    }
    void TearDown() override {
        // The monitor works through tcp_, which the base TearDown destroys, so it has to go first.
        qorl_tcp_session_monitor_destroy(monitor_);
        stack_test::TearDown();
    }
    qorl_tcp_session session(uint16_t index) {
        qorl_tcp_session s{};
        EXPECT_EQ(qorl_tcp_get_session(tcp_, index, &s), 0);
        return s;
    }
    void add(uint16_t index) {
        // A local that is gone when add returns, so the monitor cannot count on the caller's
        // struct in later polls.
        const qorl_tcp_session s = session(index);
        ASSERT_EQ(qorl_tcp_session_monitor_add_session(monitor_, &s), 0) << index;
    }
    using events = std::vector<std::pair<uint16_t, qorl_tcp_state>>;
    // The return value counts the changes pending, not those stored, and may exceed the capacity.
    // The result holds the smaller of the two, and expected is compared with the full count.
    events poll(size_t capacity, ssize_t expected) {
        std::vector<qorl_tcp_session_monitor_event> buffer(capacity + 1);
        const ssize_t n = qorl_tcp_session_monitor_poll_events(monitor_, buffer.data(), capacity);
        EXPECT_EQ(n, expected);
        events result;
        for (ssize_t i = 0; i < n && static_cast<size_t>(i) < capacity; ++i) {
            result.emplace_back(buffer[i].session_id, buffer[i].state);
        }
        return result;
    }

    qorl_tcp_session_monitor* monitor_ = nullptr;
};

TEST_F(session_monitor, reports_changes_in_session_order_once) {
    add(5);
    add(1);
    add(3);
    EXPECT_EQ(qorl_tcp_session_monitor_count(monitor_), 3u);
    // Adding a session records its present state, so the first poll has nothing to report.
    EXPECT_EQ(poll(8, 0), events{});
    poke_session(5, status, 4);
    poke_session(3, status, 1);
    // Sessions were added as 5, 1, 3 and poked as 5, 3, yet the events come by rising session
    // number.
    EXPECT_EQ(poll(8, 2), (events{{3, QORL_TCP_STATE_OPENING}, {5, QORL_TCP_STATE_ESTABLISHED}}));
    EXPECT_EQ(poll(8, 0), events{});
    // A finer change within one public state is no change.
    poke_session(3, status, 2);
    EXPECT_EQ(poll(8, 0), events{});
}

TEST_F(session_monitor, keeps_what_did_not_fit_for_the_next_poll) {
    add(1);
    add(2);
    poke_session(1, status, 4);
    poke_session(2, status, 7);
    // Two changes are pending and one fits: the poll returns 2 but stores only session 1. Session
    // 2 must stay unreported, so the next poll returns 1 and gives it.
    EXPECT_EQ(poll(1, 2), (events{{1, QORL_TCP_STATE_ESTABLISHED}}));
    EXPECT_EQ(poll(1, 1), (events{{2, QORL_TCP_STATE_CLOSING}}));
    EXPECT_EQ(poll(1, 0), events{});
}

TEST_F(session_monitor, a_failed_poll_reports_nothing_as_seen) {
    add(1);
    add(2);
    poke_session(1, status, 4);
    poke_session(2, status, 4);
    qorl::testing::log_capture log;
    // The fault fires once, so the poll after the failed one can read both sessions.
    add_fault(QORL_SIM_FAULT_READ, status, 0, 1);
    std::vector<qorl_tcp_session_monitor_event> buffer(4);
    // The fault hits the first status read: that of session 1.
    errno = 0;
    EXPECT_EQ(qorl_tcp_session_monitor_poll_events(monitor_, buffer.data(), 4), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(log.has("Failed to get state of session '1'\n"));
    // Both changes are still there. Had the failed poll marked anything as seen, an event would be
    // lost for good.
    EXPECT_EQ(poll(4, 2),
              (events{{1, QORL_TCP_STATE_ESTABLISHED}, {2, QORL_TCP_STATE_ESTABLISHED}}));
}

TEST_F(session_monitor, a_failure_after_a_change_leaves_that_change_to_report) {
    add(1);
    add(2);
    poke_session(1, status, 4);
    // Session 2's status cannot be read: a value the core never gives.
    poke_session(2, status, 13);
    qorl::testing::log_capture log;
    std::vector<qorl_tcp_session_monitor_event> buffer(4);
    errno = 0;
    EXPECT_EQ(qorl_tcp_session_monitor_poll_events(monitor_, buffer.data(), 4), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(log.has("Failed to get state of session '2'\n"));
    // Puts session 2 back to the state it was added in, so only the change of session 1, read
    // before the failure, is left to report.
    poke_session(2, status, 0);
    EXPECT_EQ(poll(4, 1), (events{{1, QORL_TCP_STATE_ESTABLISHED}}));
}

TEST_F(session_monitor, refuses_duplicates_strangers_and_absent_sessions) {
    add(2);
    const qorl_tcp_session two = session(2);
    errno = 0;
    EXPECT_EQ(qorl_tcp_session_monitor_add_session(monitor_, &two), -1);
    EXPECT_EQ(errno, EEXIST);

    qorl_tcp* other = qorl_tcp_create(stack_);
    ASSERT_NE(other, nullptr);
    qorl_tcp_session stranger{};
    ASSERT_EQ(qorl_tcp_get_session(other, 3, &stranger), 0);
    errno = 0;
    EXPECT_EQ(qorl_tcp_session_monitor_add_session(monitor_, &stranger), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qorl_tcp_session_monitor_remove_session(monitor_, &stranger), -1);
    EXPECT_EQ(errno, EINVAL);
    qorl_tcp_destroy(other);

    // Taken while the session is still readable; the same handle serves the failing add further
    // down.
    const qorl_tcp_session four = session(4);
    errno = 0;
    EXPECT_EQ(qorl_tcp_session_monitor_remove_session(monitor_, &four), -1);
    EXPECT_EQ(errno, ESRCH);
    // An arbitrary mark: a successful removal has to leave errno alone.
    errno = 31;
    // This struct is not the one that add() used, so sessions are matched by what they name and
    // not by their address.
    EXPECT_EQ(qorl_tcp_session_monitor_remove_session(monitor_, &two), 0);
    EXPECT_EQ(errno, 31);
    EXPECT_EQ(qorl_tcp_session_monitor_count(monitor_), 0u);

    // A state that cannot be read adds nothing.
    poke_session(4, status, 14);
    errno = 0;
    EXPECT_EQ(qorl_tcp_session_monitor_add_session(monitor_, &four), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(qorl_tcp_session_monitor_count(monitor_), 0u);

    EXPECT_EQ(qorl_tcp_session_monitor_count(nullptr), 0u);
    qorl_tcp_session_monitor_destroy(nullptr);
    qorl::testing::expect_null([&] { return qorl_tcp_session_monitor_create(nullptr); }, EINVAL);
    EXPECT_EQ(qorl_tcp_session_monitor_add_session(nullptr, &two), -1);
    EXPECT_EQ(qorl_tcp_session_monitor_add_session(monitor_, nullptr), -1);
    EXPECT_EQ(qorl_tcp_session_monitor_poll_events(monitor_, nullptr, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    qorl_tcp_session_monitor_event event{};
    // The refused calls left the monitor usable, and a poll with no sessions is a success with 0
    // events.
    EXPECT_EQ(qorl_tcp_session_monitor_poll_events(monitor_, &event, 1), 0);
}

}  // namespace
