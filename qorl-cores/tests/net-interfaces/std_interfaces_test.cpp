// Network interfaces of the STD stacks: values pass straight through to the
// stack core, and "configured" means a MAC is set.
#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "interface_boards.h"
#include "qorl/cores_c/net_interfaces.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/testing.h"

namespace {

using namespace netif_test;

// Checks network interfaces of the two STD stacks, where setters write straight to the stack core
// and a nonzero MAC is what makes an interface configured. A parameterised fixture runs the same
// tests on both stacks: they set values through the public calls and read the simulated registers
// directly, or plant counters and faults and see what the calls answer. The tests after the
// fixture stand alone, and cover how the stacks differ over VLAN tags, which cores and sub-core
// versions are accepted, and how null arguments and oversized tags are refused on ULL stacks as
// well.
struct std_stack {
    const char* id;
    uint16_t hardware_id;
};

// An entry added here runs through each parameterised test. The statistics test tells the stacks
// apart by hardware id, and treats whatever is not tcp_std as lacking the IPv4 error counter.
const std_stack stacks[] = {{"tcp_std", tcp_std}, {"udp_std", udp_std}};

// A parameter shows as its stack's id in test names and failures.
void PrintTo(const std_stack& stack, std::ostream* out) {
    *out << stack.id;
}

// Googletest builds a new fixture object for each test, so no test sees registers, faults or
// handles left by another.
class std_interfaces : public ::testing::TestWithParam<std_stack> {
  protected:
    // A failed ASSERT here makes googletest skip the test body but still run TearDown, which then
    // passes null to destroy; destroy has to accept that.
    void SetUp() override {
        interfaces_ = qorl_net_interfaces_create(card_.find(GetParam().hardware_id));
        ASSERT_NE(interfaces_, nullptr);
    }
    void TearDown() override { qorl_net_interfaces_destroy(interfaces_); }

    // Reads the page of interface id in block 0 of the stack core, going round the driver, so that
    // a setter and a getter sharing one mistake cannot hide it.
    uint64_t field(uint16_t id, qorl_hw_register_description f) {
        return peek_page(GetParam().id, 0, id, f);
    }

    // Members are built in this order and destroyed in reverse, so the simulation exists before
    // the card is opened and outlives it. TearDown has released the handle by then.
    qorl::testing::sim_environment sim_;
    card card_;
    qorl_net_interfaces* interfaces_ = nullptr;
};

// The numbers are address, first bit and width in bits. The 48 bits of the MAC fill six bytes from
// 0x010, so the VLAN id follows at 0x016.
constexpr qorl_hw_register_description mac_field{0x010, 0, 48};
constexpr qorl_hw_register_description vlan_id_field{0x016, 0, 12};
constexpr qorl_hw_register_description address_field{0x030, 0, 32};
constexpr qorl_hw_register_description netmask_field{0x034, 0, 32};
constexpr qorl_hw_register_description gateway_field{0x038, 0, 32};

// The number form has the first byte on top: 0x02aabbccddee is 02:aa:bb:cc:dd:ee.
qorl_mac_address mac(uint64_t value) {
    qorl_mac_address address{};
    qorl_mac_address_from_int(value, &address);
    return address;
}

// The first octet is the top byte, so 0x0a0000fe is 10.0.0.254.
qorl_ipv4_address ip(uint32_t value) {
    qorl_ipv4_address address{};
    qorl_ipv4_address_from_int(value, &address);
    return address;
}

TEST_P(std_interfaces, configure_is_absent_and_configured_follows_the_mac) {
    // A successful call leaves errno as it was, so it is cleared first to keep an old value from
    // passing for this call's error.
    errno = 0;
    EXPECT_EQ(qorl_net_interfaces_configure(interfaces_, 0), -1);
    EXPECT_EQ(errno, ENOSYS);

    EXPECT_FALSE(qorl_net_interfaces_configured(interfaces_, 1));
    const qorl_mac_address set = mac(0x02aabbccddeeull);
    ASSERT_EQ(qorl_net_interfaces_set_mac(interfaces_, 1, &set), 0);
    EXPECT_TRUE(qorl_net_interfaces_configured(interfaces_, 1));
    EXPECT_FALSE(qorl_net_interfaces_configured(interfaces_, 0));
    // A zero MAC is a valid argument to the setter, and writing it is enough to end the configured
    // state.
    const qorl_mac_address cleared = mac(0);
    ASSERT_EQ(qorl_net_interfaces_set_mac(interfaces_, 1, &cleared), 0);
    EXPECT_FALSE(qorl_net_interfaces_configured(interfaces_, 1));
}

TEST_P(std_interfaces, values_change_while_configured_and_unconfigure_clears_them) {
    const qorl_mac_address first = mac(0x020000000001ull);
    const qorl_mac_address second = mac(0x020000000002ull);
    const qorl_net_interfaces_ip_config config{ip(0x0a000001), ip(0xffffff00)};
    const qorl_ipv4_address gateway = ip(0x0a0000fe);
    const qorl_net_interfaces_vlan_config vlan{42, 0, false};
    ASSERT_EQ(qorl_net_interfaces_set_mac(interfaces_, 2, &first), 0);
    ASSERT_TRUE(qorl_net_interfaces_configured(interfaces_, 2));
    // The MAC set just above already makes interface 2 configured. A ULL stack would answer EBUSY
    // to this and the following setters; an STD stack takes them.
    ASSERT_EQ(qorl_net_interfaces_set_mac(interfaces_, 2, &second), 0);
    ASSERT_EQ(qorl_net_interfaces_set_ip_config(interfaces_, 2, &config), 0);
    ASSERT_EQ(qorl_net_interfaces_set_gateway(interfaces_, 2, &gateway), 0);
    ASSERT_EQ(qorl_net_interfaces_set_vlan_config(interfaces_, 2, &vlan), 0);
    EXPECT_EQ(field(2, mac_field), 0x020000000002ull);
    EXPECT_EQ(field(2, address_field), 0x0a000001u);
    EXPECT_EQ(field(2, netmask_field), 0xffffff00u);
    EXPECT_EQ(field(2, gateway_field), 0x0a0000feu);
    EXPECT_EQ(field(2, vlan_id_field), 42u);

    ASSERT_EQ(qorl_net_interfaces_unconfigure(interfaces_, 2), 0);
    EXPECT_FALSE(qorl_net_interfaces_configured(interfaces_, 2));
    // Configured looks at the MAC alone, so the other fields are read one by one to show that
    // unconfigure zeroes them too.
    for (qorl_hw_register_description f :
         {mac_field, address_field, netmask_field, gateway_field, vlan_id_field}) {
        EXPECT_EQ(field(2, f), 0u) << "field at 0x" << std::hex << f.address;
    }
}

// Interface 0 was not given values here, yet each fault must surface: unconfigure writes its zeros
// without first looking whether there is something to clear.
TEST_P(std_interfaces, unconfigure_fails_when_a_write_fails) {
    const struct {
        const char* name;
        qorl_hw_register_description field;
    } writes[] = {{"mac", mac_field},
                  {"address", address_field},
                  {"gateway", gateway_field},
                  {"vlan", vlan_id_field}};
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        // The fault strikes one write and is cleared at the end of the pass, so each pass tests a
        // single failing field.
        fault(GetParam().id, QORL_SIM_FAULT_WRITE, w.field, EIO, 1);
        errno = 0;
        EXPECT_EQ(qorl_net_interfaces_unconfigure(interfaces_, 0), -1);
        EXPECT_EQ(errno, EIO);
        qorl_sim_fault_clear(sim_core(GetParam().id));
    }
}

TEST_P(std_interfaces, statistics_skip_the_counters_the_stack_lacks) {
    const std::string id = GetParam().id;
    poke(id.c_str(), {0x118, 0, 32}, 21);
    poke(id.c_str(), {0x11c, 0, 32}, 22);
    poke(id.c_str(), {0x120, 0, 32}, 23);
    // Of the two STD stacks, tcp_std alone has the IPv4 checksum error counter, read at 0x140.
    const bool counts_ipv4_errors = GetParam().hardware_id == tcp_std;
    if (counts_ipv4_errors) {
        poke(id.c_str(), {0x140, 0, 32}, 25);
    }
    qorl_net_interface_statistics statistics{};
    // These marks stand in fields that a stack may lack. The call succeeds and leaves such a field
    // as the caller had it, so 777 survives on both stacks and 888 on udp_std, while tcp_std
    // replaces 888 by 25. A caller must therefore preset the structure.
    statistics.ethertx_error_count = 777;
    statistics.ipv4_rx_checksum_error_count = 888;
    ASSERT_EQ(qorl_net_interface_get_statistics_(interfaces_, &statistics), 0);
    EXPECT_EQ(statistics.etherrx_packet_count, 21u);
    EXPECT_EQ(statistics.etherrx_crc_error_count, 22u);
    EXPECT_EQ(statistics.ethertx_packet_count, 23u);
    EXPECT_EQ(statistics.ethertx_error_count, 777u);
    EXPECT_EQ(statistics.ipv4_rx_checksum_error_count, counts_ipv4_errors ? 25u : 888u);
}

// The last argument turns the stack id into the test name's suffix. Googletest wants suffixes that
// are unique and made of letters, digits and underscores, which holds for both ids.
INSTANTIATE_TEST_SUITE_P(stacks, std_interfaces, ::testing::ValuesIn(stacks),
                         [](const auto& info) { return std::string(info.param.id); });

TEST(std_vlan, tcp_std_keeps_the_whole_tag_and_udp_std_the_id_alone) {
    qorl::testing::sim_environment sim;
    card board;
    std::unique_ptr<qorl_net_interfaces, void (*)(qorl_net_interfaces*)> tcp(
        qorl_net_interfaces_create(board.find(tcp_std)), qorl_net_interfaces_destroy);
    std::unique_ptr<qorl_net_interfaces, void (*)(qorl_net_interfaces*)> udp(
        qorl_net_interfaces_create(board.find(udp_std)), qorl_net_interfaces_destroy);
    ASSERT_NE(tcp, nullptr);
    ASSERT_NE(udp, nullptr);
    const qorl_net_interfaces_vlan_config tag{100, 5, true};

    ASSERT_EQ(qorl_net_interfaces_set_vlan_config(tcp.get(), 1, &tag), 0);
    // The tag fills 16 bits from 0x016: the id takes the low 12, running into bits 0 to 3 of
    // 0x017, then the priority takes bits 4 to 6 and the drop flag bit 7.
    EXPECT_EQ(peek_page("tcp_std", 0, 1, {0x016, 0, 12}), 100u);
    EXPECT_EQ(peek_page("tcp_std", 0, 1, {0x017, 4, 3}), 5u);
    EXPECT_EQ(peek_page("tcp_std", 0, 1, {0x017, 7, 1}), 1u);
    qorl_net_interfaces_vlan_config read{};
    ASSERT_EQ(qorl_net_interfaces_get_vlan_config(tcp.get(), 1, &read), 0);
    EXPECT_EQ(read.id, 100);
    EXPECT_EQ(read.pcp, 5u);
    EXPECT_TRUE(read.dei);

    // Tracing starts after the tcp_std calls, so the trace holds the udp_std setter's accesses.
    qorl_sim_trace_start();
    ASSERT_EQ(qorl_net_interfaces_set_vlan_config(udp.get(), 1, &tag), 0);
    const auto trace = take_trace();
    qorl_sim_trace_stop();
    EXPECT_TRUE(writes_to(trace, "udp_std", 0x016));
    // The setter reports success although udp_std does not store the priority and the drop flag.
    EXPECT_FALSE(writes_to(trace, "udp_std", 0x017));
    // The preset 3 and false differ from the 5 and true passed to the setter. Getting them back
    // shows that the getter fills in the id and leaves the rest to the caller.
    qorl_net_interfaces_vlan_config caller{0, 3, false};
    ASSERT_EQ(qorl_net_interfaces_get_vlan_config(udp.get(), 1, &caller), 0);
    EXPECT_EQ(caller.id, 100);
    EXPECT_EQ(caller.pcp, 3u);
    EXPECT_FALSE(caller.dei);
}

// Tags wider than their fields are refused whole on every stack kind, before
// anything changes.
TEST(vlan_range, tags_wider_than_their_fields_are_refused) {
    qorl::testing::sim_environment sim;
    card board;
    // An id has 12 bits, so 4096 is the first too large; a priority has 3, so 8 is. The value 261
    // is 256 + 5: cut to a byte it would look like a valid 5, so the range check must come before
    // any narrowing. For udp_std the id is the one case, since it keeps no priority.
    const struct {
        const char* stack;
        uint16_t hardware_id;
        qorl_net_interfaces_vlan_config tag;
    } cases[] = {
        {"tcp_ull", tcp_ull, {4096, 0, false}}, {"tcp_ull", tcp_ull, {1, 8, false}},
        {"tcp_std", tcp_std, {4096, 0, false}}, {"tcp_std", tcp_std, {1, 8, false}},
        {"tcp_std", tcp_std, {1, 261, false}},  {"udp_std", udp_std, {4096, 0, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stack) + " id " + std::to_string(c.tag.id) + " pcp " +
                     std::to_string(c.tag.pcp));
        std::unique_ptr<qorl_net_interfaces, void (*)(qorl_net_interfaces*)> interfaces(
            qorl_net_interfaces_create(board.find(c.hardware_id)), qorl_net_interfaces_destroy);
        ASSERT_NE(interfaces, nullptr);
        // A valid tag with nonzero parts is stored first, so that a refused call which had already
        // written one part would show in the values read afterwards.
        const qorl_net_interfaces_vlan_config before{7, 2, true};
        ASSERT_EQ(qorl_net_interfaces_set_vlan_config(interfaces.get(), 0, &before), 0);
        errno = 0;
        EXPECT_EQ(qorl_net_interfaces_set_vlan_config(interfaces.get(), 0, &c.tag), -1);
        EXPECT_EQ(errno, ERANGE);
        qorl_net_interfaces_vlan_config after{};
        ASSERT_EQ(qorl_net_interfaces_get_vlan_config(interfaces.get(), 0, &after), 0);
        EXPECT_EQ(after.id, 7);
        // On udp_std the getter does not touch these two, so they would still hold the zeros of
        // after.
        if (c.hardware_id != udp_std) {
            EXPECT_EQ(after.pcp, 2u);
            EXPECT_TRUE(after.dei);
        }
    }
}

TEST(net_interfaces_creation, only_stack_cores_are_taken) {
    qorl::testing::sim_environment sim;
    card board;
    // The three refusals are a null core, the board's top core (106) and an Ethernet sub-core
    // (502), which is part of a stack but not one itself.
    qorl::testing::expect_null([&] { return qorl_net_interfaces_create(nullptr); }, EINVAL);
    qorl::testing::expect_null([&] { return qorl_net_interfaces_create(board.find(106)); }, EINVAL);
    qorl::testing::expect_null([&] { return qorl_net_interfaces_create(board.find(502)); }, EINVAL);
}

// Sub-cores of a version the drivers do not know are refused.
TEST(net_interfaces_creation, a_ull_stack_needs_sub_cores_of_major_0) {
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "ethernet" : "ipv4");
        // The conditional yields the member itself, so one sub-core gets major 1 while the other
        // stays at 0. Each version check is thus tested without help from the other.
        udp_ull_board description;
        (which == 0 ? description.eth_major : description.ipv4_major) = 1;
        qorl::testing::sim_environment sim(description.json());
        card board;
        qorl::testing::expect_null([&] { return qorl_net_interfaces_create(board.find(udp_ull)); },
                                   EINVAL);
    }
}

TEST(net_interfaces_arguments, null_handles_and_outputs_are_refused) {
    qorl::testing::sim_environment sim;
    card board;
    std::unique_ptr<qorl_net_interfaces, void (*)(qorl_net_interfaces*)> owner(
        qorl_net_interfaces_create(board.find(tcp_ull)), qorl_net_interfaces_destroy);
    qorl_net_interfaces* interfaces = owner.get();
    ASSERT_NE(interfaces, nullptr);
    // There is no result to compare; the test passes this point if the call returns.
    qorl_net_interfaces_destroy(nullptr);
    EXPECT_EQ(qorl_net_interfaces_count(nullptr), 0);
    errno = 0;
    // False is also the plain answer for an unconfigured interface, so errno is what tells an
    // error from that answer.
    EXPECT_FALSE(qorl_net_interfaces_configured(nullptr, 0));
    EXPECT_EQ(errno, EINVAL);

    uint16_t mtu = 0;
    qorl_mac_address mac{};
    qorl_net_interfaces_ip_config ip{};
    qorl_ipv4_address gateway{};
    qorl_net_interfaces_vlan_config vlan{};
    qorl_net_interface_statistics statistics{};
    // Each call gets exactly one null and is otherwise valid, with interface 0 in range, so EINVAL
    // can be put down to that null. The lambdas capture by reference, so the outputs above must
    // outlive the table.
    const struct {
        const char* call;
        std::function<int()> run;
    } calls[] = {
        {"get_mtu null out", [&] { return qorl_net_interfaces_get_mtu(interfaces, nullptr); }},
        {"get_mtu null handle", [&] { return qorl_net_interfaces_get_mtu(nullptr, &mtu); }},
        {"configure", [&] { return qorl_net_interfaces_configure(nullptr, 0); }},
        {"unconfigure", [&] { return qorl_net_interfaces_unconfigure(nullptr, 0); }},
        {"set_mac", [&] { return qorl_net_interfaces_set_mac(interfaces, 0, nullptr); }},
        {"get_mac", [&] { return qorl_net_interfaces_get_mac(nullptr, 0, &mac); }},
        {"set_ip_config",
         [&] { return qorl_net_interfaces_set_ip_config(interfaces, 0, nullptr); }},
        {"get_ip_config", [&] { return qorl_net_interfaces_get_ip_config(nullptr, 0, &ip); }},
        {"set_gateway", [&] { return qorl_net_interfaces_set_gateway(interfaces, 0, nullptr); }},
        {"get_gateway", [&] { return qorl_net_interfaces_get_gateway(nullptr, 0, &gateway); }},
        {"set_vlan_config",
         [&] { return qorl_net_interfaces_set_vlan_config(interfaces, 0, nullptr); }},
        {"get_vlan_config", [&] { return qorl_net_interfaces_get_vlan_config(nullptr, 0, &vlan); }},
        {"statistics", [&] { return qorl_net_interface_get_statistics_(interfaces, nullptr); }},
        {"statistics null handle",
         [&] { return qorl_net_interface_get_statistics_(nullptr, &statistics); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.call);
        errno = 0;
        EXPECT_EQ(c.run(), -1);
        EXPECT_EQ(errno, EINVAL);
    }
}

}  // namespace
