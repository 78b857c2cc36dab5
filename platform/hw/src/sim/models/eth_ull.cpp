// Ethernet sub-core of a ULL stack (502): MTU, the paged MAC and VLAN tables
// that the stack's interfaces share (each entry with an up bit) and the
// Ethernet counters. Flow control (minor 1 and later) is a model of its own.
//
// Parameters (reset values): "mtu" (default 1500), "mac_entries" and
// "vlan_entries" (table sizes, default 4). Every entry starts at zero and
// down. Counters are plain storage: poke them, or send the control request
// "set NAME VALUE" with NAME one of etherrx_packet_count,
// etherrx_crc_error_count, ethertx_packet_count, ethertx_error_count.
#include <string>

#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/fields.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using field = qorl_hw_register_description;

constexpr field mtu{0x10, 0, 16};
constexpr field mac_count{0x14, 0, 16};
constexpr field vlan_count{0x18, 0, 16};
constexpr field mac_select{0x1c, 0, 16};
constexpr field mac_flag{0x1e, 0, 1};
constexpr field mac_address{0x20, 0, 48};
constexpr field mac_up{0x28, 0, 1};
constexpr field vlan_select{0x3c, 0, 16};
constexpr field vlan_flag{0x3e, 0, 1};
constexpr field vlan_word{0x40, 0, 16};  // id, DEI and PCP together
constexpr field vlan_id{0x40, 0, 12};
constexpr field vlan_dei{0x41, 4, 1};
constexpr field vlan_pcp{0x41, 5, 3};
constexpr field vlan_up{0x44, 0, 1};

constexpr qorl::sim::named_field counters[] = {
    {"etherrx_packet_count", {0x50, 0, 32}},
    {"etherrx_crc_error_count", {0x54, 0, 32}},
    {"ethertx_packet_count", {0x64, 0, 32}},
    {"ethertx_error_count", {0x68, 0, 32}},
};

constexpr qorl::sim::reset_value resets[] = {
    {mtu, "mtu", 1500},       {mac_count, "mac_entries", 4}, {vlan_count, "vlan_entries", 4},
    {mac_select, nullptr, 0}, {vlan_select, nullptr, 0},
};

constexpr uint64_t end_of_map = 0x6c;
constexpr size_t mac_block = 0;
constexpr size_t vlan_block = 1;

uint32_t entries(const core_config& config, std::string_view name) {
    return qorl::sim::capped_param(config, name, 4, 0xffff);
}

class eth_ull_model : public qorl::sim::model {
  public:
    std::vector<qorl::sim::reach> reaches(const qorl::sim::core_config&) const override {
        return {};  // its own core only
    }
    uint64_t minimum_size(const core_config&) const override { return end_of_map; }

    std::vector<qorl::sim::paged_block> paged_blocks(const core_config& config) const override {
        return {
            {mac_count, mac_select, mac_flag, {{0x20, 0x2b}}, entries(config, "mac_entries")},
            {vlan_count, vlan_select, vlan_flag, {{0x40, 0x47}}, entries(config, "vlan_entries")},
        };
    }

    std::vector<field> fields(const core_config&) const override {
        std::vector<field> map = {mtu, mac_address, mac_up, vlan_id, vlan_dei, vlan_pcp, vlan_up};
        for (const auto& entry : counters) {
            map.push_back(entry.field);
        }
        return map;
    }

    std::vector<qorl::sim::parameter> parameters(const core_config&) const override {
        return qorl::sim::parameters_of(resets);
    }

    void init(core_context& context) override {
        const core_config& c = context.config();
        const uint32_t macs = entries(c, "mac_entries");
        const uint32_t vlans = entries(c, "vlan_entries");
        qorl::sim::apply_resets(context, resets);
        for (uint32_t page = 0; page < macs; ++page) {
            context.set_page(mac_block, page, mac_address, 0);
            context.set_page(mac_block, page, mac_up, 0);
        }
        for (uint32_t page = 0; page < vlans; ++page) {
            context.set_page(vlan_block, page, vlan_word, 0);
            context.set_page(vlan_block, page, vlan_up, 0);
        }
        for (const auto& entry : counters) {
            context.set(entry.field, 0);
        }
    }

    std::vector<qorl::sim::control_request> requests(const core_config&) const override {
        return {qorl::sim::set_request(counters)};
    }
};

}  // namespace

QORL_SIM_MODEL(qorl::sim::hardware_id::ethernet_ull, eth_ull_model);
