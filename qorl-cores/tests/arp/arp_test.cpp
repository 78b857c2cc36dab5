// ARP creation, server and client settings on every stack kind, and the stacks
// that lack parts.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qorl/cores_c/arp.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/testing.h"
#include "stacks.h"

namespace arp_test {
namespace {

// Checks the creation of ARP handles, the server switch and the client timeout, and what a handle
// answers when a part is absent. The arp_stacks tests change a setting through the library and
// compare its getter with the raw register, so a value that is wrong in the same way on both paths
// still shows. The arp_card tests first shape the core, or pick one without a table, and then
// create the handle. Calls that must be refused are gathered in named lists: ENOSYS stands for a
// part the stack lacks, EINVAL for a null handle.
class arp_stacks : public ::testing::TestWithParam<arp_stack> {
  protected:
    void SetUp() override {
        stack_ = card_.find(GetParam().stack_id);
        ASSERT_NE(stack_, nullptr);
        // Raw reads and faults must address the core that holds the switch: the ARP sub-core on
        // ULL stacks, the stack core otherwise.
        switch_core_ = GetParam().ull ? card_.find(arp_sub_core, stack_) : stack_;
        arp_ = qorl_arp_create(stack_);
        ASSERT_NE(arp_, nullptr) << std::strerror(errno);
    }
    void TearDown() override { qorl_arp_destroy(arp_); }

    qorl::testing::sim_environment sim_;
    card card_;
    qorl_hw_core* stack_ = nullptr;
    qorl_hw_core* switch_core_ = nullptr;
    qorl_arp* arp_ = nullptr;
};

TEST_P(arp_stacks, server_switch_follows_the_register_polarity) {
    const qorl_hw_register_description field{GetParam().server, 0, 1};
    EXPECT_TRUE(qorl_arp_server_available(arp_));
    EXPECT_TRUE(qorl_arp_client_available(arp_));
    EXPECT_EQ(qorl_arp_server_disable(arp_), 0);
    EXPECT_FALSE(qorl_arp_server_enabled(arp_));
    // The bit's meaning depends on the stack. On ULL stacks server_on is 1, so a disabled server
    // reads 0; on standard stacks it is 0, so a disabled server reads 1.
    EXPECT_EQ(peek(switch_core_, field), 1u - GetParam().server_on);
    EXPECT_EQ(qorl_arp_server_enable(arp_), 0);
    EXPECT_TRUE(qorl_arp_server_enabled(arp_));
    EXPECT_EQ(peek(switch_core_, field), GetParam().server_on);

    // An unreadable switch answers off.
    qorl_sim_fault fault{QORL_SIM_FAULT_READ, field, 0, EIO, -1};
    ASSERT_EQ(qorl_sim_fault_add(qorl_sim_core_of(switch_core_), &fault), 0);
    // The server was enabled just above, so false can only come from the failed read.
    EXPECT_FALSE(qorl_arp_server_enabled(arp_));
}

TEST_P(arp_stacks, client_timeout_wider_than_its_field_is_refused) {
    const qorl_hw_register_description field{0x28, 0, 12};
    uint16_t timeout = 0;
    // 4095 is 2^12 - 1, the largest value the 12-bit field holds.
    EXPECT_EQ(qorl_arp_set_client_timeout(arp_, 4095), 0);
    EXPECT_EQ(qorl_arp_get_client_timeout(arp_, &timeout), 0);
    EXPECT_EQ(timeout, 4095);
    // Refused by the library, not cut to 12 bits or left to the card: any
    // write that reached the card would fail with EIO here.
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_write", EIO, -1), 0);
    // Cut to 12 bits, 4096 would become 0 and 5000 would become 904, but 65535 would become 4095,
    // the value already stored. The register check after the loop cannot show that last case; the
    // ERANGE check does.
    for (uint16_t wide : {uint16_t{4096}, uint16_t{5000}, uint16_t{65535}}) {
        errno = 0;
        EXPECT_EQ(qorl_arp_set_client_timeout(arp_, wide), -1) << wide;
        EXPECT_EQ(errno, ERANGE) << wide;
    }
    // The injected write error has to go before the next setting, which does write to the card.
    qorl_sim_api_fault_clear();
    EXPECT_EQ(peek(switch_core_, field), 4095u);
    EXPECT_EQ(qorl_arp_set_client_timeout(arp_, 250), 0);
    EXPECT_EQ(qorl_arp_get_client_timeout(arp_, &timeout), 0);
    EXPECT_EQ(timeout, 250);
}

// The standard UDP stack belongs here: it has no table, but it does have the server switch and the
// client timeout.
INSTANTIATE_TEST_SUITE_P(stacks, arp_stacks,
                         ::testing::Values(tcp_ull_arp, udp_ull_arp, tcp_std_arp, udp_std_arp),
                         [](const auto& info) { return std::string(info.param.name); });

// Opens the card and no handle, because these tests prepare the core before creating one or expect
// the creation to fail.
class arp_card : public qorl::testing::sim_test {
  protected:
    card card_;
};

TEST_F(arp_card, udp_std_stack_has_no_table_and_takes_no_lock) {
    qorl_hw_core* stack = card_.find(udp_std);
    ASSERT_NE(stack, nullptr);
    qorl_arp* arp = qorl_arp_create(stack);
    ASSERT_NE(arp, nullptr);
    const qorl_ipv4_address address = ip("10.7.0.1");
    qorl_mac_address hardware = mac("02:00:00:00:07:01");
    qorl_ipv4_address read_address{};
    uint16_t seconds = 0;

    EXPECT_EQ(qorl_arp_table_get_max_entry(arp), 0);
    // Started after the size query, so it covers the refused calls alone. An empty trace means
    // that they are turned down without one register access, not after a look at the card.
    qorl_sim_trace_start();
    expect_failures(
        {
            {"get_entry",
             [&] { return qorl_arp_table_get_entry(arp, 0, &read_address, &hardware); }},
            {"find_mac", [&] { return qorl_arp_table_find_mac(arp, &address, &hardware); }},
            {"add_entry", [&] { return qorl_arp_table_add_entry(arp, &address, &hardware); }},
            {"delete_entry", [&] { return qorl_arp_table_delete_entry(arp, &address); }},
            {"flush", [&] { return qorl_arp_table_flush_dynamic_entries(arp); }},
            {"get_dynamic_lifetime",
             [&] { return qorl_arp_table_get_dynamic_lifetime(arp, &seconds); }},
            {"set_dynamic_lifetime", [&] { return qorl_arp_table_set_dynamic_lifetime(arp, 10); }},
        },
        ENOSYS);
    const std::vector<access> trace = take_trace();
    qorl_sim_trace_stop();
    for (const access& a : trace) {
        EXPECT_NE(a.kind, 'L');
    }
    EXPECT_TRUE(trace.empty());
    qorl_arp_destroy(arp);
}

// A ULL ARP core of minor 1 says which parts it has; the handle offers only
// those.
TEST_F(arp_card, ull_core_without_client_or_server_lacks_their_operations) {
    qorl_hw_core* stack = card_.find(tcp_ull);
    qorl_hw_core* sub_core = card_.find(arp_sub_core, stack);
    ASSERT_NE(sub_core, nullptr);
    ASSERT_GE(qorl_hw_core_get_descriptor(sub_core)->minor, 1);
    // In the ULL sub-core, offset 0x2c tells which parts exist: bit 0 for the server, bit 1 for
    // the client. On standard stacks the same offset in the stack core is the server switch, so
    // the two must not be mixed up.
    const qorl_hw_register_description server_bit{0x2c, 0, 1};
    const qorl_hw_register_description client_bit{0x2c, 1, 1};
    qorl_sim_core* sim = qorl_sim_core_of(sub_core);

    ASSERT_EQ(qorl_sim_poke(sim, &client_bit, 0), 0);
    qorl_arp* arp = qorl_arp_create(stack);
    ASSERT_NE(arp, nullptr);
    EXPECT_TRUE(qorl_arp_server_available(arp));
    EXPECT_FALSE(qorl_arp_client_available(arp));
    // The table belongs to the client part. Without the client its size is 0, and the table and
    // timeout calls below fail with ENOSYS, while the server can still be switched.
    EXPECT_EQ(qorl_arp_table_get_max_entry(arp), 0);
    const qorl_ipv4_address address = ip("10.8.0.1");
    const qorl_mac_address hardware = mac("02:00:00:00:08:01");
    uint16_t value = 0;
    qorl_ipv4_address read_address{};
    qorl_mac_address read_mac{};
    expect_failures(
        {
            {"get_entry",
             [&] { return qorl_arp_table_get_entry(arp, 0, &read_address, &read_mac); }},
            {"add_entry", [&] { return qorl_arp_table_add_entry(arp, &address, &hardware); }},
            {"delete_entry", [&] { return qorl_arp_table_delete_entry(arp, &address); }},
            {"flush", [&] { return qorl_arp_table_flush_dynamic_entries(arp); }},
            {"get_client_timeout", [&] { return qorl_arp_get_client_timeout(arp, &value); }},
            {"set_client_timeout", [&] { return qorl_arp_set_client_timeout(arp, 10); }},
            {"get_dynamic_lifetime",
             [&] { return qorl_arp_table_get_dynamic_lifetime(arp, &value); }},
        },
        ENOSYS);
    EXPECT_EQ(qorl_arp_server_disable(arp), 0);
    EXPECT_FALSE(qorl_arp_server_enabled(arp));
    qorl_arp_destroy(arp);

    // Now the opposite case, client without server, on a new handle made after the bits have
    // changed.
    ASSERT_EQ(qorl_sim_poke(sim, &client_bit, 1), 0);
    ASSERT_EQ(qorl_sim_poke(sim, &server_bit, 0), 0);
    arp = qorl_arp_create(stack);
    ASSERT_NE(arp, nullptr);
    EXPECT_FALSE(qorl_arp_server_available(arp));
    EXPECT_TRUE(qorl_arp_client_available(arp));
    // A missing server reads as off, just like a disabled one. A caller tells them apart by the
    // availability query, or by the ENOSYS from enable.
    EXPECT_FALSE(qorl_arp_server_enabled(arp));
    errno = 0;
    EXPECT_EQ(qorl_arp_server_enable(arp), -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(qorl_arp_set_client_timeout(arp, 10), 0);

    // The availability queries read the core again on each call.
    ASSERT_EQ(qorl_sim_poke(sim, &server_bit, 1), 0);
    // This handle was created while the bit was 0, so a stored answer would still be false.
    EXPECT_TRUE(qorl_arp_server_available(arp));
    qorl_arp_destroy(arp);
}

TEST_F(arp_card, create_refuses_cores_that_are_not_stacks) {
    qorl::testing::expect_null([&] { return qorl_arp_create(nullptr); }, EINVAL);
    qorl_hw_core* stack = card_.find(tcp_ull);
    for (qorl_hw_core* core : {card_.root(), card_.find(arp_sub_core, stack)}) {
        // A null core is refused with EINVAL too, so without this check a failed lookup would pass
        // as a refused core.
        ASSERT_NE(core, nullptr);
        qorl::testing::expect_null([&] { return qorl_arp_create(core); }, EINVAL);
    }
}

// The answer follows the return type: yes/no queries give false, the size gives 0, and calls with
// a status fail with EINVAL. It is not ENOSYS, which is kept for a valid handle whose stack lacks
// the part. Destroy accepts null and does nothing.
TEST(arp_null_handle, answers_by_call_form) {
    qorl_arp_destroy(nullptr);
    EXPECT_FALSE(qorl_arp_server_available(nullptr));
    EXPECT_FALSE(qorl_arp_client_available(nullptr));
    EXPECT_FALSE(qorl_arp_server_enabled(nullptr));
    EXPECT_EQ(qorl_arp_table_get_max_entry(nullptr), 0);
    uint16_t value = 0;
    qorl_ipv4_address address{};
    qorl_mac_address hardware{};
    expect_failures(
        {
            {"server_enable", [&] { return qorl_arp_server_enable(nullptr); }},
            {"server_disable", [&] { return qorl_arp_server_disable(nullptr); }},
            {"get_client_timeout", [&] { return qorl_arp_get_client_timeout(nullptr, &value); }},
            {"set_client_timeout", [&] { return qorl_arp_set_client_timeout(nullptr, 1); }},
            {"get_dynamic_lifetime",
             [&] { return qorl_arp_table_get_dynamic_lifetime(nullptr, &value); }},
            {"set_dynamic_lifetime",
             [&] { return qorl_arp_table_set_dynamic_lifetime(nullptr, 1); }},
            {"get_entry",
             [&] { return qorl_arp_table_get_entry(nullptr, 0, &address, &hardware); }},
            {"find_mac", [&] { return qorl_arp_table_find_mac(nullptr, &address, &hardware); }},
            {"add_entry", [&] { return qorl_arp_table_add_entry(nullptr, &address, &hardware); }},
            {"delete_entry", [&] { return qorl_arp_table_delete_entry(nullptr, &address); }},
            {"flush", [&] { return qorl_arp_table_flush_dynamic_entries(nullptr); }},
        },
        EINVAL);
}

}  // namespace
}  // namespace arp_test
