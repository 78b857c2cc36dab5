// The stream test point component: counters that traffic advances, the link,
// drop mode, the three injections and their failures.
#include "qorl/cores_c/test_point.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "boards.h"
#include "qorl/testing/card.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"

namespace test_point_test {
namespace {

using board_cores::board;
using board_cores::core;
using qorl::testing::control;
using qorl::testing::control_ok;

// Each test gets a fresh board and a test point made from its core "tp", so counters start at 0
// and no fault or pending injection is carried over.
class test_point_test : public ::testing::Test {
  protected:
    // Keeps the core as well as the test point: the tests drive and inspect the simulated core
    // directly and compare that with what the library reports. A failed ASSERT skips the test
    // body.
    void SetUp() override {
        core_ = card_.by_id("tp");
        point_ = qorl_test_point_create(core_);
        ASSERT_NE(point_, nullptr) << std::strerror(errno);
    }
    void TearDown() override { qorl_test_point_destroy(point_); }

    // Reads one counter of point_ through the given getter. 0xdead is there to be seen if a getter
    // reports success but stores nothing.
    uint32_t counter(int (*getter)(const qorl_test_point*, uint32_t*)) {
        uint32_t value = 0xdead;
        EXPECT_EQ(getter(point_, &value), 0) << std::strerror(errno);
        return value;
    }

    // Around the usable core "tp" stand cores that each differ from it in one respect: an older
    // minor, another major, another hardware id, and a later minor, which must still be accepted.
    qorl::testing::sim_environment sim_{board({
        core("tp", 12, 0, 5, "0x1000"),
        core("tp_minor_4", 12, 0, 4, "0x2000"),
        core("tp_major_1", 12, 1, 5, "0x3000"),
        core("eth_if", 178, 0, 5, "0x4000"),
        core("tp_late", 12, 0, 9, "0x5000"),
    })};
    qorl::testing::card card_;
    qorl_hw_core* core_ = nullptr;
    qorl_test_point* point_ = nullptr;
};

TEST_F(test_point_test, minor_5_and_later_of_major_0_only) {
    for (const char* id : {"tp_minor_4", "tp_major_1", "eth_if"}) {
        qorl::testing::expect_null([&] { return qorl_test_point_create(card_.by_id(id)); }, EINVAL,
                                   id);
    }
    qorl::testing::expect_null([&] { return qorl_test_point_create(nullptr); }, EINVAL);
    // Success must leave errno alone; the value set here is one that creation has no reason to
    // produce.
    errno = ENOTTY;
    qorl_test_point* late = qorl_test_point_create(card_.by_id("tp_late"));
    EXPECT_NE(late, nullptr);
    EXPECT_EQ(errno, ENOTTY);
    qorl_test_point_destroy(late);
    qorl_test_point_destroy(nullptr);
}

TEST_F(test_point_test, traffic_advances_the_counters) {
    EXPECT_EQ(qorl_test_point_get_link_status(point_), 1);
    // Ten packets of 100 bytes each, hence 1000 bytes.
    control_ok(core_, "traffic 10 100");
    EXPECT_EQ(counter(qorl_test_point_get_packet_count), 10u);
    EXPECT_EQ(counter(qorl_test_point_get_bytes_count), 1000u);
    EXPECT_EQ(counter(qorl_test_point_get_error_count), 0u);
    EXPECT_EQ(counter(qorl_test_point_get_drop_count), 0u);

    // A fall of the link is a link loss; nothing passes while it is down.
    control_ok(core_, "link 0");
    EXPECT_EQ(qorl_test_point_get_link_status(point_), 0);
    EXPECT_EQ(counter(qorl_test_point_get_link_loss_count), 1u);
    // These five packets meet a link that is down. They are not counted as packets, so the count
    // stays at 10.
    control_ok(core_, "traffic 5");
    EXPECT_EQ(counter(qorl_test_point_get_packet_count), 10u);
    control_ok(core_, "link 1");
    // Repeated on purpose: neither the rise of the link nor setting it up once more counts as a
    // loss, so the count stays at 1.
    control_ok(core_, "link 1");
    EXPECT_EQ(counter(qorl_test_point_get_link_loss_count), 1u);

    // The counters are 32 bits wide and wrap.
    control_ok(core_, "set bytes 4294967290");
    control_ok(core_, "traffic 1 10");
    EXPECT_EQ(counter(qorl_test_point_get_bytes_count), 4u);
}

TEST_F(test_point_test, injected_faults_raise_their_counters) {
    // The injections are only queued here. They take effect on the packets that come later, so the
    // status shows all three as pending.
    ASSERT_EQ(qorl_test_point_generate_errors(point_, 2), 0) << std::strerror(errno);
    ASSERT_EQ(qorl_test_point_generate_drops(point_, 3), 0) << std::strerror(errno);
    ASSERT_EQ(qorl_test_point_generate_backpressure(point_, 1), 0) << std::strerror(errno);
    EXPECT_EQ(control(core_, "status"), "drops 3\nbackpressure 1\nerrors 2\nheld 0\n");
    // Six packets meet 3 pending drops and 2 pending errors. Drops come first, so 3 are lost and 3
    // pass with 3 * 100 = 300 bytes. A corrupted packet still counts as a packet, which is why the
    // packet count is 3 and not 1.
    control_ok(core_, "traffic 6 100");
    // Three dropped, then three passed of which two corrupted.
    EXPECT_EQ(counter(qorl_test_point_get_drop_count), 3u);
    EXPECT_EQ(counter(qorl_test_point_get_packet_count), 3u);
    EXPECT_EQ(counter(qorl_test_point_get_error_count), 2u);
    EXPECT_EQ(counter(qorl_test_point_get_bytes_count), 300u);
    // The injections are used up, and the one back-pressure has become one held.
    EXPECT_EQ(control(core_, "status"), "drops 0\nbackpressure 0\nerrors 0\nheld 1\n");

    // Drop mode drops everything.
    EXPECT_EQ(qorl_test_point_is_drop_mode_enabled(point_), 0);
    EXPECT_EQ(qorl_test_point_enable_drop_mode(point_), 0);
    EXPECT_EQ(qorl_test_point_is_drop_mode_enabled(point_), 1);
    control_ok(core_, "traffic 4");
    // The 3 injected drops and the 4 packets of drop mode add up in the same counter.
    EXPECT_EQ(counter(qorl_test_point_get_drop_count), 7u);
    EXPECT_EQ(qorl_test_point_disable_drop_mode(point_), 0);
    EXPECT_EQ(qorl_test_point_is_drop_mode_enabled(point_), 0);
}

// Checks the accesses on the bus and not just their effect. The count has to be in place before
// the start bit is set, as the command works with the count it finds, and the lock keeps other
// users of the core from getting between the two writes.
TEST_F(test_point_test, an_injection_writes_its_count_and_start_bit_under_the_lock) {
    struct row {
        int (*inject)(qorl_test_point*, uint16_t);
        uint64_t count_address;
        uint64_t start_address;
    };
    // Each injection has a 16-bit count and a start bit at an address of its own, so a mixed-up
    // address would be noticed.
    const row rows[] = {
        {qorl_test_point_generate_drops, 0x14, 0x10},
        {qorl_test_point_generate_backpressure, 0x16, 0x11},
        {qorl_test_point_generate_errors, 0x34, 0x12},
    };
    for (const row& r : rows) {
        qorl_sim_trace_start();
        // A count of 0 still runs the command.
        ASSERT_EQ(r.inject(point_, 0), 0);
        const auto trace = qorl::testing::take_trace();
        qorl_sim_trace_stop();
        // Lock, two writes, at least one read and the unlock make five records. The number of
        // reads is open, because the start bit is polled until the core clears it; the unlock is
        // therefore looked for at the end and not at a fixed index.
        ASSERT_GE(trace.size(), 5u);
        EXPECT_EQ(trace[0].kind, 'L');
        EXPECT_EQ(trace[1].kind, 'W');
        EXPECT_EQ(trace[1].address, r.count_address);
        EXPECT_EQ(trace[1].width, 16u);
        EXPECT_EQ(trace[1].value, 0u);
        EXPECT_EQ(trace[2].kind, 'W');
        EXPECT_EQ(trace[2].address, r.start_address);
        EXPECT_EQ(trace[2].value, 1u);
        EXPECT_EQ(trace[3].kind, 'R');
        EXPECT_EQ(trace[3].address, r.start_address);
        EXPECT_EQ(trace.back().kind, 'U');
    }
}

TEST_F(test_point_test, readiness_under_both_names) {
    // Both values are tried, so a function that returned a constant would fail. The two names must
    // give the same answer.
    for (uint64_t ready : {1u, 0u}) {
        qorl::testing::poke(core_, {0x3a, 0, 1}, ready);
        EXPECT_EQ(qorl_test_point_is_ready_to_generate_errors(point_), static_cast<int>(ready));
        EXPECT_EQ(qorl_test_is_ready_to_generate_errors(point_), static_cast<int>(ready));
    }
    // Only the readiness for drops is cleared. Back-pressure stays ready, which shows that the
    // flags are read separately.
    qorl::testing::poke(core_, {0x38, 0, 1}, 0);
    EXPECT_EQ(qorl_test_point_is_ready_to_drop(point_), 0);
    EXPECT_EQ(qorl_test_point_is_ready_to_backpressure(point_), 1);
}

TEST_F(test_point_test, an_injection_not_taken_times_out_and_releases_the_lock) {
    qorl::testing::poke(core_, {0x3a, 0, 1}, 0);  // not ready: the start bit stays set
    errno = 0;
    EXPECT_EQ(qorl_test_point_generate_errors(point_, 1), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // A result of 0 means the lock could be taken, so the call that timed out had let go of it.
    // The unlock after it restores the state.
    EXPECT_EQ(qorl_hw_core_try_lock(core_), 0);
    EXPECT_EQ(qorl_hw_core_unlock(core_), 0);

    // A refused count write never starts the command.
    qorl::testing::add_fault(core_, QORL_SIM_FAULT_WRITE, {0x14, 0, 16}, EIO, 1);
    qorl_sim_trace_start();
    errno = 0;
    EXPECT_EQ(qorl_test_point_generate_drops(point_, 1), -1);
    EXPECT_EQ(errno, EIO);
    for (const auto& record : qorl::testing::take_trace()) {
        // 0x10 is the start address for drops; no write to it may appear in the trace.
        EXPECT_FALSE(record.kind == 'W' && record.address == 0x10);
    }
    qorl_sim_trace_stop();

    // A failed read is -1 with its errno, the count left alone.
    qorl::testing::add_fault(core_, QORL_SIM_FAULT_READ, {0x20, 0, 32}, EIO, 1);
    uint32_t value = 77;
    EXPECT_EQ(qorl_test_point_get_error_count(point_, &value), -1);
    EXPECT_EQ(value, 77u);
    qorl::testing::add_fault(core_, QORL_SIM_FAULT_READ, {0x2c, 0, 1}, EIO, 1);
    // -1 is distinct from 0, which means that the link is down.
    EXPECT_EQ(qorl_test_point_get_link_status(point_), -1);
}

TEST_F(test_point_test, null_handles_are_refused) {
    uint32_t value = 0;
    // The calls report null with -1 or another failure result and EINVAL, whether they return a
    // status, a flag or a count through a pointer. One entry passes a valid handle with a null
    // output.
    qorl::testing::expect_failures(
        {
            {"packets", [&] { return qorl_test_point_get_packet_count(nullptr, &value); }},
            {"packets out", [&] { return qorl_test_point_get_packet_count(point_, nullptr); }},
            {"bytes", [&] { return qorl_test_point_get_bytes_count(nullptr, &value); }},
            {"errors", [&] { return qorl_test_point_get_error_count(nullptr, &value); }},
            {"drops", [&] { return qorl_test_point_get_drop_count(nullptr, &value); }},
            {"losses", [&] { return qorl_test_point_get_link_loss_count(nullptr, &value); }},
            {"drop mode", [] { return qorl_test_point_is_drop_mode_enabled(nullptr); }},
            {"enable", [] { return qorl_test_point_enable_drop_mode(nullptr); }},
            {"disable", [] { return qorl_test_point_disable_drop_mode(nullptr); }},
            {"link", [] { return qorl_test_point_get_link_status(nullptr); }},
            {"ready drop", [] { return qorl_test_point_is_ready_to_drop(nullptr); }},
            {"ready bp", [] { return qorl_test_point_is_ready_to_backpressure(nullptr); }},
            {"ready errors", [] { return qorl_test_point_is_ready_to_generate_errors(nullptr); }},
            {"ready errors, old name",
             [] { return qorl_test_is_ready_to_generate_errors(nullptr); }},
            {"drops", [] { return qorl_test_point_generate_drops(nullptr, 1); }},
            {"back-pressure", [] { return qorl_test_point_generate_backpressure(nullptr, 1); }},
            {"errors", [] { return qorl_test_point_generate_errors(nullptr, 1); }},
        },
        EINVAL);
}

TEST_F(test_point_test, a_failed_unlock_ends_the_process) {
    // Gtest runs the block in a child process, so the fault and the redirected log do not reach
    // this one, where TearDown still destroys the test point. The text is matched against the
    // child's stderr, which is why the log is sent there first. "Operation not permitted" is the
    // system's text for EPERM.
    EXPECT_DEATH(
        {
            board_cores::log_to_stderr();
            qorl::testing::add_fault(core_, QORL_SIM_FAULT_UNLOCK, {}, EPERM, 1);
            qorl_test_point_generate_errors(point_, 1);
        },
        "Failed to unlock TEST_POINT core: Operation not permitted");
}

}  // namespace
}  // namespace test_point_test
