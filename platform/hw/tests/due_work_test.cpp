// Due work: a core's models tick when a wake they asked for is due, once per
// wake, and never for cores that asked none; work of a process runs on its
// ticks until it is done, lets go of what it holds once it is, and work it
// adds waits for the next tick.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <string>

#include "card.h"
#include "qorl/testing/testing.h"

namespace qorl::sim::testing {
namespace {

class due_work : public ::testing::Test {
  protected:
    qorl::testing::sim_environment sim_{test_board()};
    opened card_;
    qorl_hw_core* dev_ = card_.core("dev");
    qorl_sim_core* sim_dev_ = qorl_sim_core_of(dev_);

    std::string control(const std::string& request) {
        char reply[64] = {};
        EXPECT_EQ(qorl_sim_model_control(sim_dev_, request.c_str(), reply, sizeof reply), 0)
            << request;
        return reply;
    }
    void accesses(int count) {
        for (int i = 0; i < count; ++i) {
            uint64_t value = 0;
            ASSERT_EQ(qorl_hw_read(dev_, &operand, &value), 0);
        }
    }
    static void sleep_ms(long ms) {
        timespec pause{0, ms * 1000000};
        nanosleep(&pause, nullptr);
    }
};

TEST_F(due_work, a_core_that_asked_nothing_never_ticks) {
    accesses(50);
    EXPECT_EQ(control("ticks"), "0");
}

TEST_F(due_work, a_wake_due_now_ticks_once_at_the_next_access) {
    control("wake 0");
    accesses(20);
    EXPECT_EQ(control("ticks"), "1");
}

TEST_F(due_work, a_later_wake_waits_for_its_time_and_the_earliest_ask_holds) {
    const auto asked = std::chrono::steady_clock::now();
    control("wake 10000000");  // ten seconds
    control("wake 60000");     // 60 ms: the earlier one holds
    accesses(5);
    const std::string early = control("ticks");
    // Only a look within the 60 ms can tell that the wake waited: a busy
    // machine may take longer to get here.
    if (std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(60)) {
        EXPECT_EQ(early, "0");
    }
    sleep_ms(80);
    accesses(5);
    EXPECT_EQ(control("ticks"), "1");
}

TEST_F(due_work, work_of_the_process_runs_on_its_ticks_until_done) {
    control("every-tick 3");
    accesses(10);
    EXPECT_EQ(control("process-ticks"), "3");
    EXPECT_EQ(control("ticks"), "0");  // no wake was asked
}

// A work that is done lets go of what it holds before the work after it
// runs: a hook that asks for the work again from then on (the TCP engine's,
// as a socket reaches the card process) must find it gone and add it anew.
TEST_F(due_work, work_that_is_done_lets_go_of_what_it_holds_at_once) {
    control("every-tick 3");
    control("look-after-work");
    accesses(10);
    EXPECT_EQ(control("process-ticks"), "3");
    EXPECT_EQ(control("looked"), "let go");
}

// Work added by a work waits for the next tick, and then runs after the
// work that runs again.
TEST_F(due_work, work_added_during_a_tick_runs_on_the_next_after_the_work_kept) {
    control("work-adding-work");
    accesses(10);
    EXPECT_EQ(control("work-order"), "aab");
}

// A work that found nothing to do is passed by while nothing could give it
// work: it runs again once a holder of its group's lock has come, or once its
// time has come. Its runs are counted in this process, with no lock taken.
// Strict mode is off, as a program runs the card: a read of dev then takes no
// lock of its group.
class quiet_work : public ::testing::Test {
  protected:
    quiet_work() {
        unsetenv("QORL_SIM_STRICT");
        qorl_sim_reload();
        card_.emplace();
        dev_ = card_->core("dev");
    }
    ~quiet_work() override {
        card_.reset();
        setenv("QORL_SIM_STRICT", "1", 1);
        qorl_sim_reload();
    }
    void start(const std::string& span_us) {
        char reply[16] = {};
        ASSERT_EQ(qorl_sim_model_control(qorl_sim_core_of(dev_), ("quiet-work " + span_us).c_str(),
                                         reply, sizeof reply),
                  0);
    }
    void reads(int count) {
        for (int i = 0; i < count; ++i) {
            uint64_t value = 0;
            ASSERT_EQ(qorl_hw_read(dev_, &operand, &value), 0);
        }
    }

    qorl::testing::sim_environment sim_{test_board()};
    std::optional<opened> card_;
    qorl_hw_core* dev_ = nullptr;
};

TEST_F(quiet_work, runs_again_only_after_its_group_was_held) {
    start("600000000");  // ten minutes
    reads(10);
    EXPECT_EQ(quiet_work_runs, 1u);  // once, after the control request's hold
    reads(10);
    EXPECT_EQ(quiet_work_runs, 1u);
    ASSERT_EQ(qorl_hw_write(dev_, &operand, 5), 0);  // holds the group
    reads(10);
    EXPECT_EQ(quiet_work_runs, 2u);
}

TEST_F(quiet_work, runs_again_once_its_time_has_come) {
    start("20000");  // 20 ms
    reads(1);
    EXPECT_EQ(quiet_work_runs, 1u);
    timespec pause{0, 40 * 1000000};
    nanosleep(&pause, nullptr);
    reads(1);
    EXPECT_EQ(quiet_work_runs, 2u);
}

}  // namespace
}  // namespace qorl::sim::testing
