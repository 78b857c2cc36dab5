/*
 * Checks qorl::cores::locked, which runs a step between a lock and an unlock call, and the
 * QORL_REQUIRE precondition check. A fake lock supplies both calls, counts locks, steps and
 * unlocks, and fails or changes errno on demand. A test sets the fake's fields, calls run, then
 * compares the result, errno and the counters. The cases that end the process run as death tests.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "frame.h"
#include "qorl/testing/log_capture.h"

namespace {

constexpr int untouched = 12345;  // errno sentinel

// A fake core lock that records the calls and fails on demand.
struct fake_lock {
    int lock_error = 0;      // errno of a failing lock, 0 to succeed
    int unlock_error = 0;    // errno of a failing unlock
    int unlock_clobber = 0;  // errno a successful unlock leaves behind
    int locks = 0;
    int unlocks = 0;
    int steps = 0;

    auto lock() {
        // The lambda holds a pointer to this object, so the fields are read when locked makes the
        // call, and the fake must outlive that call.
        return [this] {
            // Counted before the error check, so a failing attempt shows up in the counter too.
            ++locks;
            if (lock_error != 0) {
                return qorl::cores::fail(lock_error);
            }
            return 0;
        };
    }
    auto unlock() {
        return [this] {
            ++unlocks;
            if (unlock_error != 0) {
                return qorl::cores::fail(unlock_error);
            }
            if (unlock_clobber != 0) {
                // A call that succeeds may still change errno. This lets a test see whether locked
                // shields its caller from that.
                errno = unlock_clobber;
            }
            return 0;
        };
    }
    // The locked call of step with this lock's calls, counted in steps.
    template <typename Step>
    int run(Step step) {
        return qorl::cores::locked("Failed to unlock TEST core: %s", lock(), unlock(), [&] {
            ++steps;
            return step();
        });
    }
};

TEST(locked, success_leaves_errno_as_on_entry) {
    fake_lock fake;
    // The sentinel is overwritten twice, with ENOENT by the step and EPERM by the unlock, so 12345
    // at the end means that locked put it back.
    fake.unlock_clobber = EPERM;
    errno = untouched;
    const int result = fake.run([] {
        errno = ENOENT;  // tolerated inside a step
        return 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errno, untouched);
    EXPECT_EQ(fake.locks, 1);
    EXPECT_EQ(fake.steps, 1);
    EXPECT_EQ(fake.unlocks, 1);
}

TEST(locked, failed_step_keeps_its_errno_over_the_unlock) {
    fake_lock fake;
    // The unlock succeeds after the failed step but sets EPERM, so EBUSY at the end shows that the
    // step's error outlasts it.
    fake.unlock_clobber = EPERM;
    errno = untouched;
    const int result = fake.run([] { return qorl::cores::fail(EBUSY); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(fake.unlocks, 1) << "the lock must be released after a failed step";
}

TEST(locked, failed_lock_runs_nothing) {
    fake_lock fake;
    fake.lock_error = EIO;
    errno = untouched;
    const int result = fake.run([] { return 0; });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(fake.steps, 0);
    // A lock that was not obtained must not be released, since another holder may own it.
    EXPECT_EQ(fake.unlocks, 0);
}

TEST(locked_death, failed_unlock_logs_and_aborts) {
    for (bool step_fails : {false, true}) {
        SCOPED_TRACE(step_fails ? "after a failed step" : "after a successful step");
        // The statement runs in a child process, so neither the abort nor the changed log handler
        // reaches this one. If locked came back, "returned" would follow the message and break the
        // match at the end of the output.
        EXPECT_DEATH(
            {
                qorl_log_set_handler(qorl::testing::log_to_stderr);
                fake_lock fake;
                fake.unlock_error = EDEADLK;
                fake.run([&] { return step_fails ? qorl::cores::fail(EBUSY) : 0; });
                std::fputs("returned\n", stderr);
            },
            "\\[level 0\\] Failed to unlock TEST core: Resource deadlock avoided\n$");
    }
}

TEST(require_death, broken_precondition_ends_the_process_with_its_message) {
    EXPECT_DEATH(QORL_REQUIRE(1 + 1 == 3, "arithmetic requires sanity"),
                 "Assertion `arithmetic requires sanity' failed");
    // A condition that holds lets execution go on, here in the test process itself.
    QORL_REQUIRE(1 + 1 == 2, "arithmetic requires sanity");
}

}  // namespace
