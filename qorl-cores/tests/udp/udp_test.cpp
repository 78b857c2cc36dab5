// The UDP component and its sessions on both stack kinds of the default card,
// whose UDP engine completes the session commands: argument checks, call
// forms, what reaches the card and what comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "qorl/cores_c/net_interfaces.h"
#include "qorl/cores_c/udp.h"
#include "qorl/cores_testing/stack_endpoint.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/card.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/log_capture.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/stack_driver.h"
#include "qorl/testing/testing.h"

namespace stack_driver = qorl::testing::stack_driver;

namespace {

using field = qorl_hw_register_description;

using qorl::testing::ip;

// Where each kind keeps what the tests look at, as the register maps say.
struct stack_kind {
    const char* name;
    uint16_t stack_id;  // 524 or 60
    uint16_t core_id;   // the core that holds the sessions
    // A field is written as address, lowest bit and width. The tests overwrite the two counts to
    // make the core claim more sessions than it has.
    field rx_count, tx_count;
    field rx_select, tx_select;
    field rx_open_command;  // the bit an open of a receive session sets
    field rx_refused;
};

// gtest prints the parameter of a failing test through this operator; without it the struct would
// appear as raw bytes.
std::ostream& operator<<(std::ostream& out, const stack_kind& kind) {
    return out << kind.name;
}

// The register addresses belong to the core that holds the sessions: the sub-core 523 here, and
// the stack core itself for STD, where both ids are 60.
const stack_kind ull{"udp_ull",    524,          523,          {0x20, 0, 16}, {0x30, 0, 16},
                     {0x50, 0, 8}, {0xa0, 0, 8}, {0x58, 1, 1}, {0x5a, 0, 1}};
const stack_kind std_stack{
    "udp_std",     60,           60, {0x104, 0, 16}, {0x108, 0, 16}, {0x200, 0, 8}, {0x300, 0, 8},
    {0x205, 0, 1}, {0x20d, 0, 1}};

using stack_driver::access;
using stack_driver::write_of;

// A UDP stack of the default card with interface 0 configured, its component
// object, and the core that holds its sessions reached behind the library's
// back.
class udp_stack : public ::testing::TestWithParam<stack_kind> {
  protected:
    // Runs before each test on a fresh simulated card. The interface gets its address before any
    // session exists, since an open on an interface without one is refused.
    void SetUp() override {
        kind_ = GetParam();
        stack_ = card_.find(kind_.stack_id);
        ASSERT_NE(stack_, nullptr);
        // On ULL the sub-core is looked up beneath this stack. On STD both ids are equal and the
        // stack is its own holder.
        holder_ = kind_.stack_id == kind_.core_id ? stack_ : card_.find(kind_.core_id, stack_);
        ASSERT_NE(holder_, nullptr);
        configure_interface(0, "10.0.5.1");
        udp_ = qorl_udp_create(stack_);
        ASSERT_NE(udp_, nullptr);
    }
    // Runs even if an assertion in SetUp failed, with udp_ then still null. The trace is stopped
    // here for all tests, as those that start one do not stop it themselves.
    void TearDown() override {
        qorl_sim_trace_stop();
        qorl_udp_destroy(udp_);
    }

    void configure_interface(uint16_t id, const char* address) {
        // The id also sets the last MAC byte, so interface 0 gets 1 and interface 1 gets 2, and
        // the interfaces of one stack differ.
        qorl::testing::configure_interface(stack_, id, address, static_cast<uint8_t>(id + 1));
    }

    bool is_ull() const { return kind_.stack_id == 524; }

    qorl_udp_rx_session rx(uint16_t index) {
        qorl_udp_rx_session s{};
        EXPECT_EQ(qorl_udp_get_rx_session(udp_, index, &s), 0);
        return s;
    }
    qorl_udp_tx_session tx(uint16_t index) {
        qorl_udp_tx_session s{};
        EXPECT_EQ(qorl_udp_get_tx_session(udp_, index, &s), 0);
        return s;
    }

    // The reads and writes of the core that holds the sessions.
    std::vector<access> trace() {
        // Only accesses to holder_ are returned. On ULL this leaves out registers of the stack
        // core itself, so an empty trace says nothing about those.
        auto result = stack_driver::take_trace(qorl_sim_core_id(qorl_sim_core_of(holder_)));
        std::erase_if(result, [](const access& a) { return a.kind != 'R' && a.kind != 'W'; });
        return result;
    }
    std::vector<access> written() { return stack_driver::writes(trace()); }
    // The trace is taken once and thrown away, so that the next call to trace() or written()
    // begins with what the test does after this point.
    void start_trace() {
        qorl_sim_trace_start();
        trace();
    }

    qorl::testing::sim_environment sim_;
    qorl::testing::card card_;
    stack_kind kind_{};
    qorl_hw_core* stack_ = nullptr;
    qorl_hw_core* holder_ = nullptr;
    qorl_udp* udp_ = nullptr;
};

// Each TEST_P below runs twice, once for ULL and once for STD, with udp_ull or udp_std at the end
// of its name. Where the stacks differ, a test branches on is_ull().
INSTANTIATE_TEST_SUITE_P(kinds, udp_stack, ::testing::Values(ull, std_stack),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Creation ----------------------------------------------------------------

TEST(udp_create, takes_udp_stack_cores_only) {
    // 523 is the sub-core that holds the ULL sessions. It is refused on its own: the component has
    // to be made from the stack core above it.
    stack_driver::expect_refused_on_the_default_card({523, 507, 59}, qorl_udp_create,
                                                     qorl_udp_destroy);
}

TEST(udp_create, takes_a_std_stack_of_major_1_from_minor_5) {
    // Each entry gives an id, the hardware id, and the major and minor version. The three cores
    // mark the limits: 1.4 is one minor too old, 1.5 is the first accepted, and 2.5 shows that a
    // sufficient minor does not help under another major.
    qorl::testing::sim_environment sim(
        stack_driver::board({{"minor4", 60, 1, 4}, {"minor5", 60, 1, 5}, {"major2", 60, 2, 5}}));
    stack_driver::card card;
    for (const auto& [id, accepted] : std::vector<std::pair<std::string, bool>>{
             {"minor4", false}, {"minor5", true}, {"major2", false}}) {
        SCOPED_TRACE(id);
        errno = 0;
        qorl_udp* udp = qorl_udp_create(card.by_id(id));
        EXPECT_EQ(udp != nullptr, accepted);
        if (!accepted) {
            EXPECT_EQ(errno, EINVAL);
        }
        // For the refused cores this passes null, which the destroy call has to accept.
        qorl_udp_destroy(udp);
    }
}

// A ULL UDP stack whose children are UDP sub-cores of the given majors.
std::string ull_board(const std::vector<unsigned>& majors) {
    return stack_driver::ull_stack_board(524, 523, majors);
}

TEST(udp_create, takes_a_ull_stack_with_exactly_one_udp_sub_core_of_major_0) {
    // ull_board goes in as a function so that the helper can build boards with different lists of
    // sub-core majors.
    stack_driver::expect_made_on_one_sub_core_of_major_0(ull_board, qorl_udp_create,
                                                         qorl_udp_destroy);
}

// ---- Arguments ---------------------------------------------------------------

TEST(udp_null_handle, queries_answer_false_or_0_and_calls_einval) {
    // The three queries return a plain value and cannot report an error, so a null handle gives
    // false or 0 and errno must keep the 123 set here.
    errno = 123;
    EXPECT_FALSE(qorl_udp_is_safe_mode_enabled(nullptr));
    EXPECT_EQ(qorl_udp_get_rx_session_count(nullptr), 0);
    EXPECT_EQ(qorl_udp_get_tx_session_count(nullptr), 0);
    EXPECT_EQ(errno, 123);
    uint16_t value = 0;
    uint32_t state = 0;
    bool on = false;
    char name[8];
    // A zeroed session stands for one never obtained from a stack. It is passed to the close
    // below, which must refuse it just like a null pointer.
    qorl_udp_rx_session rx{};
    qorl_udp_tx_session tx{};
    qorl_udp_statistics statistics{};
    const qorl_udp_session_parameters parameters{};
    const qorl_ipv4_address peer = ip("10.0.0.9");
    const std::vector<qorl::testing::named_call> calls = {
        {"get_name", [&] { return qorl_udp_get_name(nullptr, name, sizeof name); }},
        {"get_mtu", [&] { return qorl_udp_get_mtu(nullptr, &value); }},
        {"enable_safe_mode", [&] { return qorl_udp_enable_safe_mode(nullptr); }},
        {"is_checksum_verification_enabled",
         [&] { return qorl_udp_is_checksum_verification_enabled(nullptr, &on); }},
        {"get_rx_session", [&] { return qorl_udp_get_rx_session(nullptr, 0, &rx); }},
        {"get_available_tx_session",
         [&] { return qorl_udp_get_available_tx_session(nullptr, &tx); }},
        {"get_statistics_",
         [&] { return qorl_udp_get_statistics_(nullptr, &statistics, sizeof statistics); }},
        {"rx get_state", [&] { return qorl_udp_rx_session_get_state(nullptr, &state); }},
        {"rx listen", [&] { return qorl_udp_rx_session_listen(nullptr, &parameters); }},
        {"rx close", [&] { return qorl_udp_rx_session_close(&rx); }},  // no stack in it
        {"tx connect", [&] { return qorl_udp_tx_session_connect(nullptr, &peer, 1, &parameters); }},
        {"tx getpeername", [&] { return qorl_udp_tx_session_getpeername(nullptr, nullptr); }},
    };
    qorl::testing::expect_failures(calls, EINVAL);
}

// Each call has exactly one bad argument and is otherwise valid, so the EINVAL can be traced to
// that argument. The group is a real multicast address for the same reason.
TEST_P(udp_stack, null_peers_groups_parameters_and_outputs_are_refused_before_the_card) {
    const qorl_udp_rx_session r = rx(0);
    const qorl_udp_tx_session t = tx(0);
    const qorl_udp_session_parameters parameters{0, 5000};
    const qorl_ipv4_address address = ip("239.0.0.1");
    start_trace();
    const std::vector<qorl::testing::named_call> calls = {
        {"listen NULL parameters", [&] { return qorl_udp_rx_session_listen(&r, nullptr); }},
        {"multicast NULL group",
         [&] { return qorl_udp_rx_session_listen_multicast(&r, nullptr, &parameters); }},
        {"multicast NULL parameters",
         [&] { return qorl_udp_rx_session_listen_multicast(&r, &address, nullptr); }},
        {"connect NULL peer",
         [&] { return qorl_udp_tx_session_connect(&t, nullptr, 5000, &parameters); }},
        {"connect NULL parameters",
         [&] { return qorl_udp_tx_session_connect(&t, &address, 5000, nullptr); }},
        {"rx state", [&] { return qorl_udp_rx_session_get_state(&r, nullptr); }},
        {"tx port", [&] { return qorl_udp_tx_session_get_source_port(&t, nullptr); }},
        {"rx port", [&] { return qorl_udp_rx_session_get_source_port(&r, nullptr); }},
        {"getpeername", [&] { return qorl_udp_tx_session_getpeername(&t, nullptr); }},
        {"mtu", [&] { return qorl_udp_get_mtu(udp_, nullptr); }},
        {"name size 0",
         [&] {
             // The buffer is valid and only its size is 0, which leaves no room even for the
             // terminator.
             char name[4];
             return qorl_udp_get_name(udp_, name, 0);
         }},
        {"rx statistics", [&] { return qorl_udp_rx_session_get_statistics_(&r, nullptr, 12); }},
        {"available", [&] { return qorl_udp_get_available_rx_session(udp_, nullptr); }},
    };
    qorl::testing::expect_failures(calls, EINVAL);
    // Not even the page select may be written. The arguments have to be checked before the
    // session's page is selected on the card.
    EXPECT_TRUE(written().empty());
}

// ---- Stack settings and counters ---------------------------------------------

TEST_P(udp_stack, name_mtu_and_counts_come_from_the_core) {
    char name[64] = {};
    const int64_t length = qorl_udp_get_name(udp_, name, sizeof name);
    // The returned length includes the terminating zero, so a name of 5 characters gives 6.
    EXPECT_EQ(length, static_cast<int64_t>(std::string(name).size()) + 1);
    // On ULL the name is that of the sub-core with the sessions, not that of the stack core the
    // object was made from.
    EXPECT_EQ(std::string(name), qorl::testing::core_id(holder_));
    uint16_t mtu = 0;
    ASSERT_EQ(qorl_udp_get_mtu(udp_, &mtu), 0);
    EXPECT_EQ(mtu, 1500);
    EXPECT_EQ(qorl_udp_get_rx_session_count(udp_), 32);
    EXPECT_EQ(qorl_udp_get_tx_session_count(udp_), 32);
}

// Disabling comes first and enabling second, so both directions are seen to change the setting
// whatever its value at the start. The register is also read directly, to show that the library
// does not just remember a flag.
TEST_P(udp_stack, checksum_verification_is_a_ull_register_and_enosys_on_std) {
    bool on = false;
    if (is_ull()) {
        ASSERT_EQ(qorl_udp_disable_checksum_verification(udp_), 0);
        ASSERT_EQ(qorl_udp_is_checksum_verification_enabled(udp_, &on), 0);
        EXPECT_FALSE(on);
        EXPECT_EQ(qorl::testing::peek(holder_, field{0x38, 0, 1}), 0u);
        ASSERT_EQ(qorl_udp_enable_checksum_verification(udp_), 0);
        ASSERT_EQ(qorl_udp_is_checksum_verification_enabled(udp_, &on), 0);
        EXPECT_TRUE(on);
        return;
    }
    for (const auto& call : std::vector<std::function<int()>>{
             [&] { return qorl_udp_is_checksum_verification_enabled(udp_, &on); },
             [&] { return qorl_udp_enable_checksum_verification(udp_); },
             [&] { return qorl_udp_disable_checksum_verification(udp_); }}) {
        errno = 0;
        EXPECT_EQ(call(), -1);
        EXPECT_EQ(errno, ENOSYS);
    }
}

// Covers both ends of the record: a counter the stack does not have is left alone, and a size
// below that of the record is refused.
TEST_P(udp_stack, statistics_fill_what_the_stack_counts_and_refuse_a_short_record) {
    if (is_ull()) {
        qorl::testing::control_ok(holder_, "set rx_udp_checksum_errors 77");
    }
    qorl_udp_statistics statistics{};
    // The 5 is a marker. On ULL it is overwritten by the 77 set in the model, while on STD it must
    // survive the call.
    statistics.rx_udp_checksum_errors = 5;  // left as set where the stack has no counter
    ASSERT_EQ(qorl_udp_get_statistics_(udp_, &statistics, sizeof statistics), 0);
    EXPECT_EQ(statistics.rx_udp_checksum_errors, is_ull() ? 77u : 5u);
    EXPECT_EQ(statistics.rx_fifo_maximum_packet_count, 16);

    qorl::testing::log_capture log;
    const qorl_udp_rx_session r = rx(0);
    const qorl_udp_tx_session t = tx(0);
    qorl_udp_rx_session_statistics rx_statistics{};
    qorl_udp_tx_session_statistics tx_statistics{};
    // The capture above has to exist before these calls, because each refusal must also be logged:
    // three short sizes give three log lines.
    qorl::testing::expect_failures(
        {
            {"stack 7", [&] { return qorl_udp_get_statistics_(udp_, &statistics, 7); }},
            {"rx 11", [&] { return qorl_udp_rx_session_get_statistics_(&r, &rx_statistics, 11); }},
            {"tx 11", [&] { return qorl_udp_tx_session_get_statistics_(&t, &tx_statistics, 11); }},
        },
        EINVAL);
    EXPECT_EQ(log.count("Invalid size of statistics"), 3u);
}

// On ULL the setting is a bit in the card. On STD it is kept in the object and reaches the card as
// the register 0x209 in a listen, so the test has to open a session to see it.
TEST_P(udp_stack, safe_mode_is_the_ull_register_or_the_std_flag_given_to_the_next_listen) {
    EXPECT_FALSE(qorl_udp_is_safe_mode_enabled(udp_));
    start_trace();
    ASSERT_EQ(qorl_udp_enable_safe_mode(udp_), 0);
    EXPECT_TRUE(qorl_udp_is_safe_mode_enabled(udp_));
    if (is_ull()) {
        EXPECT_EQ(qorl::testing::peek(holder_, field{0x28, 0, 1}), 1u);
        ASSERT_EQ(qorl_udp_disable_safe_mode(udp_), 0);
        EXPECT_EQ(qorl::testing::peek(holder_, field{0x28, 0, 1}), 0u);
        return;
    }
    EXPECT_TRUE(trace().empty());  // a flag of the object: no register access
    const qorl_udp_session_parameters parameters{0, 5000};
    const qorl_udp_rx_session first = rx(0);
    ASSERT_EQ(qorl_udp_rx_session_listen(&first, &parameters), 0);
    // The trace was emptied a few lines earlier, so these writes belong to the first listen alone.
    // The second call to written() covers the second listen in the same way.
    auto writes = written();
    EXPECT_NE(std::find(writes.begin(), writes.end(), write_of(0x209, 0, 1, 1)), writes.end());
    ASSERT_EQ(qorl_udp_disable_safe_mode(udp_), 0);
    EXPECT_FALSE(qorl_udp_is_safe_mode_enabled(udp_));
    // A new session is used because the first one is still open and would refuse another listen.
    const qorl_udp_rx_session second = rx(1);
    ASSERT_EQ(qorl_udp_rx_session_listen(&second, &parameters), 0);
    writes = written();
    EXPECT_NE(std::find(writes.begin(), writes.end(), write_of(0x209, 0, 1, 0)), writes.end());
    // A second object on the same core keeps its own flag.
    qorl_udp* other = qorl_udp_create(stack_);
    // Both objects drive the same core, and the flag is switched on in udp_ only after this one
    // was made. A flag kept per core would show up here as true.
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(qorl_udp_enable_safe_mode(udp_), 0);
    EXPECT_FALSE(qorl_udp_is_safe_mode_enabled(other));
    qorl_udp_destroy(other);
}

// ---- Sessions ----------------------------------------------------------------

TEST_P(udp_stack, get_session_checks_the_index_against_the_count) {
    // Indexes run from 0 to count - 1. With 32 sessions, 31 is the last one accepted and 32 gives
    // ERANGE.
    const uint16_t count = qorl_udp_get_rx_session_count(udp_);
    qorl_udp_rx_session r{};
    ASSERT_EQ(qorl_udp_get_rx_session(udp_, count - 1, &r), 0);
    // The session is a small value that holds its index and a pointer to its stack, so it must not
    // be used after that UDP object is destroyed.
    EXPECT_EQ(r.index, count - 1);
    EXPECT_EQ(r.stack, udp_);
    errno = 0;
    EXPECT_EQ(qorl_udp_get_rx_session(udp_, count, &r), -1);
    EXPECT_EQ(errno, ERANGE);
    qorl_udp_tx_session t{};
    errno = 0;
    EXPECT_EQ(qorl_udp_get_tx_session(udp_, qorl_udp_get_tx_session_count(udp_), &t), -1);
    EXPECT_EQ(errno, ERANGE);
}

// The page selects hold 8 bits: on a core that counts more sessions, session
// 300 would otherwise act on session 44.
TEST_P(udp_stack, a_session_past_the_8_bit_page_select_is_refused_with_erange) {
    // With a count of 301, session 300 is a valid index and rx(300) succeeds. The refusal has to
    // come from the calls that select the page, where 300 would be cut to 300 - 256 = 44.
    qorl::testing::poke(holder_, kind_.rx_count, 301);
    qorl::testing::poke(holder_, kind_.tx_count, 301);
    const qorl_udp_rx_session r = rx(300);
    const qorl_udp_tx_session t = tx(300);
    const qorl_udp_session_parameters parameters{0, 5000};
    const qorl_ipv4_address peer = ip("10.0.5.9");
    uint32_t state = 0;
    start_trace();
    qorl::testing::expect_failures(
        {
            {"listen", [&] { return qorl_udp_rx_session_listen(&r, &parameters); }},
            {"rx state", [&] { return qorl_udp_rx_session_get_state(&r, &state); }},
            {"rx close", [&] { return qorl_udp_rx_session_close(&r); }},
            {"connect", [&] { return qorl_udp_tx_session_connect(&t, &peer, 1, &parameters); }},
            {"tx state", [&] { return qorl_udp_tx_session_get_state(&t, &state); }},
        },
        ERANGE);
    // The index is checked before the select register is written. A select that had gone through
    // would leave the card on the page of another session.
    EXPECT_TRUE(written().empty());
    // Session 44 was never touched.
    const qorl_udp_rx_session r44 = rx(44);
    ASSERT_EQ(qorl_udp_rx_session_get_state(&r44, &state), 0);
    EXPECT_EQ(state, 0u);
}

TEST_P(udp_stack, the_available_session_is_the_first_closed_one) {
    const qorl_udp_session_parameters parameters{0, 5000};
    const qorl_ipv4_address peer = ip("10.0.5.9");
    // Session 3 is left out and 4 is opened, so the search has to return the gap. Taking the one
    // after the last open session would give 5.
    for (uint16_t i : {0, 1, 2, 4}) {
        const qorl_udp_rx_session r = rx(i);
        ASSERT_EQ(qorl_udp_rx_session_listen(&r, &parameters), 0) << i;
        const qorl_udp_tx_session t = tx(i);
        ASSERT_EQ(qorl_udp_tx_session_connect(&t, &peer, 6000, &parameters), 0) << i;
    }
    qorl_udp_rx_session r{};
    qorl_udp_tx_session t{};
    // A search that succeeds must leave errno alone, so the 77 has to be there after both calls.
    errno = 77;
    ASSERT_EQ(qorl_udp_get_available_rx_session(udp_, &r), 0);
    ASSERT_EQ(qorl_udp_get_available_tx_session(udp_, &t), 0);
    EXPECT_EQ(errno, 77);
    EXPECT_EQ(r.index, 3);
    EXPECT_EQ(t.index, 3);
    // Opens what is still closed. Sessions 0, 1, 2 and 4 are skipped, as a connect on an open
    // session would be refused. The remaining 28 use up the stack, and the next search ends in
    // ESRCH.
    for (uint16_t i = 0; i < qorl_udp_get_tx_session_count(udp_); ++i) {
        const qorl_udp_tx_session open = tx(i);
        uint32_t state = 0;
        ASSERT_EQ(qorl_udp_tx_session_get_state(&open, &state), 0);
        if (state == 0) {
            ASSERT_EQ(qorl_udp_tx_session_connect(&open, &peer, 6000, &parameters), 0) << i;
        }
    }
    errno = 0;
    EXPECT_EQ(qorl_udp_get_available_tx_session(udp_, &t), -1);
    EXPECT_EQ(errno, ESRCH);
    // The lock is released: the next caller gets it.
    EXPECT_EQ(qorl_hw_core_try_lock(holder_), 0);
    // Undoes the try_lock above, so that the test itself does not leave the core locked.
    EXPECT_EQ(qorl_hw_core_unlock(holder_), 0);
}

// Each session draws from a port range of its own, so two generated ports of different sessions
// cannot be equal. Sessions 0, 5 and 31 cover the first band, one in the middle and the last.
TEST_P(udp_stack, a_port_of_0_is_generated_within_the_sessions_band) {
    const uint16_t rx_count = qorl_udp_get_rx_session_count(udp_);
    const uint16_t tx_count = qorl_udp_get_tx_session_count(udp_);
    const qorl_udp_session_parameters generated{0, 0};
    const qorl_ipv4_address peer = ip("10.0.5.9");
    for (uint16_t i : {0, 5, 31}) {
        SCOPED_TRACE(i);
        const qorl_udp_rx_session r = rx(i);
        ASSERT_EQ(qorl_udp_rx_session_listen(&r, &generated), 0);
        uint16_t port = 0;
        ASSERT_EQ(qorl_udp_rx_session_get_source_port(&r, &port), 0);
        // 64511 / 32 is 2015 in whole numbers. Session 5 then gets 11099 to 13113, and session 31
        // gets 63489 to 65503, which still fits into 16 bits.
        const unsigned rx_step = 64511 / rx_count;
        EXPECT_GE(port, 1024 + i * rx_step);
        EXPECT_LT(port, 1024 + (i + 1) * rx_step);
        const qorl_udp_tx_session t = tx(i);
        ASSERT_EQ(qorl_udp_tx_session_connect(&t, &peer, 7000, &generated), 0);
        ASSERT_EQ(qorl_udp_tx_session_get_source_port(&t, &port), 0);
        const unsigned tx_step = 64511 / tx_count;
        EXPECT_GE(port, 1024 + i * tx_step);
        EXPECT_LT(port, 1024 + (i + 1) * tx_step);
        qorl_ipv4_endpoint where{};
        ASSERT_EQ(qorl_udp_tx_session_getpeername(&t, &where), 0);
        EXPECT_EQ(qorl_ipv4_address_to_int(&where.address), qorl_ipv4_address_to_int(&peer));
        EXPECT_EQ(where.port, 7000);
    }
}

// Compares the complete list of writes, so an extra, absent or reordered write fails. The select
// has to come first because the other registers act on the selected page, and the open command
// last because it starts the open with what the page then holds.
TEST_P(udp_stack, a_listen_writes_the_session_page_then_its_command_in_order) {
    // With a second interface configured, the session can use id 1. That makes the interface write
    // differ from a register that simply stayed at 0.
    configure_interface(1, "10.0.6.1");
    const qorl_udp_rx_session r = rx(3);
    const qorl_udp_session_parameters parameters{1, 5000};
    const qorl_ipv4_address group = ip("239.1.1.1");
    start_trace();
    // Success must not touch errno, so the 55 is expected back after the listen.
    errno = 55;
    ASSERT_EQ(qorl_udp_rx_session_listen_multicast(&r, &group, &parameters), 0);
    EXPECT_EQ(errno, 55);
    std::vector<access> expected;
    if (is_ull()) {
        expected = {write_of(0x50, 0, 8, 3),  write_of(0x54, 0, 1, 1),
                    write_of(0x5c, 0, 1, 1),  write_of(0x5e, 0, 16, 5000),
                    write_of(0x60, 0, 16, 1), write_of(0x64, 0, 32, 0xef010101),
                    write_of(0x58, 1, 1, 1)};
    } else {
        // Here 0x208 holds 2 for a group and 1 for a unicast listen. The 0 at 0x209 is the safe
        // mode flag of the object, which is off by default.
        expected = {write_of(0x200, 0, 8, 3),           write_of(0x204, 0, 1, 1),
                    write_of(0x208, 0, 2, 2),           write_of(0x209, 0, 1, 0),
                    write_of(0x20a, 0, 16, 1),          write_of(0x210, 0, 16, 5000),
                    write_of(0x214, 0, 32, 0xef010101), write_of(0x205, 0, 1, 1)};
    }
    EXPECT_EQ(written(), expected);
    uint32_t state = 0;
    ASSERT_EQ(qorl_udp_rx_session_get_state(&r, &state), 0);
    EXPECT_EQ(state, 2u);

    // A unicast listen writes no group.
    const qorl_udp_rx_session plain = rx(4);
    start_trace();
    ASSERT_EQ(qorl_udp_rx_session_listen(&plain, &parameters), 0);
    // The group register is written in this case too, with 0, so an address from an earlier use of
    // the page does not remain. The mode register must show unicast.
    const auto writes = written();
    if (is_ull()) {
        EXPECT_NE(std::find(writes.begin(), writes.end(), write_of(0x5c, 0, 1, 0)), writes.end());
        EXPECT_NE(std::find(writes.begin(), writes.end(), write_of(0x64, 0, 32, 0)), writes.end());
    } else {
        EXPECT_NE(std::find(writes.begin(), writes.end(), write_of(0x208, 0, 2, 1)), writes.end());
        EXPECT_NE(std::find(writes.begin(), writes.end(), write_of(0x214, 0, 32, 0)), writes.end());
    }
    ASSERT_EQ(qorl_udp_rx_session_get_state(&plain, &state), 0);
    EXPECT_EQ(state, 1u);
    ASSERT_EQ(qorl_udp_rx_session_close(&plain), 0);
    ASSERT_EQ(qorl_udp_rx_session_get_state(&plain, &state), 0);
    EXPECT_EQ(state, 0u);
}

// Goes through opens that the card itself turns down, as opposed to bad arguments, which give
// EINVAL without reaching it. The calls share two sessions, so each refusal must leave its session
// usable for the next.
TEST_P(udp_stack, opens_the_core_refuses_give_ehostunreach_and_leave_the_session_closed) {
    const qorl_udp_rx_session r = rx(0);
    const qorl_udp_tx_session t = tx(0);
    const qorl_ipv4_address peer = ip("10.0.5.9");
    const qorl_ipv4_address not_a_group = ip("10.0.0.1");
    const qorl_udp_session_parameters on_5000{0, 5000};
    // SetUp configures interface 0 only, so interface 3 has no address.
    const qorl_udp_session_parameters unconfigured{3, 5000};
    qorl::testing::expect_failures(
        {
            {"listen on an interface without address",
             [&] { return qorl_udp_rx_session_listen(&r, &unconfigured); }},
            {"join a unicast address",
             [&] { return qorl_udp_rx_session_listen_multicast(&r, &not_a_group, &on_5000); }},
            {"connect from an interface without address",
             [&] { return qorl_udp_tx_session_connect(&t, &peer, 6000, &unconfigured); }},
            {"connect to port 0",
             [&] { return qorl_udp_tx_session_connect(&t, &peer, 0, &on_5000); }},
        },
        EHOSTUNREACH);
    // Tells the model to refuse the next open, so the same parameters fail here and succeed right
    // after.
    qorl::testing::control_ok(holder_, "open-refuse 1");
    errno = 0;
    EXPECT_EQ(qorl_udp_rx_session_listen(&r, &on_5000), -1);
    EXPECT_EQ(errno, EHOSTUNREACH);
    // 9 is no state the tests know, so the 0 expected below must have been read from the card.
    uint32_t state = 9;
    ASSERT_EQ(qorl_udp_rx_session_get_state(&r, &state), 0);
    EXPECT_EQ(state, 0u);
    // The refusal was for one open only; an open session refuses another.
    ASSERT_EQ(qorl_udp_rx_session_listen(&r, &on_5000), 0);
    errno = 0;
    EXPECT_EQ(qorl_udp_rx_session_listen(&r, &on_5000), -1);
    EXPECT_EQ(errno, EHOSTUNREACH);
}

// A command that hangs has to be told apart from one that was refused: ETIMEDOUT here,
// EHOSTUNREACH there. The test takes as long as the library waits before giving up.
TEST_P(udp_stack, a_command_the_core_never_completes_times_out) {
    const qorl_udp_rx_session r = rx(0);
    const qorl_udp_session_parameters on_5000{0, 5000};
    qorl::testing::control_ok(holder_, "stuck 1");
    start_trace();
    errno = 0;
    EXPECT_EQ(qorl_udp_rx_session_listen(&r, &on_5000), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // The refusal is not read after a command that did not complete.
    for (const auto& a : trace()) {
        // Reads of the register are matched by address alone, which for each kind comes from the
        // rx_refused field in its table.
        EXPECT_FALSE(a.kind == 'R' && a.address == kind_.rx_refused.address) << a;
    }
}

// Runs on the STD stack alone, with its own card instead of the fixture. No interface is
// configured, since the session is only closed and not opened.
TEST(udp_std_close, a_close_the_core_refuses_gives_ehostunreach) {
    qorl::testing::sim_environment sim;
    qorl::testing::card card;
    qorl_hw_core* stack = card.find(60);
    ASSERT_NE(stack, nullptr);
    qorl_udp* udp = qorl_udp_create(stack);
    ASSERT_NE(udp, nullptr);
    qorl_udp_rx_session r{};
    ASSERT_EQ(qorl_udp_get_rx_session(udp, 0, &r), 0);
    // One refusal is set up. The first close uses it up and the second succeeds, so a failed close
    // can simply be repeated, and closing a session that was not open is no error.
    qorl::testing::control_ok(stack, "close-refuse 1");
    errno = 0;
    EXPECT_EQ(qorl_udp_rx_session_close(&r), -1);
    EXPECT_EQ(errno, EHOSTUNREACH);
    EXPECT_EQ(qorl_udp_rx_session_close(&r), 0);
    qorl_udp_destroy(udp);
}

}  // namespace
