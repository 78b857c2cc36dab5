// The memory tester component: the testers below a core, a run started,
// polled to its end and failed on request, its results, and the failures of
// every step.
#include "qorl/cores_c/memory_tester.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "boards.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/card.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"

namespace memory_tester_test {
namespace {

using board_cores::board;
using board_cores::core;
using qorl::testing::control;
using qorl::testing::control_ok;

// Three testers, 405, at two depths: mem2 sits inside a group, so finding it takes a search below
// the direct children. The children list is passed as the extra text of the group. mem0 needs
// three polls for a run, and the shell and the other core must not be counted as testers.
const std::string testers_board = board({
    core("mem0", 405, 0, 0, "0x1000", R"("params": {"polls": 3})"),
    core("mem1", 405, 0, 3, "0x2000"),
    core("group", 1, 0, 0, "0x3000", R"("children": [)" + core("mem2", 405, 0, 0, "0x3100") + "]"),
    core("shell", 406, 0, 0, "0x4000"),
    core("other", 178, 0, 1, "0x5000"),
});

// Wrong cores: a tester of major 1 among the testers.
const std::string bad_tester_board = board({
    core("mem0", 405, 0, 0, "0x1000"),
    core("mem1", 405, 0, 0, "0x2000"),
    core("mem_major_1", 405, 1, 0, "0x3000"),
});

// Owns the handles an enumeration writes into its slots and destroys them at the end of the scope,
// even when an assertion leaves the test early. Do not copy one, as both copies would destroy the
// same handles.
struct testers {
    std::vector<qorl_memory_tester*> handles;
    // The slots start as null so that those left unfilled can be told apart, and can be passed to
    // destroy, which accepts null.
    explicit testers(size_t size) : handles(size, nullptr) {}
    ~testers() {
        for (qorl_memory_tester* handle : handles) {
            qorl_memory_tester_destroy(handle);
        }
    }
};

bool done(const qorl_memory_tester* tester) {
    bool value = false;
    EXPECT_EQ(qorl_memory_tester_is_done(tester, &value), 0) << std::strerror(errno);
    return value;
}

bool failed(const qorl_memory_tester* tester) {
    // Starts as true, so a getter that writes nothing cannot make a run look passed.
    bool value = true;
    EXPECT_EQ(qorl_memory_tester_has_failed(tester, &value), 0) << std::strerror(errno);
    return value;
}

uint8_t last_fail(const qorl_memory_tester* tester) {
    // Lies outside the 0 to 15 that a four-bit test number can take, so an unwritten value stands
    // out.
    uint8_t value = 0xff;
    EXPECT_EQ(qorl_memory_tester_get_last_fail(tester, &value), 0) << std::strerror(errno);
    return value;
}

// Suite first..last, loops.
qorl_memory_tester_parameters suite(uint8_t first, uint8_t last, uint8_t loops) {
    // Packs both test numbers into one byte, the first in the low four bits: suite(0, 13, 1) gives
    // 13 * 16 + 0 = 0xd0, and suite(6, 13, 1) gives 0xd6. Both must stay below 16, or they spill
    // into each other or are cut off by the cast.
    return {static_cast<uint8_t>(first | last << 4), loops, 0, 0};
}

class memory_tester_test : public ::testing::Test {
  protected:
    // The assertion may stay fatal here: GoogleTest then skips the test body, so the tests can use
    // tester_ unchecked.
    void SetUp() override {
        tester_ = qorl_memory_tester_create(card_.by_id("mem0"));
        ASSERT_NE(tester_, nullptr) << std::strerror(errno);
    }
    // Runs even when SetUp failed, in which case tester_ is null. The handle goes here, before the
    // members card_ and sim_ are destroyed.
    void TearDown() override { qorl_memory_tester_destroy(tester_); }

    // Starts a run and polls it to its end: the number of polls that read
    // not done.
    int run(const qorl_memory_tester_parameters& parameters) {
        // Failures survive a start, so without this a run would report those of an earlier one.
        EXPECT_EQ(qorl_memory_tester_clear_error(tester_), 0);
        EXPECT_EQ(qorl_memory_tester_set_parameters(tester_, &parameters), 0);
        EXPECT_EQ(qorl_memory_tester_start(tester_), 0) << std::strerror(errno);
        int polls = 0;
        // The state is read before the count rises: with three polls on the board it reads false
        // three times, then true, and the result is 3. The limit of 100 keeps a run that does not
        // end from hanging the test.
        while (!done(tester_) && polls < 100) {
            ++polls;
        }
        return polls;
    }

    qorl::testing::sim_environment sim_{testers_board};
    qorl::testing::card card_;
    qorl_memory_tester* tester_ = nullptr;
};

TEST_F(memory_tester_test, enumeration_counts_and_fills_up_to_the_capacity) {
    // With a capacity of 0 the array may be null; the call then only counts.
    EXPECT_EQ(qorl_memory_tester_enumerate(card_.root(), nullptr, 0), 3);
    {
        testers two(2);
        // The result is the number found, not the number filled: 3 for two slots. A caller has to
        // limit its loop to its own capacity.
        EXPECT_EQ(qorl_memory_tester_enumerate(card_.root(), two.handles.data(), 2), 3);
        EXPECT_NE(two.handles[0], nullptr);
        EXPECT_NE(two.handles[1], nullptr);
    }
    {
        testers five(5);
        EXPECT_EQ(qorl_memory_tester_enumerate(card_.root(), five.handles.data(), 5), 3);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_NE(five.handles[i], nullptr) << i;
        }
        // Slots past the last tester are left untouched.
        EXPECT_EQ(five.handles[3], nullptr);
    }
    // No tester is no failure, whatever the capacity.
    testers none(4);
    errno = 0;
    EXPECT_EQ(qorl_memory_tester_enumerate(card_.by_id("other"), none.handles.data(), 4), 0);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(none.handles[0], nullptr);
}

TEST_F(memory_tester_test, a_failed_enumeration_leaves_no_handle) {
    testers some(3);
    // Makes the core enumeration underneath fail once, which tests that its error comes through
    // with errno intact.
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_core_enumerate", EIO, 1), 0);
    errno = 0;
    EXPECT_EQ(qorl_memory_tester_enumerate(card_.root(), some.handles.data(), 3), -1);
    EXPECT_EQ(errno, EIO);
    qorl_sim_api_fault_clear();

    errno = 0;
    EXPECT_EQ(qorl_memory_tester_enumerate(nullptr, nullptr, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    // A null array is refused as soon as the capacity claims there is room in it.
    EXPECT_EQ(qorl_memory_tester_enumerate(card_.root(), nullptr, 1), -1);
    EXPECT_EQ(errno, EINVAL);
}

// Written without the fixture because it needs its own board; the simulation is again made before
// the card.
TEST(memory_tester_bad_core, a_tester_that_cannot_be_made_undoes_the_enumeration) {
    qorl::testing::sim_environment sim{bad_tester_board};
    qorl::testing::card card;
    testers all(3);
    errno = 0;
    // mem0 and mem1 can be made, then the core of major 1 cannot, and the whole call fails instead
    // of returning a partial list.
    EXPECT_EQ(qorl_memory_tester_enumerate(card.root(), all.handles.data(), 3), -1);
    EXPECT_EQ(errno, EINVAL);
    // The two made before are destroyed again (a leak would fail the
    // sanitised run) and their slots cleared.
    for (qorl_memory_tester* handle : all.handles) {
        // Clearing matters to the owner too: a stale pointer left here would be destroyed a second
        // time by the destructor of all.
        EXPECT_EQ(handle, nullptr);
    }
    // Two slots take the two good testers.
    testers two(2);
    // The core of major 1 is still counted, but no handle is made for it as the slots are full, so
    // the same board now succeeds.
    EXPECT_EQ(qorl_memory_tester_enumerate(card.root(), two.handles.data(), 2), 3);

    qorl::testing::expect_null([&] { return qorl_memory_tester_create(card.by_id("mem_major_1")); },
                               EINVAL);
    EXPECT_EQ(qorl_memory_tester_create(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // The testers struct and TearDown rely on null being accepted here.
    qorl_memory_tester_destroy(nullptr);
}

TEST_F(memory_tester_test, parameters_reach_their_fields_in_order) {
    qorl_sim_trace_start();
    const qorl_memory_tester_parameters parameters = suite(0, 13, 1);
    ASSERT_EQ(qorl_memory_tester_set_parameters(tester_, &parameters), 0);
    const auto trace = qorl::testing::take_trace();
    qorl_sim_trace_stop();
    struct expected {
        uint64_t address;
        unsigned low, width;
        uint64_t value;
    };
    // Each row is address, lowest bit, width and value. The packed suite byte arrives as two
    // four-bit writes, 0 and 13, followed by the loops and the two one-bit access modes. The order
    // of the rows is part of the check.
    const expected writes[] = {
        {0x24, 0, 4, 0}, {0x24, 4, 4, 13}, {0x21, 0, 8, 1}, {0x20, 3, 1, 0}, {0x20, 4, 1, 0},
    };
    // Fatal, because the loop below indexes writes by the length of the trace.
    ASSERT_EQ(trace.size(), std::size(writes));
    for (size_t i = 0; i < trace.size(); ++i) {
        EXPECT_EQ(trace[i].kind, 'W') << i;
        EXPECT_EQ(trace[i].address, writes[i].address) << i;
        EXPECT_EQ(trace[i].low, writes[i].low) << i;
        EXPECT_EQ(trace[i].width, writes[i].width) << i;
        EXPECT_EQ(trace[i].value, writes[i].value) << i;
    }

    // The upper ends of the fields: last test 15 in four bits, 255 loops in eight, both modes on.
    const qorl_memory_tester_parameters random{0xf0, 255, 1, 1};
    ASSERT_EQ(qorl_memory_tester_set_parameters(tester_, &random), 0);
    EXPECT_NE(control(card_.by_id("mem0"), "status")
                  .find("first 0\nlast 15\nloops 255\nrandom_access 1\nrandom_byte_access 1\n"),
              std::string::npos);

    // An access mode other than 0 or 1 is refused before any write.
    const qorl_memory_tester_parameters bad{0x21, 1, 2, 0};
    qorl_sim_trace_start();
    errno = 0;
    EXPECT_EQ(qorl_memory_tester_set_parameters(tester_, &bad), -1);
    EXPECT_EQ(errno, ERANGE);
    // Not a single access took place, so a refused set leaves the previous parameters whole
    // instead of half replaced.
    EXPECT_TRUE(qorl::testing::take_trace().empty());
    qorl_sim_trace_stop();
}

TEST_F(memory_tester_test, a_run_ends_after_its_polls_and_passes) {
    EXPECT_EQ(run(suite(0, 13, 1)), 3);
    EXPECT_FALSE(failed(tester_));
    EXPECT_EQ(qorl_memory_tester_get_fail_count(tester_), 0);
    // Without a failure this reads 0, which is also a valid test number, so it means something
    // only after has_failed said true.
    EXPECT_EQ(last_fail(tester_), 0);
    EXPECT_TRUE(done(tester_));
}

TEST_F(memory_tester_test, a_run_told_to_fail_reports_its_failures_until_cleared) {
    qorl_hw_core* core = card_.by_id("mem0");
    // Makes test 5 fail twice in each loop.
    control_ok(core, "fail 5 2");
    EXPECT_EQ(run(suite(0, 13, 3)), 3);
    EXPECT_TRUE(failed(tester_));
    EXPECT_EQ(last_fail(tester_), 5);
    EXPECT_EQ(qorl_memory_tester_get_fail_count(tester_), 6);  // two a loop, three loops

    // Failures stay across a start until they are cleared.
    const qorl_memory_tester_parameters later = suite(6, 13, 1);
    ASSERT_EQ(qorl_memory_tester_set_parameters(tester_, &later), 0);
    ASSERT_EQ(qorl_memory_tester_start(tester_), 0);
    EXPECT_TRUE(failed(tester_));
    ASSERT_EQ(qorl_memory_tester_clear_error(tester_), 0);
    EXPECT_FALSE(failed(tester_));
    EXPECT_EQ(qorl_memory_tester_get_fail_count(tester_), 0);

    // A suite without the failing test passes; so does a run told to pass.
    EXPECT_EQ(run(suite(6, 13, 1)), 3);
    EXPECT_FALSE(failed(tester_));
    control_ok(core, "pass");
    // Tests 0 to 15 include test 5 again, so this passes only because the order to fail was
    // withdrawn.
    EXPECT_EQ(run(suite(0, 15, 1)), 3);
    EXPECT_FALSE(failed(tester_));
}

TEST_F(memory_tester_test, a_stopped_run_never_ends) {
    ASSERT_EQ(qorl_memory_tester_start(tester_), 0);
    ASSERT_EQ(qorl_memory_tester_stop(tester_), 0);
    // Ten polls are well past the three after which a run on this core would have ended.
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(done(tester_));
    }
    EXPECT_NE(control(card_.by_id("mem0"), "status").find("runs 1\nstops 1\nrunning 0\n"),
              std::string::npos);
}

TEST_F(memory_tester_test, a_start_not_taken_times_out_and_releases_the_lock) {
    qorl_hw_core* core = card_.by_id("mem0");
    // Keeps the core from taking the next start, so that start gives up waiting.
    control_ok(core, "stuck 1");
    errno = 0;
    EXPECT_EQ(qorl_memory_tester_start(tester_), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // Succeeds only if the timed-out start gave the lock back. The test then has to release its
    // own lock, as stop below takes it too.
    EXPECT_EQ(qorl_hw_core_try_lock(core), 0);
    EXPECT_EQ(qorl_hw_core_unlock(core), 0);

    qorl::testing::add_fault(core, QORL_SIM_FAULT_LOCK, {}, EDEADLK, 1);
    errno = 0;
    EXPECT_EQ(qorl_memory_tester_stop(tester_), -1);
    EXPECT_EQ(errno, EDEADLK);

    qorl::testing::add_fault(core, QORL_SIM_FAULT_READ, {0x1c, 0, 32}, EIO, 1);
    errno = 0;
    // Count and error share the return value: -1 means the read failed, and anything from 0 up is
    // a count.
    EXPECT_EQ(qorl_memory_tester_get_fail_count(tester_), -1);
    EXPECT_EQ(errno, EIO);
    qorl::testing::add_fault(core, QORL_SIM_FAULT_WRITE, {0x20, 2, 1}, EIO, 1);
    EXPECT_EQ(qorl_memory_tester_clear_error(tester_), -1);
    // Hits the loops field, the third of the five writes, so the failure comes in the middle of
    // the sequence and must still be reported.
    qorl::testing::add_fault(core, QORL_SIM_FAULT_WRITE, {0x21, 0, 8}, EIO, 1);
    const qorl_memory_tester_parameters parameters = suite(0, 1, 1);
    EXPECT_EQ(qorl_memory_tester_set_parameters(tester_, &parameters), -1);
}

TEST_F(memory_tester_test, null_handles_and_outputs_are_refused) {
    bool flag = false;
    uint8_t test = 0;
    const qorl_memory_tester_parameters parameters = suite(0, 1, 1);
    // The parameters are valid, so each row can fail only through its null argument. The count is
    // cast to int to match the other rows.
    qorl::testing::expect_failures(
        {
            {"parameters", [&] { return qorl_memory_tester_set_parameters(nullptr, &parameters); }},
            {"no parameters", [&] { return qorl_memory_tester_set_parameters(tester_, nullptr); }},
            {"start", [] { return qorl_memory_tester_start(nullptr); }},
            {"stop", [] { return qorl_memory_tester_stop(nullptr); }},
            {"clear", [] { return qorl_memory_tester_clear_error(nullptr); }},
            {"done", [&] { return qorl_memory_tester_is_done(nullptr, &flag); }},
            {"done out", [&] { return qorl_memory_tester_is_done(tester_, nullptr); }},
            {"failed", [&] { return qorl_memory_tester_has_failed(nullptr, &flag); }},
            {"last", [&] { return qorl_memory_tester_get_last_fail(nullptr, &test); }},
            {"last out", [&] { return qorl_memory_tester_get_last_fail(tester_, nullptr); }},
            {"count", [] { return static_cast<int>(qorl_memory_tester_get_fail_count(nullptr)); }},
        },
        EINVAL);
}

TEST_F(memory_tester_test, the_shell_module_runs_every_tester_at_once) {
    testers all(3);
    ASSERT_EQ(qorl_memory_tester_enumerate(card_.root(), all.handles.data(), 3), 3);
    // Only mem1 is told to fail, so the checks at the end show that each tester keeps its own
    // result under the common start.
    control_ok(card_.by_id("mem1"), "fail 0");
    qorl_hw_core* shell = card_.by_id("shell");
    // Address, lowest bit and width of a field. The start bit is written as 1 and then polled
    // until it reads 0, which shows that the start was taken.
    const qorl_hw_register_description start{0x10, 0, 1};
    const qorl_hw_register_description shell_done{0x14, 1, 1};
    ASSERT_EQ(qorl_hw_write(shell, &start, 1), 0);
    ASSERT_EQ(qorl_hw_poll_until_equal_to(shell, &start, 0, 100), 0);
    // Starts as 1 so that the 0 expected below has to come from the read: the shell must not
    // report done while the testers still run.
    uint64_t value = 1;
    ASSERT_EQ(qorl_hw_read(shell, &shell_done, &value), 0);
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(qorl_hw_poll_until_equal_to(shell, &shell_done, 1, 1000), 0);
    for (qorl_memory_tester* tester : all.handles) {
        EXPECT_TRUE(done(tester));
    }
    EXPECT_FALSE(failed(all.handles[0]));
    EXPECT_TRUE(failed(all.handles[1]));
    // Enumeration order makes this mem2, so the common start also reaches the tester nested in the
    // group.
    EXPECT_FALSE(failed(all.handles[2]));
}

}  // namespace
}  // namespace memory_tester_test
