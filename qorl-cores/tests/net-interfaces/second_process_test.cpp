// Changes made through one process are what another process finds on the
// card, as when one tool configures and another reads.
#include <cerrno>
#include <memory>

#include "interface_boards.h"
#include "qorl/cores_c/ethernet_filter.h"
#include "qorl/cores_c/ethernet_flow_control.h"
#include "qorl/cores_c/net_interfaces.h"
#include "qorl/testing/testing.h"

namespace {

using namespace netif_test;

// Checks that settings written through one card handle are read back by another process. Each test
// configures a simulated board in the parent, then in_second_process forks a child that opens its
// own card and builds new driver handles, so the parent's handles play no part in the reading. The
// child folds its findings into one bool, which comes back as its exit status. Setters in the
// parent must therefore finish before the fork, and what they wrote has to be in registers that
// both processes see.
TEST(second_process, sees_interfaces_as_configured_here) {
    qorl::testing::sim_environment sim;
    card board;
    // Both kinds of stack take the same setters but differ in what makes an interface configured,
    // so the loop covers the two ULL and the two STD stacks.
    for (uint16_t stack : {tcp_ull, udp_ull, tcp_std, udp_std}) {
        SCOPED_TRACE(stack);
        std::unique_ptr<qorl_net_interfaces, void (*)(qorl_net_interfaces*)> interfaces(
            qorl_net_interfaces_create(board.find(stack)), qorl_net_interfaces_destroy);
        ASSERT_NE(interfaces, nullptr);
        const qorl_mac_address mac{{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}};
        const qorl_net_interfaces_ip_config ip{{{192, 168, 1, 7}}, {{255, 255, 255, 0}}};
        const qorl_ipv4_address gateway{{192, 168, 1, 1}};
        const qorl_net_interfaces_vlan_config vlan{300, 0, false};
        // The values go in before configure because a configured ULL interface refuses changes
        // with EBUSY.
        ASSERT_EQ(qorl_net_interfaces_set_mac(interfaces.get(), 1, &mac), 0);
        ASSERT_EQ(qorl_net_interfaces_set_ip_config(interfaces.get(), 1, &ip), 0);
        ASSERT_EQ(qorl_net_interfaces_set_gateway(interfaces.get(), 1, &gateway), 0);
        ASSERT_EQ(qorl_net_interfaces_set_vlan_config(interfaces.get(), 1, &vlan), 0);
        // STD stacks have no configure step; the call fails there with ENOSYS, and the MAC set
        // above already makes the interface count as configured.
        if (stack == tcp_ull || stack == udp_ull) {
            ASSERT_EQ(qorl_net_interfaces_configure(interfaces.get(), 1), 0);
        }

        // The lambda reports through its result because an EXPECT failing in the child would be
        // recorded in the child's memory alone and lost at _exit.
        EXPECT_TRUE(in_second_process([stack](const card& other) {
            qorl_net_interfaces* seen = qorl_net_interfaces_create(other.find(stack));
            if (seen == nullptr)
                return false;
            qorl_mac_address mac{};
            qorl_net_interfaces_ip_config ip{};
            qorl_ipv4_address gateway{};
            qorl_net_interfaces_vlan_config vlan{};
            const bool ok = qorl_net_interfaces_configured(seen, 1) &&
                            !qorl_net_interfaces_configured(seen, 0) &&
                            qorl_net_interfaces_get_mac(seen, 1, &mac) == 0 &&
                            qorl_mac_address_to_int(&mac) == 0x021122334455ull &&
                            qorl_net_interfaces_get_ip_config(seen, 1, &ip) == 0 &&
                            qorl_ipv4_address_to_int(&ip.address) == 0xc0a80107u &&
                            qorl_ipv4_address_to_int(&ip.netmask) == 0xffffff00u &&
                            qorl_net_interfaces_get_gateway(seen, 1, &gateway) == 0 &&
                            qorl_ipv4_address_to_int(&gateway) == 0xc0a80101u &&
                            qorl_net_interfaces_get_vlan_config(seen, 1, &vlan) == 0 &&
                            vlan.id == 300;
            qorl_net_interfaces_destroy(seen);
            return ok;
        }));
    }
}

TEST(second_process, sees_the_filter_and_flow_control_as_set_here) {
    qorl::testing::sim_environment sim;
    card board;
    std::unique_ptr<qorl_ethernet_filter, void (*)(qorl_ethernet_filter*)> filter(
        qorl_ethernet_filter_create(board.find(udp_ull)), qorl_ethernet_filter_destroy);
    std::unique_ptr<qorl_ethernet_flow_control, void (*)(qorl_ethernet_flow_control*)> fc(
        qorl_ethernet_flow_control_create(board.find(udp_ull)), qorl_ethernet_flow_control_destroy);
    ASSERT_NE(filter, nullptr);
    ASSERT_NE(fc, nullptr);
    ASSERT_EQ(qorl_ethernet_filter_enable(filter.get()), 0);
    ASSERT_EQ(qorl_ethernet_filter_enable_unicast_promiscuous(filter.get()), 0);
    ASSERT_EQ(qorl_ethernet_filter_enable_udp_session_copy(filter.get(), 3), 0);
    ASSERT_EQ(qorl_ethernet_flow_control_enable(fc.get()), 0);
    // The three flow-control numbers differ, so a getter that read a neighbour's register would be
    // noticed.
    ASSERT_EQ(qorl_ethernet_flow_control_set_pause_threshold(fc.get(), 6000), 0);
    ASSERT_EQ(qorl_ethernet_flow_control_set_resume_threshold(fc.get(), 2000), 0);
    ASSERT_EQ(qorl_ethernet_flow_control_set_pause_time(fc.get(), 1000), 0);

    EXPECT_TRUE(in_second_process([](const card& other) {
        qorl_ethernet_filter* f = qorl_ethernet_filter_create(other.find(udp_ull));
        qorl_ethernet_flow_control* c = qorl_ethernet_flow_control_create(other.find(udp_ull));
        // Both flags start as the opposite of what is expected, so a getter that returned 0
        // without writing its output would fail the check. The zeros below serve the same end.
        bool copy3 = false;
        bool copy2 = true;
        uint32_t pause = 0;
        uint32_t resume = 0;
        uint16_t time = 0;
        const bool ok =
            f != nullptr && c != nullptr && qorl_ethernet_filter_is_enabled(f) &&
            qorl_ethernet_filter_unicast_promiscuous_enabled(f) &&
            qorl_ethernet_filter_udp_session_copy_enabled(f, 3, &copy3) == 0 && copy3 &&
            qorl_ethernet_filter_udp_session_copy_enabled(f, 2, &copy2) == 0 && !copy2 &&
            qorl_ethernet_flow_control_is_enabled(c) &&
            qorl_ethernet_flow_control_get_pause_threshold(c, &pause) == 0 && pause == 6000 &&
            qorl_ethernet_flow_control_get_resume_threshold(c, &resume) == 0 && resume == 2000 &&
            qorl_ethernet_flow_control_get_pause_time(c, &time) == 0 && time == 1000;
        qorl_ethernet_filter_destroy(f);
        qorl_ethernet_flow_control_destroy(c);
        return ok;
    }));
}

}  // namespace
