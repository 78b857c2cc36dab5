// The TCP component and its sessions on both stack kinds: argument checks,
// call forms, what reaches the card and what comes back.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "qorl/cores_c/tcp.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/log_capture.h"
#include "qorl/testing/stack_driver.h"
#include "stacks.h"

namespace stack_driver = qorl::testing::stack_driver;

namespace {

using tcp_test::access;
using tcp_test::field;
using tcp_test::ip;
using tcp_test::write_of;

// Each TEST_P below runs twice, once on the ULL stack and once on the STD stack, with the
// inherited SetUp opening the kind given as the parameter. Where the two differ, the test branches
// on the stack id, 507 or 59.
class tcp_stack : public tcp_test::stack_test {};

// The kind's own name becomes the suffix of the test name. It may hold only letters, digits and
// underscores, which tcp_ull and tcp_std do.
INSTANTIATE_TEST_SUITE_P(kinds, tcp_stack, ::testing::Values(tcp_test::ull, tcp_test::std_stack),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr field status_field{0x248, 0, 4};

// ---- Creation and call forms ---------------------------------------------

TEST(tcp_create, takes_tcp_stack_cores_only) {
    // 506 is the sub-core that holds the session registers of the ULL stack. It is refused on its
    // own, because a component is made on the stack core 507 above it.
    stack_driver::expect_refused_on_the_default_card({506, 524, 60}, qorl_tcp_create,
                                                     qorl_tcp_destroy);
}

TEST(tcp_create, refuses_a_std_stack_of_minor_2_and_a_ull_stack_without_its_tcp_core) {
    qorl::testing::sim_environment sim(stack_driver::board({{"stack", 59, 2, 2}}));
    stack_driver::card card;
    // Core id 59 is that of the STD stack used everywhere else, so the id alone does not decide:
    // the version has to be accepted too.
    qorl::testing::expect_null([&] { return qorl_tcp_create(card.by_id("stack")); }, EINVAL);
}

// A ULL TCP stack whose children are the given TCP sub-cores (major versions).
std::string ull_board(const std::vector<unsigned>& tcp_majors) {
    // The two adjacent string literals join into one piece of JSON, which is why the comma between
    // the entries sits at the end of the first. Both directions of the event channel share one
    // name and belong to the stack core, not to a sub-core.
    return stack_driver::ull_stack_board(
        507, 506, tcp_majors,
        R"({"name": "TCP0_CHAN0_EMI", "dir": "a2c", "core": "stack"},)"
        R"({"name": "TCP0_CHAN0_EMI", "dir": "c2a", "core": "stack"})");
}

TEST(tcp_create, takes_a_ull_stack_with_exactly_one_tcp_sub_core_of_major_0) {
    // The board builder is passed as a function, so that the helper can make boards with differing
    // lists of sub-core versions.
    stack_driver::expect_made_on_one_sub_core_of_major_0(ull_board, qorl_tcp_create,
                                                         qorl_tcp_destroy);
}

TEST(tcp_null_handle, queries_answer_false_and_calls_einval) {
    // An arbitrary mark. These three queries have no way to return an error, so a null handle
    // gives false or 0 and leaves errno as it was.
    errno = 123;
    EXPECT_FALSE(qorl_tcp_has_instant_ack(nullptr));
    EXPECT_FALSE(qorl_tcp_is_safe_mode_enabled(nullptr));
    EXPECT_EQ(qorl_tcp_get_session_count(nullptr), 0);
    EXPECT_EQ(errno, 123);
    uint16_t mss = 0;
    qorl_tcp_session session{};
    qorl_tcp_statistics statistics{};
    char name[8];
    const std::vector<qorl::testing::named_call> calls = {
        {"get_mss", [&] { return qorl_tcp_get_mss(nullptr, &mss); }},
        {"enable_safe_mode", [&] { return qorl_tcp_enable_safe_mode(nullptr); }},
        {"set_syn_retry_timeout", [&] { return qorl_tcp_set_syn_retry_timeout(nullptr, 1); }},
        {"get_session", [&] { return qorl_tcp_get_session(nullptr, 0, &session); }},
        {"get_available_session",
         [&] { return qorl_tcp_get_available_session(nullptr, &session); }},
        {"get_statistics_",
         [&] { return qorl_tcp_get_statistics_(nullptr, &statistics, sizeof statistics); }},
        {"get_name", [&] { return qorl_tcp_get_name(nullptr, name, sizeof name); }},
        {"session_close", [&] { return qorl_tcp_session_close(nullptr); }},
    };
    qorl::testing::expect_failures(calls, EINVAL);
}

TEST_P(tcp_stack, getters_refuse_null_outputs_and_a_name_buffer_of_size_0) {
    qorl_sim_trace_start();
    // Taking the trace empties it, so the check at the end sees only accesses made by the calls
    // below.
    trace();
    const std::vector<qorl::testing::named_call> calls = {
        {"get_mss", [&] { return qorl_tcp_get_mss(tcp_, nullptr); }},
        {"get_syn_retry_timeout", [&] { return qorl_tcp_get_syn_retry_timeout(tcp_, nullptr); }},
        {"get_maximum_segment_lifetime",
         [&] { return qorl_tcp_get_maximum_segment_lifetime(tcp_, nullptr); }},
        {"get_rx_fifo_size", [&] { return qorl_tcp_get_rx_fifo_size(tcp_, nullptr); }},
        {"get_reordering_memory_data_width",
         [&] { return qorl_tcp_get_reordering_memory_data_width(tcp_, nullptr); }},
        {"get_session", [&] { return qorl_tcp_get_session(tcp_, 0, nullptr); }},
        {"get_available_session", [&] { return qorl_tcp_get_available_session(tcp_, nullptr); }},
        {"get_statistics_", [&] { return qorl_tcp_get_statistics_(tcp_, nullptr, 64); }},
        {"get_name size 0",
         [&] {
             char name[4];
             // Even an empty name needs room for its terminator, so a size of 0 is refused
             // although the buffer itself is valid.
             return qorl_tcp_get_name(tcp_, name, 0);
         }},
        {"get_name NULL", [&] { return qorl_tcp_get_name(tcp_, nullptr, 8); }},
    };
    qorl::testing::expect_failures(calls, EINVAL);
    // The arguments are checked before the card is touched: not even a lock was taken for a call
    // that could not succeed.
    EXPECT_TRUE(trace().empty());
}

TEST_P(tcp_stack, settings_reach_their_registers) {
    qorl_sim_trace_start();
    trace();
    // 15 is the largest value of the four-bit timeout field at 0x78. The 16 tried below would be
    // cut to 0 there, so it has to be refused instead of written.
    ASSERT_EQ(qorl_tcp_set_syn_retry_timeout(tcp_, 15), 0);
    uint8_t timeout = 0;
    ASSERT_EQ(qorl_tcp_get_syn_retry_timeout(tcp_, &timeout), 0);
    EXPECT_EQ(timeout, 15);
    errno = 0;
    EXPECT_EQ(qorl_tcp_set_syn_retry_timeout(tcp_, 16), -1);
    EXPECT_EQ(errno, ERANGE);
    ASSERT_EQ(qorl_tcp_enable_passive_close(tcp_), 0);
    EXPECT_TRUE(qorl_tcp_is_passive_close_enabled(tcp_));
    ASSERT_EQ(qorl_tcp_disable_checksum_verification(tcp_), 0);
    EXPECT_FALSE(qorl_tcp_is_checksum_verification_enabled(tcp_));
    ASSERT_EQ(qorl_tcp_enable_checksum_verification(tcp_), 0);
    EXPECT_TRUE(qorl_tcp_is_checksum_verification_enabled(tcp_));
    ASSERT_EQ(qorl_tcp_set_maximum_segment_lifetime(tcp_, 123456), 0);
    uint32_t lifetime = 0;
    ASSERT_EQ(qorl_tcp_get_maximum_segment_lifetime(tcp_, &lifetime), 0);
    EXPECT_EQ(lifetime, 123456u);
    // Each is one register access, without the lock.
    for (const auto& a : trace()) {
        EXPECT_TRUE(a.kind == 'R' || a.kind == 'W') << a;
    }
    // Checksum verification: a disable flag on STD, an enable bit on ULL.
    EXPECT_EQ(peek(field{0x3c, 0, 1}), kind_.stack_id == 59 ? 0u : 1u);
    // Still the 15 set first, so the refused 16 left the register alone.
    EXPECT_EQ(peek(field{0x78, 0, 4}), 15u);
}

TEST_P(tcp_stack, safe_mode_is_the_cores_bit_on_ull_and_a_flag_given_to_each_open_on_std) {
    // Lets the connect below finish at once, since no real core is there to clear the command bit.
    commands_complete();
    const bool ull = kind_.stack_id == 507;
    if (ull) {
        // Gives the core's bit a known start, so that the first query has to answer false.
        poke(field{0x190, 1, 1}, 0);
    }
    EXPECT_FALSE(qorl_tcp_is_safe_mode_enabled(tcp_));
    ASSERT_EQ(qorl_tcp_enable_safe_mode(tcp_), 0);
    EXPECT_TRUE(qorl_tcp_is_safe_mode_enabled(tcp_));
    // On STD enabling leaves this register at 0: the setting is kept on the host until a session
    // is opened.
    EXPECT_EQ(peek(field{0x190, 1, 1}), ull ? 1u : 0u);
    qorl_tcp_session session{};
    ASSERT_EQ(qorl_tcp_get_session(tcp_, 1, &session), 0);
    qorl_sim_trace_start();
    trace();
    const qorl_tcp_session_parameters parameters{};
    const qorl_ipv4_address peer = ip("10.0.0.2");
    ASSERT_EQ(qorl_tcp_session_connect(&session, &peer, 80, &parameters), 0);
    const auto writes = session_writes();
    // The lowest bit of 0x20d carries safe mode with each open on STD. On ULL the core already has
    // its own bit, so the open must not write this one.
    const bool safe_bit_written =
        std::find(writes.begin(), writes.end(), write_of(0x20d, 0, 1, 1)) != writes.end();
    EXPECT_EQ(safe_bit_written, !ull);
    ASSERT_EQ(qorl_tcp_disable_safe_mode(tcp_), 0);
    EXPECT_FALSE(qorl_tcp_is_safe_mode_enabled(tcp_));
}

TEST_P(tcp_stack, get_session_checks_the_index_against_the_count_only) {
    const uint16_t count = qorl_tcp_get_session_count(tcp_);
    // Leaves room for the session indexes 1 and 2 that other tests use without checking.
    ASSERT_GT(count, 2);
    qorl_sim_trace_start();
    trace();
    qorl_tcp_session session{};
    // The last valid index, as sessions count from 0. The count itself is the first one refused,
    // with ERANGE.
    ASSERT_EQ(qorl_tcp_get_session(tcp_, count - 1, &session), 0);
    EXPECT_EQ(session.index, count - 1);
    EXPECT_EQ(session.stack, tcp_);
    errno = 0;
    EXPECT_EQ(qorl_tcp_get_session(tcp_, count, &session), -1);
    EXPECT_EQ(errno, ERANGE);
    for (const auto& a : trace()) {
        // The only access allowed is a read of the session count. Getting a session selects no
        // page and does not look at its state, so the handle says nothing about whether the
        // session is free.
        EXPECT_EQ(a, (access{'R', 0x104, 0, 16, count}));
    }
}

TEST_P(tcp_stack, available_session_is_the_first_closed_one) {
    if (!paged()) {
        // With a single window, one status value would stand for each session and there would be
        // no first closed one to find.
        GTEST_SKIP() << "one session window on this card";
    }
    const uint16_t count = qorl_tcp_get_session_count(tcp_);
    for (uint16_t i = 0; i < count; ++i) {
        // Sessions 3 and 6 are closed and the others established. The search has to stop at 3, the
        // lower of the two.
        poke_session(i, status_field, i == 3 || i == 6 ? 0 : 4);
    }
    qorl_tcp_session session{};
    errno = 77;
    ASSERT_EQ(qorl_tcp_get_available_session(tcp_, &session), 0);
    EXPECT_EQ(session.index, 3);
    EXPECT_EQ(errno, 77);
    // Status 9 is a closing state and 1 an opening one. Neither counts as available, so with no
    // session at 0 the search ends in ESRCH.
    poke_session(3, status_field, 9);
    poke_session(6, status_field, 1);
    errno = 0;
    EXPECT_EQ(qorl_tcp_get_available_session(tcp_, &session), -1);
    EXPECT_EQ(errno, ESRCH);
    // The lock is released: the next caller gets it.
    EXPECT_EQ(qorl_hw_core_try_lock(holder_), 0);
    EXPECT_EQ(qorl_hw_core_unlock(holder_), 0);
}

TEST_P(tcp_stack, statistics_fill_the_counters_and_refuse_a_short_record) {
    const field counters[] = {{0x144, 0, 32}, {0x150, 0, 32}, {0x15c, 0, 32}, {0x160, 0, 32},
                              {0x164, 0, 32}, {0x168, 0, 32}, {0x16c, 0, 32}, {0x170, 0, 32},
                              {0x174, 0, 32}, {0x178, 0, 32}, {0x17c, 0, 32}};
    for (size_t i = 0; i < std::size(counters); ++i) {
        // Each counter gets its own value, 1000 to 1010, so two that were swapped would be
        // noticed.
        poke(counters[i], 1000 + i);
    }
    qorl_tcp_statistics statistics{};
    ASSERT_EQ(qorl_tcp_get_statistics_(tcp_, &statistics, sizeof statistics), 0);
    // Walks the record as an array from its first counter. This holds only while the eleven
    // counters are 32-bit members side by side, in the order of the register table above; a member
    // put in between breaks the comparison.
    const uint32_t* values = &statistics.rx_tcp_checksum_errors;
    for (size_t i = 0; i < std::size(counters); ++i) {
        EXPECT_EQ(values[i], 1000 + i) << i;
    }
    qorl::testing::log_capture log;
    errno = 0;
    // One byte short is already refused, so the call cannot write past a record smaller than the
    // one it knows.
    EXPECT_EQ(qorl_tcp_get_statistics_(tcp_, &statistics, sizeof statistics - 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(log.has("Invalid size of statistics"));
    // Fails the fifth counter, at 0x164. One unreadable counter fails the whole call, even though
    // four were read before it.
    fail_next_read(counters[4]);
    errno = 0;
    EXPECT_EQ(qorl_tcp_get_statistics_(tcp_, &statistics, sizeof statistics), -1);
    EXPECT_EQ(errno, EIO);
}

// ---- Sessions --------------------------------------------------------------

TEST_P(tcp_stack, connect_resolves_the_defaults_and_writes_the_open_in_order) {
    commands_complete();
    qorl_tcp_session session{};
    ASSERT_EQ(qorl_tcp_get_session(tcp_, 2, &session), 0);
    // The window is left at 0, which asks for the default: the open below writes 40000 to 0x21a
    // for it.
    qorl_tcp_session_parameters parameters{};
    tcp_test::configure_interface(stack_, 1, "10.0.2.1", 2);
    parameters.interface_id = 1;
    parameters.source_port = 5000;
    parameters.option_byte = 9;
    parameters.option_flag = 1;
    parameters.instant_ack = 1;
    const qorl_ipv4_address peer = ip("10.1.2.3");
    qorl_sim_trace_start();
    trace();
    // An arbitrary mark: a successful connect has to leave errno as it found it.
    errno = 55;
    ASSERT_EQ(qorl_tcp_session_connect(&session, &peer, 8080, &parameters), 0);
    EXPECT_EQ(errno, 55);
    // Taken before the registers are looked at again, so the list holds only what the connect
    // wrote.
    auto writes = session_writes();
    // The sequence number is the host's: read it back to compare the rest.
    const uint64_t isn = peek_session(2, field{0x224, 0, 32});
    std::vector<access> expected;
    // STD gets one write more, the safe-mode bit, which is 0 here because safe mode is off. ULL
    // takes that setting from the core and so skips the write.
    if (kind_.stack_id == 59) {
        expected = {write_of(0x20c, 0, 1, 1), write_of(0x20d, 0, 1, 0)};
    } else {
        expected = {write_of(0x20c, 0, 1, 1)};
    }
    const std::vector<access> rest = {
        write_of(0x20d, 1, 1, 1),     write_of(0x20d, 2, 1, 0),
        write_of(0x20e, 0, 16, 1),    write_of(0x210, 0, 16, 5000),
        write_of(0x212, 0, 16, 8080), write_of(0x214, 0, 32, 0x0a010203),
        write_of(0x218, 0, 16, 1424), write_of(0x21a, 0, 16, 40000),
        write_of(0x21c, 0, 8, 9),     write_of(0x220, 0, 1, 1),
        write_of(0x224, 0, 32, isn),  write_of(0x228, 0, 16, 10),
        write_of(0x208, 1, 1, 1),
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(writes, expected);
    // The page was selected first, and the whole open ran under the lock.
    uint32_t seqnum = 0;
    ASSERT_EQ(qorl_tcp_session_get_init_seqnum(&session, &seqnum), 0);
    EXPECT_EQ(seqnum, isn);

    // As 0 in the parameters means the default, a window of zero needs a value of its own. It
    // reaches the register as 0 and not as 40000.
    parameters.window = QORL_TCP_ZERO_WINDOW;
    ASSERT_EQ(qorl_tcp_session_reset(&session), 0);
    ASSERT_EQ(qorl_tcp_session_connect(&session, &peer, 8080, &parameters), 0);
    EXPECT_EQ(peek_session(2, field{0x21a, 0, 16}), 0u);
    parameters.window = 1234;
    ASSERT_EQ(qorl_tcp_session_reset(&session), 0);
    ASSERT_EQ(qorl_tcp_session_connect(&session, &peer, 8080, &parameters), 0);
    EXPECT_EQ(peek_session(2, field{0x21a, 0, 16}), 1234u);
}

TEST_P(tcp_stack, an_open_selects_its_session_under_the_lock) {
    commands_complete();
    qorl_tcp_session session{};
    ASSERT_EQ(qorl_tcp_get_session(tcp_, 2, &session), 0);
    const qorl_tcp_session_parameters parameters{};
    qorl_sim_trace_start();
    trace();
    ASSERT_EQ(qorl_tcp_session_listen(&session, &parameters), 0);
    const auto accesses = trace();
    ASSERT_GE(accesses.size(), 3u);
    // The lock is the first access and the unlock the last, so selecting the page and filling it
    // cannot mix with another user's. Without that, a second selection in between would send the
    // remaining writes to the wrong session.
    EXPECT_EQ(accesses.front().kind, 'L');
    EXPECT_EQ(accesses.back().kind, 'U');
    // Register 0x200 selects the page, here session 2. It has to come before the open command,
    // which acts on the selected session.
    const auto select = std::find(accesses.begin(), accesses.end(), write_of(0x200, 0, 16, 2));
    const auto open = std::find(accesses.begin(), accesses.end(), write_of(0x208, 1, 1, 1));
    EXPECT_LT(select, open);
    // A listen clears the bit that a connect sets to 1. It has no peer yet, so the remote port and
    // address are written as 0 too.
    EXPECT_EQ(peek_session(2, field{0x20c, 0, 1}), 0u);
    EXPECT_EQ(peek_session(2, field{0x212, 0, 16}), 0u);
    EXPECT_EQ(peek_session(2, field{0x214, 0, 32}), 0u);
}

TEST_P(tcp_stack, a_generated_source_port_lies_in_the_sessions_band) {
    commands_complete();
    // 4 sessions: each owns 16127 ports; session 2's band begins at 33278.
    poke(field{0x104, 0, 16}, 4);
    qorl_tcp_session session{};
    ASSERT_EQ(qorl_tcp_get_session(tcp_, 2, &session), 0);
    const qorl_tcp_session_parameters parameters{};
    // The source port is left at 0, so each open has to pick one. Several rounds are made because
    // the pick may differ from one open to the next.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(qorl_tcp_session_reset(&session), 0);
        ASSERT_EQ(qorl_tcp_session_listen(&session, &parameters), 0);
        uint16_t port = 0;
        ASSERT_EQ(qorl_tcp_session_get_source_port(&session, &port), 0);
        EXPECT_GE(port, 33278);
        EXPECT_LT(port, 33278 + 16127);
    }
}

TEST_P(tcp_stack, sequence_numbers_follow_the_real_time_clock_at_a_64th_of_its_rate) {
    commands_complete();
    qorl_tcp_session session{};
    ASSERT_EQ(qorl_tcp_get_session(tcp_, 1, &session), 0);
    qorl_tcp_session_parameters parameters{};
    parameters.source_port = 40000;
    const qorl_ipv4_address peer = ip("192.168.7.9");
    auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
    };
    // Brackets one connect between two clock readings. The library reads the clock somewhere in
    // between, which bounds the sequence number without knowing the exact moment.
    auto open_once = [&](uint64_t& before, uint64_t& after) {
        uint32_t isn = 0;
        EXPECT_EQ(qorl_tcp_session_reset(&session), 0);
        before = now();
        EXPECT_EQ(qorl_tcp_session_connect(&session, &peer, 443, &parameters), 0);
        after = now();
        EXPECT_EQ(qorl_tcp_session_get_init_seqnum(&session, &isn), 0);
        return isn;
    };
    uint64_t before1, after1, before2, after2;
    const uint32_t first = open_once(before1, after1);
    const uint32_t second = open_once(before2, after2);
    // Unsigned subtraction, so the step is right even if the 32-bit sequence number wraps between
    // the two opens. The fixed offset of the connection cancels out as well.
    const uint32_t step = second - first;
    // Shifting by 6 divides by 64, so the number grows by one every 64 ns: opens 1 ms apart differ
    // by 15625. The lower bound takes the shortest possible gap, from after the first open to
    // before the second, and the upper bound the longest.
    EXPECT_GE(step, static_cast<uint32_t>((before2 >> 6) - (after1 >> 6)));
    EXPECT_LE(step, static_cast<uint32_t>((after2 >> 6) - (before1 >> 6)));
    // Another 4-tuple is offset differently.
    const uint32_t other_offset_base = static_cast<uint32_t>(after2 >> 6);
    // Only the source port changes, which is enough to make another connection with an offset of
    // its own.
    parameters.source_port = 40001;
    uint64_t before3, after3;
    const uint32_t third = open_once(before3, after3);
    const uint32_t drift = third - second;
    // With the same offset the difference could not exceed the longest time between the two opens,
    // plus one for rounding. A larger one proves another offset. An offset that is lower than
    // before wraps round and shows as a very large number, so it passes too.
    EXPECT_GT(drift, static_cast<uint32_t>((after3 >> 6) - (before2 >> 6)) + 1)
        << "same offset for another source port (" << other_offset_base << ")";
}

TEST_P(tcp_stack, hardware_states_map_to_four_public_ones_and_others_are_eio) {
    qorl_tcp_session session{};
    ASSERT_EQ(qorl_tcp_get_session(tcp_, 1, &session), 0);
    // Indexed by the hardware value: 0 is closed, 1 to 3 are opening, 4 is established and 5 to 11
    // are closing.
    const qorl_tcp_state expected[] = {
        QORL_TCP_STATE_CLOSED,  QORL_TCP_STATE_OPENING,     QORL_TCP_STATE_OPENING,
        QORL_TCP_STATE_OPENING, QORL_TCP_STATE_ESTABLISHED, QORL_TCP_STATE_CLOSING,
        QORL_TCP_STATE_CLOSING, QORL_TCP_STATE_CLOSING,     QORL_TCP_STATE_CLOSING,
        QORL_TCP_STATE_CLOSING, QORL_TCP_STATE_CLOSING,     QORL_TCP_STATE_CLOSING,
    };
    // Runs through all 16 values of the four-bit field. The table ends at 11, so 12 to 15 have to
    // be reported as a failed read and not as some state.
    for (uint32_t hardware = 0; hardware < 16; ++hardware) {
        SCOPED_TRACE(hardware);
        poke_session(1, status_field, hardware);
        // No public state, so the check in the error branch can tell that a failed call left the
        // output untouched.
        auto state = static_cast<qorl_tcp_state>(99);
        errno = 5;
        if (hardware < 12) {
            ASSERT_EQ(qorl_tcp_session_get_state(&session, &state), 0);
            EXPECT_EQ(state, expected[hardware]);
            EXPECT_EQ(errno, 5);
        } else {
            EXPECT_EQ(qorl_tcp_session_get_state(&session, &state), -1);
            EXPECT_EQ(errno, EIO);
            EXPECT_EQ(static_cast<uint32_t>(state), 99u);
        }
    }
    errno = 0;
    EXPECT_EQ(qorl_tcp_session_get_state(&session, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_P(tcp_stack, null_peers_parameters_and_outputs_are_refused_before_the_card) {
    qorl_tcp_session session{};
    ASSERT_EQ(qorl_tcp_get_session(tcp_, 1, &session), 0);
    const qorl_tcp_session_parameters parameters{};
    const qorl_ipv4_address peer = ip("10.0.0.1");
    // Recording starts after the session handle was got, because that call reads the session
    // count.
    qorl_sim_trace_start();
    trace();
    const std::vector<qorl::testing::named_call> calls = {
        {"connect NULL peer",
         [&] { return qorl_tcp_session_connect(&session, nullptr, 80, &parameters); }},
        {"connect NULL parameters",
         [&] { return qorl_tcp_session_connect(&session, &peer, 80, nullptr); }},
        {"connect NULL session",
         [&] { return qorl_tcp_session_connect(nullptr, &peer, 80, &parameters); }},
        {"listen NULL parameters", [&] { return qorl_tcp_session_listen(&session, nullptr); }},
        {"getpeername", [&] { return qorl_tcp_session_getpeername(&session, nullptr); }},
        {"get_window_size", [&] { return qorl_tcp_session_get_window_size(&session, nullptr); }},
        {"get_init_seqnum", [&] { return qorl_tcp_session_get_init_seqnum(&session, nullptr); }},
        {"get_source_port", [&] { return qorl_tcp_session_get_source_port(&session, nullptr); }},
        {"get_statistics_",
         [&] { return qorl_tcp_session_get_statistics_(&session, nullptr, 1000); }},
        {"reset NULL", [&] { return qorl_tcp_session_reset(nullptr); }},
        {"set_window_size NULL", [&] { return qorl_tcp_session_set_window_size(nullptr, 1); }},
    };
    qorl::testing::expect_failures(calls, EINVAL);
    // No register was read or written, so a refused connect or listen cannot leave a page half
    // filled.
    EXPECT_TRUE(trace().empty());
}

TEST_P(tcp_stack, commands_fail_when_refused_or_stuck_and_release_the_lock) {
    qorl_tcp_session session{};
    ASSERT_EQ(qorl_tcp_get_session(tcp_, 1, &session), 0);
    const qorl_tcp_session_parameters parameters{};
    const qorl_ipv4_address peer = ip("10.0.0.1");
    // The command bits read back as 0, so the core has finished, while the bit at 0x20a reports
    // that it refused. A connect has to look at both: the command is over, yet the call fails with
    // EHOSTUNREACH.
    hold(field{0x208, 0, 3}, 0);
    hold(field{0x20a, 0, 1}, 1);
    errno = 0;
    EXPECT_EQ(qorl_tcp_session_connect(&session, &peer, 80, &parameters), -1);
    EXPECT_EQ(errno, EHOSTUNREACH);
    // Removes both held fields. Otherwise the refusal bit and the cleared command bits would still
    // be in force in the second half.
    ASSERT_EQ(qorl_sim_fault_clear(sim_core_), 0);

    // The open bit now stays at 1, as if the core never took the command. The listen has to give
    // up with ETIMEDOUT instead of waiting for ever.
    hold(field{0x208, 1, 1}, 1);
    const auto start = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(qorl_tcp_session_listen(&session, &parameters), -1);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(errno, ETIMEDOUT);
    // The core had its 1000 ms (clocks of the card and of the test differ a little).
    EXPECT_GE(waited, std::chrono::milliseconds(950));
    // Both failures came after the lock had been taken. If one of them had kept it, later commands
    // on this core could not run.
    EXPECT_EQ(qorl_hw_core_try_lock(holder_), 0);
    EXPECT_EQ(qorl_hw_core_unlock(holder_), 0);
}

TEST_P(tcp_stack, close_reset_and_window_act_on_the_selected_session) {
    commands_complete();
    qorl_tcp_session session{};
    ASSERT_EQ(qorl_tcp_get_session(tcp_, 2, &session), 0);
    qorl_sim_trace_start();
    trace();
    ASSERT_EQ(qorl_tcp_session_close(&session), 0);
    // The three commands are neighbouring bits of 0x208: 0 resets, 1 opens and 2 closes. Each call
    // to session_writes() empties the trace, so each comparison covers one command, and it leaves
    // out the page selection at 0x200.
    EXPECT_EQ(session_writes(), (std::vector<access>{write_of(0x208, 2, 1, 1)}));
    ASSERT_EQ(qorl_tcp_session_reset(&session), 0);
    EXPECT_EQ(session_writes(), (std::vector<access>{write_of(0x208, 0, 1, 1)}));
    // Written as given: 0 is no default.
    ASSERT_EQ(qorl_tcp_session_set_window_size(&session, 0), 0);
    // Zero means the default only in the parameters of an open. Here it is written unchanged, so a
    // caller can close the window of a running session.
    EXPECT_EQ(session_writes(), (std::vector<access>{write_of(0x21a, 0, 16, 0)}));
    // Starts at 1, so that the 0 checked below has to come from the register.
    uint16_t window = 1;
    ASSERT_EQ(qorl_tcp_session_get_window_size(&session, &window), 0);
    EXPECT_EQ(window, 0);
}

TEST_P(tcp_stack, getpeername_gives_the_address_and_port_of_the_session) {
    poke_session(2, field{0x214, 0, 32}, 0xc0a80105);
    poke_session(2, field{0x212, 0, 16}, 4242);
    qorl_tcp_session session{};
    ASSERT_EQ(qorl_tcp_get_session(tcp_, 2, &session), 0);
    qorl_ipv4_endpoint peer{};
    ASSERT_EQ(qorl_tcp_session_getpeername(&session, &peer), 0);
    EXPECT_EQ(peer.address.bytes[0], 192);
    EXPECT_EQ(peer.address.bytes[3], 5);
    EXPECT_EQ(peer.port, 4242);
}

TEST_P(tcp_stack, session_statistics_fill_every_value_the_stack_has) {
    // Each entry goes with the entry at the same place in got below. A statistic has to be added
    // to both lists at the same position, and since the loops run over the size of this one, got
    // must not be shorter.
    const field values[] = {
        {0x22c, 0, 32}, {0x248, 0, 4},  {0x24c, 0, 32}, {0x250, 0, 32}, {0x254, 0, 32},
        {0x258, 0, 32}, {0x25c, 0, 32}, {0x260, 0, 32}, {0x264, 0, 8},  {0x268, 0, 16},
        {0x26c, 0, 32}, {0x270, 0, 32}, {0x280, 0, 16}, {0x284, 0, 16}, {0x288, 0, 16},
        {0x28a, 0, 8},  {0x28c, 0, 1},  {0x290, 0, 32}, {0x2a8, 0, 32}, {0x2b4, 0, 32},
        {0x2b8, 0, 32}, {0x2c0, 0, 32}, {0x2c4, 0, 32}, {0x2c8, 0, 32}, {0x2cc, 0, 32},
        {0x2d0, 0, 32}, {0x2d4, 0, 32}, {0x2d8, 0, 32}, {0x2dc, 0, 32}, {0x2e0, 0, 32},
        {0x2e4, 0, 32}, {0x2e8, 0, 32}, {0x2f0, 0, 1},  {0x2f1, 0, 8},  {0x2f2, 0, 8},
        {0x2f4, 0, 32}, {0x2f8, 0, 32}, {0x2fc, 0, 32}, {0x300, 0, 32}, {0x304, 0, 32},
    };
    // Gives each register its own pattern, cut to the width of the field: entry 0 gets 0x5a5a0001,
    // and the four-bit entry 1 gets 0x5a5a0008 & 0xf = 8. Both one-bit fields, entries 16 and 32,
    // get 1 because 113 and 225 are odd, so neither could pass by staying 0.
    auto value_of = [](size_t i, unsigned width) {
        // A shift by 64 is undefined in C++, so a full-width field takes the all-ones mask
        // directly.
        const uint64_t mask = width >= 64 ? ~0ull : (1ull << width) - 1;
        return (0x5a5a0000ull + i * 7 + 1) & mask;
    };
    for (size_t i = 0; i < std::size(values); ++i) {
        poke_session(2, values[i], value_of(i, values[i].width));
    }
    qorl_tcp_session session{};
    ASSERT_EQ(qorl_tcp_get_session(tcp_, 2, &session), 0);
    qorl_tcp_session_statistics statistics{};
    // A mark in the one member that STD does not fill. It must survive there, and be overwritten
    // on ULL.
    statistics.tx_state_management_packet_count = 0xdeadbeef;
    ASSERT_EQ(qorl_tcp_session_get_statistics_(&session, &statistics, sizeof statistics), 0);
    const uint64_t got[] = {
        statistics.retry_memory_mask,
        statistics.status,
        statistics.rx_next_sequence_number,
        statistics.rx_last_ack,
        statistics.tx_next_sequence_number,
        statistics.tx_last_ack,
        statistics.rx_out_of_sequence_max,
        statistics.retry_current_seqnum,
        statistics.retry_current_count,
        statistics.retry_current_date,
        statistics.retry_memory_write_pointer,
        statistics.retry_memory_read_pointer,
        statistics.tx_split_size,
        statistics.remote_mss,
        statistics.remote_window_size,
        statistics.remote_window_scale_factor,
        statistics.remote_timestamp_enabled,
        statistics.remote_timestamp_value,
        statistics.rx_segment_count,
        statistics.rx_dropped_segment_count,
        statistics.rx_out_of_sequence_segment_count,
        statistics.tx_split_count,
        statistics.tx_state_management_packet_count,
        statistics.tx_ack_only_count,
        statistics.rx_discarded_count,
        statistics.retry_count,
        statistics.rx_user_packet_count,
        statistics.rx_user_byte_count,
        statistics.tx_user_packet_count,
        statistics.tx_user_byte_count,
        statistics.tx_user_drop_count,
        statistics.rx_user_reordering_packet_count,
        statistics.congestion_control_send_fast_retransmit,
        statistics.congestion_control_dupplicate_ack_count,
        statistics.congestion_control_state,
        statistics.congestion_window,
        statistics.congestion_threshold,
        statistics.congestion_recover_seqnum,
        statistics.credit_event_sent,
        statistics.tx_user_byte_count_sent,
    };
    for (size_t i = 0; i < std::size(values); ++i) {
        SCOPED_TRACE(i);
        // Register 0x2c4 is entry 22 in both lists. The poke above stored a value there on STD as
        // well, so finding the mark shows that the register was not passed on.
        if (values[i].address == 0x2c4 && kind_.stack_id == 59) {
            // The STD core does not count state-management packets.
            EXPECT_EQ(got[i], 0xdeadbeefu);
        } else {
            EXPECT_EQ(got[i], value_of(i, values[i].width));
        }
    }
    qorl::testing::log_capture log;
    qorl_sim_trace_start();
    trace();
    errno = 0;
    EXPECT_EQ(qorl_tcp_session_get_statistics_(&session, &statistics, sizeof statistics - 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(log.has("Invalid size of statistics"));
    // The size is checked before the card is touched, so a record that is too short costs neither
    // the lock nor a page selection.
    EXPECT_TRUE(trace().empty());
}

}  // namespace
