// Opens when the clocks give no boot time: this program puts its own
// clock_gettime in front of the C library's, so that a test can make the
// real-time clock read earlier than the monotonic one, or the monotonic clock
// read less than a second.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "../tcp/stacks.h"
#include "qorl/testing/log_capture.h"

namespace {

enum class skew { none, real_before_boot, first_second_after_boot };
skew clocks = skew::none;

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* now) noexcept {
    if (syscall(SYS_clock_gettime, clock, now) != 0) {
        return -1;
    }
    if (clocks == skew::real_before_boot && clock == CLOCK_REALTIME) {
        // Set back before the boot: not later than the time since boot.
        timespec up{};
        syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &up);
        *now = up;
    } else if (clocks == skew::first_second_after_boot && clock == CLOCK_MONOTONIC) {
        *now = timespec{0, 500000000};
    }
    return 0;
}

namespace {

using tcp_test::field;

class tcp_clock : public tcp_test::stack_test {};

INSTANTIATE_TEST_SUITE_P(kinds, tcp_clock, ::testing::Values(tcp_test::ull, tcp_test::std_stack),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(tcp_clock, an_open_without_a_boot_time_fails_with_einval_and_sends_no_command) {
    commands_complete();
    qorl_tcp_session session{};
    ASSERT_EQ(qorl_tcp_get_session(tcp_, 1, &session), 0);
    qorl_tcp_session_parameters parameters{};
    parameters.source_port = 7000;
    const qorl_ipv4_address peer = tcp_test::ip("10.0.0.9");
    for (skew fault : {skew::real_before_boot, skew::first_second_after_boot}) {
        SCOPED_TRACE(static_cast<int>(fault));
        qorl::testing::log_capture log;
        qorl_sim_trace_start();
        trace();
        clocks = fault;
        errno = 0;
        const int connected = qorl_tcp_session_connect(&session, &peer, 80, &parameters);
        const int error = errno;
        const int listened = qorl_tcp_session_listen(&session, &parameters);
        clocks = skew::none;
        EXPECT_EQ(connected, -1);
        EXPECT_EQ(error, EINVAL);
        EXPECT_EQ(listened, -1);
        EXPECT_TRUE(log.has("Failed to generate seqnum"));
        for (const auto& a : written()) {
            EXPECT_NE(a.address, 0x208u) << a;
        }
        // The lock was given back.
        EXPECT_EQ(qorl_hw_core_try_lock(holder_), 0);
        EXPECT_EQ(qorl_hw_core_unlock(holder_), 0);
    }
    EXPECT_EQ(qorl_tcp_session_connect(&session, &peer, 80, &parameters), 0);
}

}  // namespace
