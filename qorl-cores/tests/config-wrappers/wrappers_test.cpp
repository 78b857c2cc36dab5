// The configuration core wrappers on the simulated card: creation failures,
// ownership of the hardware, and how results report failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "qorl/cores_c/hardware_id.h"
#include "qorl/hw/sim.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/testing/testing.h"
#include "qorl/v6/arp.h"
#include "qorl/v6/ethernet_filter.h"
#include "qorl/v6/ethernet_flow_control.h"
#include "qorl/v6/icmp.h"
#include "qorl/v6/igmp.h"
#include "qorl/v6/lookup.h"
#include "qorl/v6/net_interface.h"

namespace {

namespace hw = qorl::hw::v5;
namespace v6 = qorl::v6;

// Runs the C++ wrappers of the configuration cores against the simulated card. find() and root()
// open the default card, walk from accelerator to register access to core tree and return a single
// core, from which a test builds the wrapper it wants. Since the other owners end with those
// helpers, a wrapper has to keep the hardware open through its core, and the handle counts of the
// simulator show whether it does. Failures are seen in two forms: constructors throw
// std::system_error, while later calls return a result that holds an error code and throws only
// when its value is demanded.
class wrappers : public qorl::testing::sim_test {
  protected:
    // The first core of a kind on the default card; the owners it came from
    // are dropped on return.
    static hw::core find(std::uint16_t hardware_id) {
        hw::accelerator accelerator = v6::create_accelerator("0");
        hw::mmio mmio = v6::get_first_mmio(accelerator);
        hw::core_tree tree = hw::enumerate_cores(mmio);
        hw::core root = tree.root();
        // The root can itself be the wanted kind, so it is compared before the search with
        // enumerate().
        if (root.hardware_id() == hardware_id) {
            return root;
        }
        return root.enumerate(hardware_id).at(0);
    }
    static hw::core root() {
        hw::accelerator accelerator = v6::create_accelerator("0");
        hw::mmio mmio = v6::get_first_mmio(accelerator);
        return hw::enumerate_cores(mmio).root();
    }
};

TEST_F(wrappers, creation_on_a_core_that_is_no_stack_throws_the_wrapper_text) {
    struct {
        char const* text;
        // std::function gives the wrappers, which are unrelated types, one row type. Each lambda
        // builds its wrapper and drops it at once, as only the constructor matters.
        std::function<void(hw::core const&)> make;
    } const cases[] = {
        {"Failed to create arp", [](hw::core const& c) { v6::arp::arp made(c); }},
        {"Failed to create ICMP", [](hw::core const& c) { v6::icmp::icmp made(c); }},
        {"Failed to create IGMP", [](hw::core const& c) { v6::igmp::igmp made(c); }},
        {"Failed to create ethernet_filter",
         [](hw::core const& c) { v6::ethernet_filter::ethernet_filter made(c); }},
        {"Failed to create ethernet flow control",
         [](hw::core const& c) { v6::ethernet_flow_control::ethernet_flow_control made(c); }},
        {"Failed to create net_interfaces",
         [](hw::core const& c) { v6::net_interface::net_interfaces made(c); }},
    };
    // The root stands for a valid core of the wrong kind, so the refusal comes from the wrapper
    // and not from a failed lookup.
    hw::core top = root();
    for (auto const& wrapper : cases) {
        try {
            wrapper.make(top);
            ADD_FAILURE() << wrapper.text << ": nothing thrown";
        } catch (std::system_error const& error) {
            EXPECT_EQ(error.code(), std::error_code(EINVAL, std::generic_category()));
            // The message is the wrapper's own text, then a colon and the system's text for
            // EINVAL, so a user can tell which wrapper refused the core.
            EXPECT_EQ(std::string(error.what()),
                      std::string(wrapper.text) + ": " + std::strerror(EINVAL));
        }
    }
}

TEST_F(wrappers, igmp_is_refused_on_tcp_stacks) {
    // Both TCP kinds must throw and the UDP one must not, which shows that the refusal depends on
    // the kind of stack.
    EXPECT_THROW(v6::igmp::igmp(find(QORL_HARDWARE_ID_TCP_ULL)), std::system_error);
    EXPECT_THROW(v6::igmp::igmp(find(QORL_HARDWARE_ID_TCP_STD)), std::system_error);
    EXPECT_NO_THROW(v6::igmp::igmp(find(QORL_HARDWARE_ID_UDP_STD)));
}

TEST_F(wrappers, a_wrapper_keeps_the_hardware_open_until_it_goes) {
    {
        // The optional lets the test end the wrapper at a chosen point, while the counts can still
        // be checked after it.
        std::optional<v6::icmp::icmp> icmp;
        icmp.emplace(find(QORL_HARDWARE_ID_TCP_STD));
        // The handles opened inside find() are out of scope by now, so the one of each kind still
        // open is held through the wrapper.
        EXPECT_EQ(qorl_sim_open_handles("tree"), 1);
        EXPECT_EQ(qorl_sim_open_handles("mmio"), 1);
        EXPECT_EQ(qorl_sim_open_handles("accelerator"), 1);

        // Throws if the call failed, so a failure ends the test here and not at a misleading
        // enabled() below.
        icmp->disable().access_value_or_throw();
        EXPECT_FALSE(icmp->enabled());
        icmp->enable().access_value_or_throw();
        EXPECT_TRUE(icmp->enabled());

        // Dropping the wrapper must close all three levels, the tree, the register access and the
        // accelerator.
        icmp.reset();
        EXPECT_EQ(qorl_sim_open_handles("tree"), 0);
        EXPECT_EQ(qorl_sim_open_handles("mmio"), 0);
        EXPECT_EQ(qorl_sim_open_handles("accelerator"), 0);
    }
    EXPECT_EQ(qorl_sim_open_handles(nullptr), 0);
}

TEST_F(wrappers, moving_leaves_the_source_without_a_handle) {
    v6::arp::arp first(find(QORL_HARDWARE_ID_TCP_ULL));
    v6::arp::arp second(std::move(first));
    // Reading the moved-from wrapper is intended: a null handle means that it has nothing left to
    // release, so the core is not released twice.
    EXPECT_EQ(first.get(), nullptr);
    ASSERT_NE(second.get(), nullptr);
    EXPECT_FALSE(second.server_enable().failed);

    v6::arp::arp third(find(QORL_HARDWARE_ID_UDP_ULL));
    // Assignment onto a wrapper that already owns a core: third gives up its UDP core and must
    // report the TCP one afterwards.
    third = std::move(second);
    EXPECT_EQ(second.get(), nullptr);
    EXPECT_NE(third.get(), nullptr);
    EXPECT_EQ(third.core().hardware_id(), QORL_HARDWARE_ID_TCP_ULL);
}

TEST_F(wrappers, failed_calls_give_results_carrying_errno) {
    // A UDP STD stack has no ARP table.
    v6::arp::arp arp(find(QORL_HARDWARE_ID_UDP_STD));
    // The call itself doesn't throw. The result carries ENOSYS, and the exception comes only when
    // the value is asked for.
    auto lifetime = arp.table_get_dynamic_lifetime();
    EXPECT_TRUE(lifetime.failed);
    EXPECT_EQ(lifetime.error, std::error_code(ENOSYS, std::generic_category()));
    EXPECT_THROW(lifetime.access_value_or_throw(), std::system_error);
    EXPECT_TRUE(arp.table_flush_dynamic_entries().failed);

    // Thresholds start at one buffer word.
    v6::ethernet_flow_control::ethernet_flow_control control(find(QORL_HARDWARE_ID_UDP_ULL));
    // Zero is below the smallest threshold and gives ERANGE; one word, whose size is read from the
    // core, is accepted below and must read back as the same number of bytes.
    auto refused = control.set_pause_threshold(0);
    EXPECT_TRUE(refused.failed);
    EXPECT_EQ(refused.error, std::error_code(ERANGE, std::generic_category()));
    auto word = control.get_internal_word_size();
    ASSERT_FALSE(word.failed);
    std::uint32_t const bytes = word.access_value_or_throw();
    EXPECT_FALSE(control.set_pause_threshold(bytes).failed);
    auto threshold = control.get_pause_threshold();
    EXPECT_EQ(threshold.access_value_or_throw(), bytes);
}

TEST_F(wrappers, records_cross_the_wrapper_unchanged) {
    v6::net_interface::net_interfaces interfaces(find(QORL_HARDWARE_ID_TCP_STD));
    // The calls below use interface 0, so the test stops here if the stack has none.
    ASSERT_GT(interfaces.count(), 0);
    // Address and netmask differ, so a wrapper that swapped the two fields would be caught on
    // reading back.
    interfaces.set_ip_config(0, {v6::ipv4_address("10.1.2.3"), v6::ipv4_address("255.255.0.0")})
        .access_value_or_throw();
    auto config = interfaces.get_ip_config(0);
    EXPECT_TRUE(config.access_value_or_throw().address == v6::ipv4_address("10.1.2.3"));
    EXPECT_TRUE(config.access_value_or_throw().netmask == v6::ipv4_address("255.255.0.0"));
    interfaces.set_gateway(0, v6::ipv4_address("10.1.0.1")).access_value_or_throw();
    auto gateway = interfaces.get_gateway(0);
    EXPECT_TRUE(gateway.access_value_or_throw() == v6::ipv4_address("10.1.0.1"));

    v6::arp::arp arp(find(QORL_HARDWARE_ID_TCP_ULL));
    arp.table_add_entry(v6::ipv4_address("10.0.0.9"), v6::mac_address("00:11:22:33:44:55"))
        .access_value_or_throw();
    auto found = arp.table_find_mac(v6::ipv4_address("10.0.0.9"));
    EXPECT_TRUE(found.access_value_or_throw() == v6::mac_address("00:11:22:33:44:55"));
    // A missing entry is reported as ESRCH in the result, not as a found MAC address of zeros.
    auto absent = arp.table_find_mac(v6::ipv4_address("10.0.0.10"));
    EXPECT_EQ(absent.error, std::error_code(ESRCH, std::generic_category()));
}

// A plain TEST, since these functions work on text and need no card. Priority 5 prints as "voice",
// and the names parsed here cover both ends of the range, 0 and 7.
TEST(vlan_texts, print_and_parse) {
    EXPECT_EQ(v6::net_interface::print_vlan_config({100, 5, false}), "id 100 pcp voice dei false");
    EXPECT_EQ(v6::net_interface::parse_vlan_pcp("best_effort"), 0u);
    EXPECT_EQ(v6::net_interface::parse_vlan_pcp("network_control"), 7u);
    try {
        // Names are matched by case, so the capital is enough for a refusal. The message begins
        // with the name of the C function.
        v6::net_interface::parse_vlan_pcp("Voice");
        ADD_FAILURE() << "Voice was accepted";
    } catch (std::system_error const& error) {
        EXPECT_EQ(std::string(error.what()),
                  std::string("qorl_net_interfaces_parse_vlan_pcp(): ") + std::strerror(EINVAL));
    }
}

}  // namespace
