// ICMP on every stack kind and IGMP on the UDP stacks: the switches, the
// polarity of their registers and the answers when a register cannot be read.
#include <cerrno>
#include <cstring>
#include <string>

#include "qorl/cores_c/icmp.h"
#include "qorl/cores_c/igmp.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/card.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/hardware_ids.h"
#include "qorl/testing/log_capture.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"

namespace icmp_igmp_test {
namespace {

using qorl::testing::card;
using qorl::testing::expect_failures;
using qorl::testing::log_capture;
using qorl::testing::peek;

using namespace qorl::testing::hardware_ids;

// One switch: its stack, the core and bit that hold it, the value meaning on,
// and what the query answers when the bit cannot be read.
struct switch_case {
    const char* name;
    bool igmp;
    uint16_t stack_id;
    // True where the bit lives in the ICMP core below the stack, false where the stack's own
    // registers hold it.
    bool in_icmp_sub_core;
    uint64_t address;
    // The field is one bit wide, so the off value is 1 - on. Where this is 0, setting the bit
    // turns the protocol off.
    uint64_t on;
    bool unreadable_answer;
};

// GoogleTest prints a parameter through this operator, so a failure shows the case name instead of
// raw bytes.
std::ostream& operator<<(std::ostream& out, const switch_case& c) {
    return out << c.name;
}

// Each row runs through all the parameterized tests below. The ULL switches are on at 1, the
// standard ones at 0, and only IGMP on the UDP ULL stack answers false when unreadable.
const switch_case switches[] = {
    {"icmp_tcp_ull", false, tcp_ull, true, 0x14, 1, true},
    {"icmp_udp_ull", false, udp_ull, true, 0x14, 1, true},
    {"icmp_tcp_std", false, tcp_std, false, 0x50, 0, true},
    {"icmp_udp_std", false, udp_std, false, 0x50, 0, true},
    {"igmp_udp_ull", true, udp_ull, false, 0x54, 1, false},
    {"igmp_udp_std", true, udp_std, false, 0x54, 0, true},
};

// The ICMP and IGMP handles behind one interface.
struct component {
    qorl_icmp* icmp = nullptr;
    qorl_igmp* igmp = nullptr;
    // One handle is set at most, and the calls below pick ICMP whenever it is present. This must
    // hold before they are used, or they would pass a null IGMP handle on.
    bool made() const { return icmp != nullptr || igmp != nullptr; }
    bool enabled() const {
        return icmp != nullptr ? qorl_icmp_enabled(icmp) : qorl_igmp_enabled(igmp);
    }
    int enable() { return icmp != nullptr ? qorl_icmp_enable(icmp) : qorl_igmp_enable(igmp); }
    int disable() { return icmp != nullptr ? qorl_icmp_disable(icmp) : qorl_igmp_disable(igmp); }
    // One of the two handles is always null here, which the destroy functions accept.
    ~component() {
        qorl_icmp_destroy(icmp);
        qorl_igmp_destroy(igmp);
    }
};

class switches_test : public ::testing::TestWithParam<switch_case> {
  protected:
    void SetUp() override {
        qorl_hw_core* stack = card_.find(GetParam().stack_id);
        ASSERT_NE(stack, nullptr);
        // The search is limited to this stack, because the TCP and the UDP ULL stack each have an
        // ICMP core of their own.
        holder_ = GetParam().in_icmp_sub_core ? card_.find(icmp_sub_core, stack) : stack;
        ASSERT_NE(holder_, nullptr);
        if (GetParam().igmp) {
            component_.igmp = qorl_igmp_create(stack);
        } else {
            component_.icmp = qorl_icmp_create(stack);
        }
        ASSERT_TRUE(component_.made()) << std::strerror(errno);
    }

    // Address, first bit and width: a single bit at position 0.
    qorl_hw_register_description field() const { return {GetParam().address, 0, 1}; }

    // The order of these members matters: the card needs the simulation, and the component needs
    // the card. Destruction runs backwards, so the component goes first.
    qorl::testing::sim_environment sim_;
    card card_;
    qorl_hw_core* holder_ = nullptr;
    component component_;
};

TEST_P(switches_test, switch_on_and_off_with_the_register_polarity) {
    const uint64_t on = GetParam().on;
    // An arbitrary value that none of the calls below may change, since they all succeed.
    errno = EDOM;
    EXPECT_EQ(component_.disable(), 0);
    EXPECT_FALSE(component_.enabled());
    // The register is read past the library, so a swapped polarity cannot hide behind a matching
    // enabled(). With on = 1 the bit must be 0 here, with on = 0 it must be 1.
    EXPECT_EQ(peek(holder_, field()), 1 - on);
    EXPECT_EQ(component_.enable(), 0);
    EXPECT_TRUE(component_.enabled());
    EXPECT_EQ(peek(holder_, field()), on);
    EXPECT_EQ(errno, EDOM);
}

// The query returns a bool and has no way to report an error, so a failed read must look like one
// of the two states. Which one depends on the stack, and the table fixes it.
TEST_P(switches_test, unreadable_register_answers_as_each_stack_kind_does) {
    // Start from the opposite of the expected answer, so that it shows.
    if (GetParam().unreadable_answer) {
        ASSERT_EQ(component_.disable(), 0);
    } else {
        ASSERT_EQ(component_.enable(), 0);
    }
    qorl_sim_fault fault{QORL_SIM_FAULT_READ, field(), 0, EIO, -1};
    ASSERT_EQ(qorl_sim_fault_add(qorl_sim_core_of(holder_), &fault), 0);
    EXPECT_EQ(component_.enabled(), GetParam().unreadable_answer);
}

TEST_P(switches_test, failed_write_is_reported) {
    // The count of -1 keeps the fault active, so this one fault fails both the enable and the
    // disable.
    qorl_sim_fault fault{QORL_SIM_FAULT_WRITE, field(), 0, EIO, -1};
    ASSERT_EQ(qorl_sim_fault_add(qorl_sim_core_of(holder_), &fault), 0);
    errno = 0;
    EXPECT_EQ(component_.enable(), -1);
    EXPECT_EQ(errno, EIO);
    // Cleared again so that the second check cannot pass on the errno of the first call.
    errno = 0;
    EXPECT_EQ(component_.disable(), -1);
    EXPECT_EQ(errno, EIO);
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(stacks, switches_test, ::testing::ValuesIn(switches),
                         [](const auto& info) { return std::string(info.param.name); });

class icmp_igmp_card : public qorl::testing::sim_test {
  protected:
    card card_;
};

TEST_F(icmp_igmp_card, igmp_is_refused_on_tcp_stacks_without_a_record) {
    for (uint16_t id : {tcp_ull, tcp_std}) {
        // A new capture for each stack, so a record from the first cannot be charged to the
        // second.
        log_capture logs;
        qorl::testing::expect_null([&] { return qorl_igmp_create(card_.find(id)); }, EINVAL,
                                   std::to_string(id));
        EXPECT_TRUE(log_capture::records().empty()) << id;
    }
}

TEST_F(icmp_igmp_card, igmp_is_refused_on_a_udp_ull_core_without_igmp) {
    qorl_hw_core* stack = card_.find(udp_ull);
    ASSERT_NE(stack, nullptr);
    // This bit tells whether the UDP ULL core has IGMP at all; the on/off switch is a different
    // register, 0x54.
    const qorl_hw_register_description available{0x50, 0, 1};
    ASSERT_EQ(qorl_sim_poke(qorl_sim_core_of(stack), &available, 0), 0);
    log_capture logs;
    qorl::testing::expect_null([&] { return qorl_igmp_create(stack); }, EINVAL);
    ASSERT_EQ(log_capture::records().size(), 1u);
    EXPECT_EQ(log_capture::records()[0].level, 1);
    EXPECT_EQ(log_capture::records()[0].message,
              "Attempted to create an IGMP subsystem from a core that does not support IGMP");

    // An unreadable availability bit is the card's error, not a stack
    // without IGMP.
    ASSERT_EQ(qorl_sim_poke(qorl_sim_core_of(stack), &available, 1), 0);
    qorl_sim_fault fault{QORL_SIM_FAULT_READ, available, 0, EIO, -1};
    ASSERT_EQ(qorl_sim_fault_add(qorl_sim_core_of(stack), &fault), 0);
    qorl::testing::expect_null([&] { return qorl_igmp_create(stack); }, EIO);
}

TEST_F(icmp_igmp_card, create_refuses_cores_that_are_not_stacks) {
    qorl_hw_core* icmp_core = card_.find(icmp_sub_core, card_.find(tcp_ull));
    // The cast gives the list one element type; a bare nullptr beside the pointers would not
    // compile. The three are no core, the root, and a real core that lies below a stack without
    // being one.
    for (qorl_hw_core* core : {static_cast<qorl_hw_core*>(nullptr), card_.root(), icmp_core}) {
        qorl::testing::expect_null([&] { return qorl_icmp_create(core); }, EINVAL);
        qorl::testing::expect_null([&] { return qorl_igmp_create(core); }, EINVAL);
    }
}

// Queries have no error to return and answer false, while the switches fail with EINVAL and
// destroying null does nothing.
TEST(icmp_igmp_null_handle, answers_by_call_form) {
    qorl_icmp_destroy(nullptr);
    qorl_igmp_destroy(nullptr);
    EXPECT_FALSE(qorl_icmp_enabled(nullptr));
    EXPECT_FALSE(qorl_igmp_enabled(nullptr));
    expect_failures(
        {
            {"icmp_enable", [] { return qorl_icmp_enable(nullptr); }},
            {"icmp_disable", [] { return qorl_icmp_disable(nullptr); }},
            {"igmp_enable", [] { return qorl_igmp_enable(nullptr); }},
            {"igmp_disable", [] { return qorl_igmp_disable(nullptr); }},
        },
        EINVAL);
}

}  // namespace
}  // namespace icmp_igmp_test
