/*
 * Checks how get_first_core_type looks up a core by hardware id below a root core: one match, no
 * match, several matches and a search that fails. The fixture takes the root of a simulated card
 * and swaps the log handler for one that appends to a file-wide vector, so tests can compare the
 * returned core, errno and the logged messages. SetUp empties that vector and TearDown puts the
 * former handler back, so messages don't carry over from one test to the next.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qorl/cores_c/hardware_id.h"
#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"
#include "qorl/log/log.h"
#include "qorl/testing/card.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/testing.h"
#include "utils/utils.h"

namespace {

struct record {
    int level;
    std::string message;
};
std::vector<record> records;

void capture(qorl_log_level level, const char*, unsigned, const char*, const char* format,
             va_list arguments) {
    // The arguments are valid just for the duration of the call, so the text is formatted here and
    // stored as a string. Messages beyond 511 characters are cut.
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    records.push_back({level, text});
}

// The core tree of the default card's first MMIO.
class first_core : public qorl::testing::sim_test {
  protected:
    void SetUp() override {
        root_ = card_.root();
        ASSERT_NE(root_, nullptr);
        records.clear();
        previous_ = qorl_log_set_handler(capture);
    }

    void TearDown() override { qorl_log_set_handler(previous_); }

    qorl::testing::card card_;
    qorl_hw_core* root_ = nullptr;
    qorl_log_handler previous_ = nullptr;
};

TEST_F(first_core, single_core_is_found_quietly) {
    // A sentinel: finding it again afterwards shows that a successful lookup leaves errno alone.
    errno = 12345;
    // The default card has one UDP STD stack (and two TCP STD stacks).
    qorl_hw_core* core = get_first_core_type(root_, QORL_HARDWARE_ID_UDP_STD, "udp_std");
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(errno, 12345);
    EXPECT_EQ(qorl_hw_core_get_descriptor(core)->hardware_id, QORL_HARDWARE_ID_UDP_STD);
    EXPECT_TRUE(records.empty());
}

TEST_F(first_core, missing_core_is_esrch) {
    // A kind no board has: the default board grows new cores over time.
    constexpr uint16_t no_such_kind = 0xfffe;
    qorl::testing::expect_null([&] { return get_first_core_type(root_, no_such_kind, "none"); },
                               ESRCH);
    EXPECT_TRUE(records.empty());
}

// Every ULL stack of the default card has its own Ethernet sub-core (502).
TEST_F(first_core, several_cores_give_the_first_with_a_warning) {
    qorl_hw_core* all[8] = {};
    // The plain enumeration supplies the expected first core and proves there is more than one
    // match, without which no warning would be due.
    const int count = qorl_hw_core_enumerate(root_, 502, all, 8);
    ASSERT_GT(count, 1);
    errno = 12345;
    qorl_hw_core* core = get_first_core_type(root_, 502, "qreth_10g_ull");
    EXPECT_EQ(core, all[0]);
    EXPECT_EQ(errno, 12345);
    // One message for the whole lookup, however many further cores matched.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 2);
    EXPECT_EQ(records[0].message, "Found more than one `qreth_10g_ull` core.");
}

TEST_F(first_core, failures_of_the_search_are_passed_on) {
    // The injected EIO must come through as it is. Turned into ESRCH, it would look like a card
    // without such a core.
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_core_enumerate", EIO, 1), 0);
    qorl::testing::expect_null(
        [&] { return get_first_core_type(root_, QORL_HARDWARE_ID_TCP_STD, "tcp_std"); }, EIO);
    qorl::testing::expect_null(
        [&] { return get_first_core_type(nullptr, QORL_HARDWARE_ID_TCP_STD, "tcp_std"); }, EINVAL);
}

}  // namespace
