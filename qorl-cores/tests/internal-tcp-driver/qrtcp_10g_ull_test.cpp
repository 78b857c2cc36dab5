// The TCP sub-core driver of a ULL stack against the simulated card, checked
// register by register.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cores/qrtcp_10g_ull/qrtcp_10g_ull.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/stack_driver.h"
#include "qorl/testing/testing.h"

namespace stack_driver = qorl::testing::stack_driver;

namespace {

using field = qorl_hw_register_description;
using stack_driver::access;
using stack_driver::get;
using stack_driver::stack_fields;
using stack_driver::write_of;
using getter = stack_driver::getter<qrtcp_10g_ull>;

// A session other than 0, so that a missing selection shows.
constexpr uint16_t session_page = 5;
constexpr int sessions = -2;  // the session window, paged or not

class ull_driver : public stack_driver::stack_driver_test<qrtcp_10g_ull> {
  protected:
    ull_driver() : stack_driver_test(506, qrtcp_10g_ull_create, qrtcp_10g_ull_destroy) {}

    void SetUp() override {
        stack_driver_test::SetUp();
        // A core model may keep the session window as pages; plain storage
        // shows one window and needs a session count to select in.
        const field status{0x248, 0, 4};
        uint64_t value = 0;
        paged_ = qorl_sim_peek_page(sim_core_, 0, session_page, &status, &value) == 0;
        if (!paged_) {
            poke(stack_fields, field{0x104, 0, 16}, 8);
        }
    }

    uint16_t page_of(int) const override { return session_page; }
    int block_of(int which) const override {
        return which == sessions && paged_ ? 0 : stack_fields;
    }
    void select(int which) override {
        if (which == sessions) {
            ASSERT_EQ(qrtcp_10g_ull_select_session(driver_, session_page), 0);
        }
    }
    void poke_at(int which, const field& where, uint64_t value) {
        poke(block_of(which), where, value);
    }
    uint64_t peek_at(int which, const field& where) { return peek(block_of(which), where); }

    bool paged_ = false;
};

// ---- Creation ------------------------------------------------------------

TEST(qrtcp_10g_ull_create, takes_the_tcp_sub_core_of_major_0_only) {
    struct row {
        uint16_t hardware_id;
        unsigned major;
        bool accepted;
    } rows[] = {{506, 0, true}, {506, 1, false}, {502, 0, false}, {505, 0, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.hardware_id << " " << r.major);
        stack_driver::expect_created(
            qrtcp_10g_ull_create, qrtcp_10g_ull_destroy, {"core", r.hardware_id, r.major, 0},
            r.accepted, [&](qrtcp_10g_ull* driver) {
                EXPECT_EQ(qrtcp_10g_ull_get_major_version(driver), r.major);
            });
    }
    stack_driver::expect_none_without_core(qrtcp_10g_ull_create, qrtcp_10g_ull_destroy);
}

// ---- Getters -------------------------------------------------------------

TEST_F(ull_driver, getters_read_their_field_whole_and_fail_with_the_read) {
    struct row {
        const char* name;
        getter read;
        field where;
        int which;
    } rows[] = {
        {"syn_retry_timeout", get(qrtcp_10g_ull_get_syn_retry_timeout), {0x78, 0, 4}, stack_fields},
        {"maximum_segment_lifetime",
         get(qrtcp_10g_ull_get_maximum_segment_lifetime),
         {0x194, 0, 32},
         stack_fields},
        {"mtu", get(qrtcp_10g_ull_get_mtu), {0x100, 0, 16}, stack_fields},
        {"mss", get(qrtcp_10g_ull_get_mss), {0x102, 0, 16}, stack_fields},
        {"rx_fifo_size", get(qrtcp_10g_ull_get_rx_fifo_size), {0x106, 0, 8}, stack_fields},
        {"retransmission_external_memory_latency",
         get(qrtcp_10g_ull_get_retransmission_external_memory_latency),
         {0x10a, 0, 8},
         stack_fields},
        {"retransmission_memory_address_width",
         get(qrtcp_10g_ull_get_retransmission_memory_address_width),
         {0x10b, 0, 8},
         stack_fields},
        {"retransmission_memory_data_width",
         get(qrtcp_10g_ull_get_retransmission_memory_data_width),
         {0x10c, 0, 16},
         stack_fields},
        {"reordering_memory_address_width",
         get(qrtcp_10g_ull_get_reordering_memory_address_width),
         {0x115, 0, 8},
         stack_fields},
        {"reordering_memory_data_width",
         get(qrtcp_10g_ull_get_reordering_memory_data_width),
         {0x116, 0, 16},
         stack_fields},
        {"rx_tcp_checksum_errors",
         get(qrtcp_10g_ull_get_rx_tcp_checksum_errors),
         {0x144, 0, 32},
         stack_fields},
        {"rx_fifo_backressure",
         get(qrtcp_10g_ull_get_rx_fifo_backressure),
         {0x150, 0, 32},
         stack_fields},
        {"rx_fifo_maximum_packet_count",
         get(qrtcp_10g_ull_get_rx_fifo_maximum_packet_count),
         {0x15c, 0, 32},
         stack_fields},
        {"rx_fifo_used_packet_count",
         get(qrtcp_10g_ull_get_rx_fifo_used_packet_count),
         {0x160, 0, 32},
         stack_fields},
        {"rx_fifo_max_available_words",
         get(qrtcp_10g_ull_get_rx_fifo_max_available_words),
         {0x164, 0, 32},
         stack_fields},
        {"rx_fifo_used_words",
         get(qrtcp_10g_ull_get_rx_fifo_used_words),
         {0x168, 0, 32},
         stack_fields},
        {"rx_reordering_count",
         get(qrtcp_10g_ull_get_rx_reordering_count),
         {0x16c, 0, 32},
         stack_fields},
        {"rx_reordering_recovered_packet_count",
         get(qrtcp_10g_ull_get_rx_reordering_recovered_packet_count),
         {0x170, 0, 32},
         stack_fields},
        {"rx_reordering_stored_packet_count",
         get(qrtcp_10g_ull_get_rx_reordering_stored_packet_count),
         {0x174, 0, 32},
         stack_fields},
        {"rx_reordering_out_of_buffer_packet_count",
         get(qrtcp_10g_ull_get_rx_reordering_out_of_buffer_packet_count),
         {0x178, 0, 32},
         stack_fields},
        {"rx_reordering_multigap_packet_count",
         get(qrtcp_10g_ull_get_rx_reordering_multigap_packet_count),
         {0x17c, 0, 32},
         stack_fields},

        {"source_port", get(qrtcp_10g_ull_get_source_port), {0x210, 0, 16}, sessions},
        {"peer_port", get(qrtcp_10g_ull_get_peer_port), {0x212, 0, 16}, sessions},
        {"peer_address", get(qrtcp_10g_ull_get_peer_address), {0x214, 0, 32}, sessions},
        {"session_window_size",
         get(qrtcp_10g_ull_get_session_window_size),
         {0x21a, 0, 16},
         sessions},
        {"session_init_seqnum",
         get(qrtcp_10g_ull_get_session_init_seqnum),
         {0x224, 0, 32},
         sessions},
        {"retry_memory_mask", get(qrtcp_10g_ull_get_retry_memory_mask), {0x22c, 0, 32}, sessions},
        {"session_status", get(qrtcp_10g_ull_get_session_status), {0x248, 0, 4}, sessions},
        {"status", get(qrtcp_10g_ull_get_status), {0x248, 0, 4}, sessions},
        {"rx_next_sequence_number",
         get(qrtcp_10g_ull_get_rx_next_sequence_number),
         {0x24c, 0, 32},
         sessions},
        {"rx_last_ack", get(qrtcp_10g_ull_get_rx_last_ack), {0x250, 0, 32}, sessions},
        {"tx_next_sequence_number",
         get(qrtcp_10g_ull_get_tx_next_sequence_number),
         {0x254, 0, 32},
         sessions},
        {"tx_last_ack", get(qrtcp_10g_ull_get_tx_last_ack), {0x258, 0, 32}, sessions},
        {"rx_out_of_sequence_max",
         get(qrtcp_10g_ull_get_rx_out_of_sequence_max),
         {0x25c, 0, 32},
         sessions},
        {"retry_current_seqnum",
         get(qrtcp_10g_ull_get_retry_current_seqnum),
         {0x260, 0, 32},
         sessions},
        {"retry_current_count",
         get(qrtcp_10g_ull_get_retry_current_count),
         {0x264, 0, 8},
         sessions},
        {"retry_current_date", get(qrtcp_10g_ull_get_retry_current_date), {0x268, 0, 16}, sessions},
        {"retry_memory_write_pointer",
         get(qrtcp_10g_ull_get_retry_memory_write_pointer),
         {0x26c, 0, 32},
         sessions},
        {"retry_memory_read_pointer",
         get(qrtcp_10g_ull_get_retry_memory_read_pointer),
         {0x270, 0, 32},
         sessions},
        {"tx_split_size", get(qrtcp_10g_ull_get_tx_split_size), {0x280, 0, 16}, sessions},
        {"remote_mss", get(qrtcp_10g_ull_get_remote_mss), {0x284, 0, 16}, sessions},
        {"remote_window_size", get(qrtcp_10g_ull_get_remote_window_size), {0x288, 0, 16}, sessions},
        {"remote_window_scale_factor",
         get(qrtcp_10g_ull_get_remote_window_scale_factor),
         {0x28a, 0, 8},
         sessions},
        {"remote_timestamp_enabled",
         get(qrtcp_10g_ull_get_remote_timestamp_enabled),
         {0x28c, 0, 1},
         sessions},
        {"remote_timestamp_value",
         get(qrtcp_10g_ull_get_remote_timestamp_value),
         {0x290, 0, 32},
         sessions},
        {"rx_segment_count", get(qrtcp_10g_ull_get_rx_segment_count), {0x2a8, 0, 32}, sessions},
        {"rx_dropped_segment_count",
         get(qrtcp_10g_ull_get_rx_dropped_segment_count),
         {0x2b4, 0, 32},
         sessions},
        {"rx_out_of_sequence_segment_count",
         get(qrtcp_10g_ull_get_rx_out_of_sequence_segment_count),
         {0x2b8, 0, 32},
         sessions},
        {"tx_split_count", get(qrtcp_10g_ull_get_tx_split_count), {0x2c0, 0, 32}, sessions},
        {"tx_state_management_packet_count",
         get(qrtcp_10g_ull_get_tx_state_management_packet_count),
         {0x2c4, 0, 32},
         sessions},
        {"tx_ack_only_count", get(qrtcp_10g_ull_get_tx_ack_only_count), {0x2c8, 0, 32}, sessions},
        {"rx_discarded_count", get(qrtcp_10g_ull_get_rx_discarded_count), {0x2cc, 0, 32}, sessions},
        {"retry_count", get(qrtcp_10g_ull_get_retry_count), {0x2d0, 0, 32}, sessions},
        {"rx_user_packet_count",
         get(qrtcp_10g_ull_get_rx_user_packet_count),
         {0x2d4, 0, 32},
         sessions},
        {"rx_user_byte_count", get(qrtcp_10g_ull_get_rx_user_byte_count), {0x2d8, 0, 32}, sessions},
        {"tx_user_packet_count",
         get(qrtcp_10g_ull_get_tx_user_packet_count),
         {0x2dc, 0, 32},
         sessions},
        {"tx_user_byte_count", get(qrtcp_10g_ull_get_tx_user_byte_count), {0x2e0, 0, 32}, sessions},
        {"tx_user_drop_count", get(qrtcp_10g_ull_get_tx_user_drop_count), {0x2e4, 0, 32}, sessions},
        {"rx_user_reordering_packet_count",
         get(qrtcp_10g_ull_get_rx_user_reordering_packet_count),
         {0x2e8, 0, 32},
         sessions},
        {"congestion_control_send_fast_retransmit",
         get(qrtcp_10g_ull_get_congestion_control_send_fast_retransmit),
         {0x2f0, 0, 1},
         sessions},
        {"congestion_control_dupplicate_ack_count",
         get(qrtcp_10g_ull_get_congestion_control_dupplicate_ack_count),
         {0x2f1, 0, 8},
         sessions},
        {"congestion_control_state",
         get(qrtcp_10g_ull_get_congestion_control_state),
         {0x2f2, 0, 8},
         sessions},
        {"congestion_window", get(qrtcp_10g_ull_get_congestion_window), {0x2f4, 0, 32}, sessions},
        {"congestion_threshold",
         get(qrtcp_10g_ull_get_congestion_threshold),
         {0x2f8, 0, 32},
         sessions},
        {"congestion_recover_seqnum",
         get(qrtcp_10g_ull_get_congestion_recover_seqnum),
         {0x2fc, 0, 32},
         sessions},
        {"credit_event_sent", get(qrtcp_10g_ull_get_credit_event_sent), {0x300, 0, 32}, sessions},
        {"tx_user_byte_count_sent",
         get(qrtcp_10g_ull_get_tx_user_byte_count_sent),
         {0x304, 0, 32},
         sessions},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        expect_reads_whole(r.read, r.where, r.which);
    }
    errno = 0;
    EXPECT_EQ(qrtcp_10g_ull_get_mss(nullptr, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(ull_driver, session_count_is_answered_directly_and_zero_on_a_failed_read) {
    poke(stack_fields, field{0x104, 0, 16}, 12);
    EXPECT_EQ(qrtcp_10g_ull_get_session_count(driver_), 12);
    fail_next_read(field{0x104, 0, 16});
    EXPECT_EQ(qrtcp_10g_ull_get_session_count(driver_), 0);
    EXPECT_EQ(qrtcp_10g_ull_get_session_count(nullptr), 0);
}

TEST_F(ull_driver, booleans_read_their_own_bit) {
    struct row {
        const char* name;
        bool (*ask)(qrtcp_10g_ull*);
        field where;
        bool on_failure;
    } rows[] = {
        {"checksum verification",
         qrtcp_10g_ull_is_checksum_verification_enabled,
         {0x3c, 0, 1},
         false},
        {"drop tx if not established",
         qrtcp_10g_ull_drop_tx_packets_if_not_established_enabled,
         {0x107, 0, 1},
         false},
        {"instant ack", qrtcp_10g_ull_has_instant_ack, {0x107, 2, 1}, false},
        {"oos seqnum", qrtcp_10g_ull_oos_seqnum_enabled, {0x107, 3, 1}, false},
        {"status events", qrtcp_10g_ull_status_events_enabled, {0x107, 4, 1}, false},
        {"has status events", qrtcp_10g_ull_has_status_events, {0x107, 4, 1}, false},
        {"credit events", qrtcp_10g_ull_credit_events_enabled, {0x107, 5, 1}, false},
        {"has credit events", qrtcp_10g_ull_has_credit_events, {0x107, 5, 1}, false},
        {"retransmission external memory",
         qrtcp_10g_ull_retransmission_external_memory_enabled,
         {0x108, 0, 1},
         false},
        {"retransmission full duplex",
         qrtcp_10g_ull_retransmission_full_duplex_external_memory_enabled,
         {0x109, 0, 1},
         false},
        {"reordering", qrtcp_10g_ull_reordering_enabled, {0x114, 0, 1}, false},
        {"passive close", qrtcp_10g_ull_is_passive_close_enabled, {0x190, 0, 1}, false},
        // Unknown reads as protected.
        {"safe mode", qrtcp_10g_ull_is_safe_mode_enabled, {0x190, 1, 1}, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        expect_bit_read(r.ask, r.where, true, r.on_failure);
    }
}

// ---- Setters -------------------------------------------------------------

TEST_F(ull_driver, switches_write_their_bit) {
    struct row {
        const char* name;
        int (*enable)(qrtcp_10g_ull*);
        int (*disable)(qrtcp_10g_ull*);
        field where;
    } rows[] = {
        {"checksum verification",
         qrtcp_10g_ull_enable_checksum_verification,
         qrtcp_10g_ull_disable_checksum_verification,
         {0x3c, 0, 1}},
        {"passive close",
         qrtcp_10g_ull_enable_passive_close,
         qrtcp_10g_ull_disable_passive_close,
         {0x190, 0, 1}},
        {"safe mode",
         qrtcp_10g_ull_enable_safe_mode,
         qrtcp_10g_ull_disable_safe_mode,
         {0x190, 1, 1}},
    };
    qorl_sim_trace_start();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        trace();
        EXPECT_EQ(r.enable(driver_), 0);
        EXPECT_EQ(peek(stack_fields, r.where), 1u);
        EXPECT_EQ(r.disable(driver_), 0);
        EXPECT_EQ(peek(stack_fields, r.where), 0u);
        EXPECT_EQ(written(), (std::vector<access>{
                                 write_of(r.where.address, r.where.low, 1, 1),
                                 write_of(r.where.address, r.where.low, 1, 0),
                             }));
        fail_next_write(r.where);
        errno = 0;
        EXPECT_EQ(r.enable(driver_), -1);
        EXPECT_EQ(errno, EIO);
    }
}

TEST_F(ull_driver, setters_write_the_widest_value_and_refuse_a_wider_one) {
    qorl_sim_trace_start();
    ASSERT_EQ(qrtcp_10g_ull_set_syn_retry_timeout(driver_, 15), 0);
    EXPECT_EQ(written(), (std::vector<access>{write_of(0x78, 0, 4, 15)}));
    errno = 0;
    EXPECT_EQ(qrtcp_10g_ull_set_syn_retry_timeout(driver_, 16), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(peek(stack_fields, field{0x78, 0, 4}), 15u);

    ASSERT_EQ(qrtcp_10g_ull_set_maximum_segment_lifetime(driver_, 0xffffffff), 0);
    EXPECT_EQ(written(), (std::vector<access>{write_of(0x194, 0, 32, 0xffffffff)}));

    select(sessions);
    trace();
    ASSERT_EQ(qrtcp_10g_ull_set_session_window_size(driver_, 0xffff), 0);
    EXPECT_EQ(written(), (std::vector<access>{write_of(0x21a, 0, 16, 0xffff)}));
    EXPECT_EQ(peek_at(sessions, field{0x21a, 0, 16}), 0xffffu);
}

// ---- Sessions ----------------------------------------------------------------

TEST_F(ull_driver, session_selection_writes_the_window_registers_and_stops_at_the_count) {
    const uint16_t count = qrtcp_10g_ull_get_session_count(driver_);
    ASSERT_GT(count, session_page);
    qorl_sim_trace_start();
    ASSERT_EQ(qrtcp_10g_ull_select_session(driver_, session_page), 0);
    EXPECT_EQ(written(), (std::vector<access>{
                             write_of(0x200, 0, 16, session_page),
                             write_of(0x204, 0, 1, 1),
                         }));
    errno = 0;
    EXPECT_LT(qrtcp_10g_ull_select_session(driver_, count), 0);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_TRUE(written().empty());
}

TEST_F(ull_driver, open_writes_every_parameter_in_order_then_starts_and_reads_the_result) {
    select(sessions);
    // The core takes the open whatever its interfaces.
    hold(field{0x208, 1, 1}, 0);
    hold(field{0x20a, 0, 1}, 0);
    qorl_sim_trace_start();
    ASSERT_EQ(qrtcp_10g_ull_open_session(driver_, 1, 0, 1, 3, 40000, 80, 0x0a000002, 1460, 0x8000,
                                         7, 1, 0x12345678, 500),
              0);
    const auto accesses = trace();
    EXPECT_EQ(stack_driver::writes(accesses), (std::vector<access>{
                                                  write_of(0x20c, 0, 1, 1),
                                                  write_of(0x20d, 1, 1, 0),
                                                  write_of(0x20d, 2, 1, 1),
                                                  write_of(0x20e, 0, 16, 3),
                                                  write_of(0x210, 0, 16, 40000),
                                                  write_of(0x212, 0, 16, 80),
                                                  write_of(0x214, 0, 32, 0x0a000002),
                                                  write_of(0x218, 0, 16, 1460),
                                                  write_of(0x21a, 0, 16, 0x8000),
                                                  write_of(0x21c, 0, 8, 7),
                                                  write_of(0x220, 0, 1, 1),
                                                  write_of(0x224, 0, 32, 0x12345678),
                                                  write_of(0x228, 0, 16, 500),
                                                  write_of(0x208, 1, 1, 1),
                                              }));
    // The result bit is read once the command bit has cleared.
    ASSERT_FALSE(accesses.empty());
    EXPECT_EQ(accesses.back().kind, 'R');
    EXPECT_EQ(accesses.back().address, 0x20au);
    EXPECT_EQ(peek_at(sessions, field{0x224, 0, 32}), 0x12345678u);
}

TEST_F(ull_driver, open_fails_when_refused_stuck_or_given_a_flag_above_one) {
    select(sessions);
    hold(field{0x208, 1, 1}, 0);
    hold(field{0x20a, 0, 1}, 1);
    errno = 0;
    EXPECT_EQ(qrtcp_10g_ull_open_session(driver_, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 7, 8), -1);
    EXPECT_EQ(errno, EHOSTUNREACH);

    qorl_sim_trace_start();
    struct row {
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
    hold(field{0x208, 1, 1}, 1);
    qorl_sim_trace_start();
    errno = 0;
    EXPECT_EQ(qrtcp_10g_ull_open_session(driver_, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 7, 8), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    for (const auto& a : trace()) {
        EXPECT_FALSE(a.kind == 'R' && a.address == 0x20a) << a;
    }
}

TEST_F(ull_driver, close_and_reset_set_their_command_bit_and_wait_for_it) {
    select(sessions);
    hold(field{0x208, 0, 3}, 0);
    qorl_sim_trace_start();
    ASSERT_EQ(qrtcp_10g_ull_close_session(driver_), 0);
    EXPECT_EQ(written(), (std::vector<access>{write_of(0x208, 2, 1, 1)}));
    ASSERT_EQ(qrtcp_10g_ull_reset_session(driver_), 0);
    EXPECT_EQ(written(), (std::vector<access>{write_of(0x208, 0, 1, 1)}));
    qorl_sim_fault_clear(sim_core_);
    hold(field{0x208, 2, 1}, 1);
    errno = 0;
    EXPECT_EQ(qrtcp_10g_ull_close_session(driver_), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(qrtcp_10g_ull_name, is_read_through_the_register_pair) {
    qorl::testing::sim_environment sim(
        stack_driver::board({{"core", 506, 0, 0, R"({"name": "TCP ULL stack 1"})"}}));
    stack_driver::card card;
    qorl_hw_core* core = card.by_id("core");
    qrtcp_10g_ull* driver = qrtcp_10g_ull_create(core);
    ASSERT_NE(driver, nullptr);
    qorl_sim_trace_start();
    char name[32] = {};
    EXPECT_EQ(qrtcp_10g_ull_get_name(driver, name, sizeof name), 16);
    EXPECT_STREQ(name, "TCP ULL stack 1");
    // Chunks are selected through 0x10 and read from 0x12.
    bool selected = false, read = false;
    for (const auto& a : stack_driver::take_trace("core")) {
        selected = selected || (a.kind == 'W' && a.address == 0x10 && a.width == 16);
        read = read || (a.kind == 'R' && a.address == 0x12 && a.width == 16);
    }
    EXPECT_TRUE(selected);
    EXPECT_TRUE(read);
    errno = 0;
    EXPECT_EQ(qrtcp_10g_ull_get_name(driver, name, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qrtcp_10g_ull_get_name(driver, nullptr, 8), -1);
    qrtcp_10g_ull_destroy(driver);
}

}  // namespace
