// The TCP sub-core driver of a ULL stack against the simulated card, checked
// register by register.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../internal-std-drivers/tcp_fields.h"
#include "cores/qrtcp_10g_ull/qrtcp_10g_ull.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/stack_driver.h"
#include "qorl/testing/testing.h"

namespace {

using namespace qorl::testing::stack_driver;
using qorl::testing::stack_driver::access;  // not unistd.h's

// A session other than 0, so that a missing selection shows.
constexpr uint16_t session_page = 5;
// A marker and not an index: block_of() and select() below compare against it, so it must differ
// from stack_fields.
constexpr int sessions = -2;  // the session window, paged or not

// Lets the shared expectations run unchanged on two kinds of simulated core, one that keeps a page
// per session and one with a single window. No page list goes to the base class; the overrides
// supply page, block and selection instead.
class ull_driver : public stack_driver_test<qrtcp_10g_ull> {
  protected:
    ull_driver() : stack_driver_test(506, qrtcp_10g_ull_create, qrtcp_10g_ull_destroy) {}

    void SetUp() override {
        // The base class goes first because the probe below needs sim_core_.
        stack_driver_test::SetUp();
        // A core model may keep the session window as pages; plain storage
        // shows one window and needs a session count to select in.
        const field status{0x248, 0, 4};
        uint64_t value = 0;
        // The return code alone answers the question; the value read is not used.
        paged_ = qorl_sim_peek_page(sim_core_, 0, session_page, &status, &value) == 0;
        if (!paged_) {
            // Eight sessions make index 5 valid, as selection refuses an index at or above the
            // count.
            poke(stack_fields, field{0x104, 0, 16}, 8);
        }
    }

    uint16_t page_of(int) const override { return session_page; }
    // Session registers live in block 0 of a paged core. On plain storage they are ordinary
    // registers, so both kinds of field are then looked up as stack_fields.
    int block_of(int which) const override {
        return which == sessions && paged_ ? 0 : stack_fields;
    }
    // Stack registers need no selection, so for them this does nothing.
    void select(int which) override {
        if (which == sessions) {
            ASSERT_EQ(qrtcp_10g_ull_select_session(driver_, session_page), 0);
        }
    }
    // Tests that look into the session window go through here, so they need not know which kind of
    // core they run on.
    uint64_t peek_at(int which, const field& where) { return peek(block_of(which), where); }

    bool paged_ = false;
};

// ---- Creation ------------------------------------------------------------

TEST(qrtcp_10g_ull_create, takes_the_tcp_sub_core_of_major_0_only) {
    // The neighbouring identifiers 502 and 505 are refused even with a matching version. The
    // callback checks that the driver reports the major version given in the row.
    expect_made_as_rows_say(
        qrtcp_10g_ull_create, qrtcp_10g_ull_destroy,
        {{506, 0, 0, true}, {506, 1, 0, false}, {502, 0, 0, false}, {505, 0, 0, false}},
        [](qrtcp_10g_ull* driver, const creation_row& r) {
            EXPECT_EQ(qrtcp_10g_ull_get_major_version(driver), r.major);
        });
}

// ---- Getters -------------------------------------------------------------

TEST_F(ull_driver, getters_read_their_field_whole_and_fail_with_the_read) {
    // Two shared lists cover the registers in common with the other TCP drivers, first outside and
    // then inside the session window. The last list adds those particular to this core.
    expect_getters({QORL_TEST_TCP_STACK_GETTERS(qrtcp_10g_ull)});
    expect_getters({QORL_TEST_TCP_SESSION_GETTERS(qrtcp_10g_ull, sessions)});
    expect_getters({
        QORL_STACK_GETTER(qrtcp_10g_ull, tx_state_management_packet_count, 0x2c4, 32, sessions),
        // One bit here, where the standard core has eight.
        QORL_STACK_GETTER(qrtcp_10g_ull, congestion_control_send_fast_retransmit, 0x2f0, 1,
                          sessions),
    });
    errno = 0;
    // The null driver must be caught before the null output or a register is touched.
    EXPECT_EQ(qrtcp_10g_ull_get_mss(nullptr, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(ull_driver, session_count_is_answered_directly_and_zero_on_a_failed_read) {
    // The poked 12 is not 0, so the zeros below can only be the answer to a failure.
    poke(stack_fields, field{0x104, 0, 16}, 12);
    EXPECT_EQ(qrtcp_10g_ull_get_session_count(driver_), 12);
    fail_next_read(field{0x104, 0, 16});
    EXPECT_EQ(qrtcp_10g_ull_get_session_count(driver_), 0);
    EXPECT_EQ(qrtcp_10g_ull_get_session_count(nullptr), 0);
}

TEST_F(ull_driver, booleans_read_their_own_bit) {
    expect_bits({QORL_TEST_TCP_FLAGS(qrtcp_10g_ull)});
    // Each row ends with the answer given when the bit cannot be read, and the two differ:
    // checksum verification then counts as off, safe mode as on.
    expect_bits({
        {"checksum verification",
         qrtcp_10g_ull_is_checksum_verification_enabled,
         {0x3c, 0, 1},
         true,
         false},
        // Unknown reads as protected.
        {"safe mode", qrtcp_10g_ull_is_safe_mode_enabled, {0x190, 1, 1}, true, true},
    });
}

// ---- Setters -------------------------------------------------------------

TEST_F(ull_driver, switches_write_their_bit) {
    expect_switches({QORL_TEST_TCP_SWITCHES(qrtcp_10g_ull)});
    // The closing 1 is what enabling writes. Safe mode is bit 1 of its register, so a write to bit
    // 0 would not pass.
    expect_switches({
        {"checksum verification",
         qrtcp_10g_ull_enable_checksum_verification,
         qrtcp_10g_ull_disable_checksum_verification,
         {0x3c, 0, 1},
         1},
        {"safe mode",
         qrtcp_10g_ull_enable_safe_mode,
         qrtcp_10g_ull_disable_safe_mode,
         {0x190, 1, 1},
         1},
    });
}

TEST_F(ull_driver, setters_write_the_widest_value_and_refuse_a_wider_one) {
    // Only the 4-bit timeout has a value to refuse, 16. The other two fields are as wide as the
    // type their setter takes.
    expect_setters({
        {"syn_retry_timeout",
         set(qrtcp_10g_ull_set_syn_retry_timeout),
         {0x78, 0, 4},
         stack_fields,
         15,
         16},
        {"maximum_segment_lifetime",
         set(qrtcp_10g_ull_set_maximum_segment_lifetime),
         {0x194, 0, 32},
         stack_fields,
         0xffffffff,
         std::nullopt},
        {"session_window_size",
         set(qrtcp_10g_ull_set_session_window_size),
         {0x21a, 0, 16},
         sessions,
         0xffff,
         std::nullopt},
    });
}

// ---- Sessions ----------------------------------------------------------------

TEST_F(ull_driver, session_selection_writes_the_window_registers_and_stops_at_the_count) {
    const uint16_t count = qrtcp_10g_ull_get_session_count(driver_);
    // Guards the test itself: the selection below can succeed only if session 5 exists.
    ASSERT_GT(count, session_page);
    qorl_sim_trace_start();
    ASSERT_EQ(qrtcp_10g_ull_select_session(driver_, session_page), 0);
    // The index goes to 0x200 first, and the 1 at 0x204 then makes it take effect. In the other
    // order the old index would be applied.
    EXPECT_EQ(written(), (std::vector<access>{
                             write_of(0x200, 0, 16, session_page),
                             write_of(0x204, 0, 1, 1),
                         }));
    errno = 0;
    // The count is the first index out of range. It is refused before any write, so session 5
    // stays selected.
    EXPECT_LT(qrtcp_10g_ull_select_session(driver_, count), 0);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_TRUE(written().empty());
}

TEST_F(ull_driver, open_writes_every_parameter_in_order_then_starts_and_reads_the_result) {
    select(sessions);
    // The core takes the open whatever its interfaces.
    hold(field{0x208, 1, 1}, 0);
    // A result bit of 0 means that the core did not refuse the open.
    hold(field{0x20a, 0, 1}, 0);
    qorl_sim_trace_start();
    ASSERT_EQ(qrtcp_10g_ull_open_session(driver_, 1, 0, 1, 3, 40000, 80, 0x0a000002, 1460, 0x8000,
                                         7, 1, 0x12345678, 500),
              0);
    // Taking the trace empties it, so it is kept here for two checks: the order of the writes, and
    // the read that ends the call.
    const auto accesses = trace();
    EXPECT_EQ(writes(accesses), tcp_open_writes(std::nullopt));
    // The result bit is read once the command bit has cleared.
    ASSERT_FALSE(accesses.empty());
    EXPECT_EQ(accesses.back().kind, 'R');
    EXPECT_EQ(accesses.back().address, 0x20au);
    EXPECT_EQ(peek_at(sessions, field{0x224, 0, 32}), 0x12345678u);
}

TEST_F(ull_driver, open_fails_when_refused_stuck_or_given_a_flag_above_one) {
    select(sessions);
    hold(field{0x208, 1, 1}, 0);
    // The command bit reads as done but the result bit as refused, so the open gets to the end and
    // fails there with EHOSTUNREACH.
    hold(field{0x20a, 0, 1}, 1);
    errno = 0;
    EXPECT_EQ(qrtcp_10g_ull_open_session(driver_, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 7, 8), -1);
    EXPECT_EQ(errno, EHOSTUNREACH);

    // Started after the refused open, whose parameter writes would otherwise break the check for
    // an empty trace.
    qorl_sim_trace_start();
    struct row {
        // One flag per row is 2 and the rest are 0, so each of the four range checks has to work
        // by itself.
        uint8_t active, instant_ack, extra_flag, option_flag;
    } too_wide[] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 2}};
    for (const auto& r : too_wide) {
        errno = 0;
        EXPECT_EQ(qrtcp_10g_ull_open_session(driver_, r.active, r.instant_ack, r.extra_flag, 0, 1,
                                             2, 3, 4, 5, 6, r.option_flag, 7, 8),
                  -1);
        EXPECT_EQ(errno, ERANGE);
        EXPECT_TRUE(written().empty());
    }
}

TEST_F(ull_driver, a_stuck_open_bit_times_out_without_reading_the_result) {
    select(sessions);
    // Bit 1 of 0x208 is the open command. Held at 1 it never clears, so the wait has to end by its
    // own limit.
    hold(field{0x208, 1, 1}, 1);
    qorl_sim_trace_start();
    errno = 0;
    EXPECT_EQ(qrtcp_10g_ull_open_session(driver_, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 7, 8), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // While the command is pending the result bit says nothing about this open, so reading it
    // could report a false outcome.
    for (const auto& a : trace()) {
        EXPECT_FALSE(a.kind == 'R' && a.address == 0x20a) << a;
    }
}

TEST_F(ull_driver, close_and_reset_set_their_command_bit_and_wait_for_it) {
    select(sessions);
    // The hold spans the three command bits: reset is bit 0, open bit 1 and close bit 2. Both
    // calls below thus see their command finished at once.
    hold(field{0x208, 0, 3}, 0);
    qorl_sim_trace_start();
    ASSERT_EQ(qrtcp_10g_ull_close_session(driver_), 0);
    EXPECT_EQ(written(), (std::vector<access>{write_of(0x208, 2, 1, 1)}));
    ASSERT_EQ(qrtcp_10g_ull_reset_session(driver_), 0);
    EXPECT_EQ(written(), (std::vector<access>{write_of(0x208, 0, 1, 1)}));
    // The earlier hold also covers bit 2, so it is removed before that bit is held at 1.
    qorl_sim_fault_clear(sim_core_);
    hold(field{0x208, 2, 1}, 1);
    errno = 0;
    EXPECT_EQ(qrtcp_10g_ull_close_session(driver_), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(qrtcp_10g_ull_name, is_read_through_the_register_pair) {
    qorl::testing::sim_environment sim(
        board({{"core", 506, 0, 0, R"({"name": "TCP ULL stack 1"})"}}));
    card card;
    qorl_hw_core* core = card.by_id("core");
    qrtcp_10g_ull* driver = qrtcp_10g_ull_create(core);
    ASSERT_NE(driver, nullptr);
    qorl_sim_trace_start();
    char name[32] = {};
    // Fifteen characters and the terminating zero make 16.
    EXPECT_EQ(qrtcp_10g_ull_get_name(driver, name, sizeof name), 16);
    EXPECT_STREQ(name, "TCP ULL stack 1");
    // Chunks are selected through 0x10 and read from 0x12.
    bool selected = false, read = false;
    // This test has no fixture, so the trace is taken by the core's id. The loop asks that both
    // accesses occur with 16 bits, not in what order or how often.
    for (const auto& a : take_trace("core")) {
        selected = selected || (a.kind == 'W' && a.address == 0x10 && a.width == 16);
        read = read || (a.kind == 'R' && a.address == 0x12 && a.width == 16);
    }
    EXPECT_TRUE(selected);
    EXPECT_TRUE(read);
    errno = 0;
    // A buffer of size 0 has no room even for the terminating zero, so it is refused just as a
    // null one is.
    EXPECT_EQ(qrtcp_10g_ull_get_name(driver, name, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qrtcp_10g_ull_get_name(driver, nullptr, 8), -1);
    qrtcp_10g_ull_destroy(driver);
}

}  // namespace
