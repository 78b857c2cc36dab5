// IPv4 sub-core of a ULL stack (503): the stack's network interfaces as a
// paged table (address, netmask, gateway, configured bit, and the indexes of
// the interface's entries in the Ethernet sub-core's MAC and VLAN tables) and
// the IPv4 checksum-error counter.
//
// Parameters (reset values): "interfaces" (pages, default 4). Interface i
// starts unconfigured with zero addresses, pointing at MAC and VLAN entry i
// (modulo the sizes of the sibling Ethernet sub-core's tables). The counter is
// plain storage: poke it, or send "set ipv4_rx_checksum_error_count VALUE".
#include <algorithm>
#include <string>

#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/fields.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using field = qorl_hw_register_description;

constexpr field interface_count{0x14, 0, 16};
constexpr field interface_select{0x30, 0, 16};
constexpr field interface_flag{0x32, 0, 1};
constexpr field mac_index{0x34, 0, 16};
constexpr field vlan_index{0x36, 0, 16};
constexpr field address{0x38, 0, 32};
constexpr field netmask{0x3c, 0, 32};
constexpr field gateway{0x40, 0, 32};
constexpr field configured{0x44, 0, 1};
constexpr field checksum_error_count{0x50, 0, 32};
constexpr qorl::sim::named_field counters[] = {
    {"ipv4_rx_checksum_error_count", checksum_error_count},
};

constexpr uint64_t end_of_map = 0x54;
constexpr size_t interface_block = 0;

constexpr qorl::sim::reset_value resets[] = {
    {interface_count, "interfaces", 4},
    {interface_select, nullptr, 0},
    {checksum_error_count, nullptr, 0},
};

uint32_t interfaces(const core_config& config) {
    return qorl::sim::capped_param(config, "interfaces", 4, 0xffff);
}

// Size of a table of the Ethernet sub-core beside this one, as its model
// reads it from the description.
uint64_t sibling_entries(core_context& context, std::string_view name) {
    if (core_context* stack = context.parent()) {
        for (core_context* child : stack->children()) {
            if (child->config().hardware_id == qorl::sim::hardware_id::ethernet_ull) {
                return std::min<uint64_t>(child->config().param(name, 4), 0xffff);
            }
        }
    }
    return 4;
}

class ipv4_ull_model : public qorl::sim::model {
  public:
    std::vector<qorl::sim::reach> reaches(const qorl::sim::core_config&) const override {
        return {};  // its own core only
    }
    uint64_t minimum_size(const core_config&) const override { return end_of_map; }

    std::vector<qorl::sim::paged_block> paged_blocks(const core_config& config) const override {
        return {{interface_count,
                 interface_select,
                 interface_flag,
                 {{0x34, 0x47}},
                 interfaces(config)}};
    }

    std::vector<field> fields(const core_config&) const override {
        return {mac_index, vlan_index, address, netmask, gateway, configured, checksum_error_count};
    }

    std::vector<qorl::sim::parameter> parameters(const core_config&) const override {
        return qorl::sim::parameters_of(resets);
    }

    void init(core_context& context) override {
        const uint32_t count = interfaces(context.config());
        const uint64_t macs = std::max<uint64_t>(sibling_entries(context, "mac_entries"), 1);
        const uint64_t vlans = std::max<uint64_t>(sibling_entries(context, "vlan_entries"), 1);
        qorl::sim::apply_resets(context, resets);
        for (uint32_t page = 0; page < count; ++page) {
            context.set_page(interface_block, page, mac_index, page % macs);
            context.set_page(interface_block, page, vlan_index, page % vlans);
            context.set_page(interface_block, page, address, 0);
            context.set_page(interface_block, page, netmask, 0);
            context.set_page(interface_block, page, gateway, 0);
            context.set_page(interface_block, page, configured, 0);
        }
    }

    std::vector<qorl::sim::control_request> requests(const core_config&) const override {
        return {qorl::sim::set_request(counters)};
    }
};

}  // namespace

QORL_SIM_MODEL(qorl::sim::hardware_id::ipv4_ull, ipv4_ull_model);
