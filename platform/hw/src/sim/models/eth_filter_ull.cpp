// Ethernet filter sub-core of a ULL stack (514): filtering and unicast
// promiscuous switches, counters, the width of the filtered data and, from
// minor version 1 on, one page a UDP session with its copy flag.
//
// Parameters (reset values): "filtering" and "unicast_promiscuous" (0),
// "data_width" (64), "udp_sessions" (minor 1 and later: pages, default 4).
// The counters are plain storage: poke them, or send "set NAME VALUE" with
// NAME one of packet_fifo_out_count, packet_filter_drop_count,
// packet_filter_out_count.
#include <string>

#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/fields.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using field = qorl_hw_register_description;

constexpr field filtering{0x10, 0, 1};
constexpr field unicast_promiscuous{0x14, 0, 1};
constexpr field data_width{0x24, 0, 8};
constexpr field session_count{0x2c, 0, 16};
constexpr field session_select{0x30, 0, 16};
constexpr field session_flag{0x32, 0, 1};
constexpr field session_copy{0x34, 0, 1};

constexpr qorl::sim::named_field counters[] = {
    {"packet_fifo_out_count", {0x18, 0, 32}},
    {"packet_filter_drop_count", {0x1c, 0, 32}},
    {"packet_filter_out_count", {0x20, 0, 32}},
};

constexpr qorl::sim::reset_value resets[] = {
    {filtering, "filtering", 0},
    {unicast_promiscuous, "unicast_promiscuous", 0},
    {data_width, "data_width", 64},
};
// Minor 1 and later: the UDP session pages.
constexpr qorl::sim::reset_value minor_1_resets[] = {
    {session_count, "udp_sessions", 4},
    {session_select, nullptr, 0},
};

constexpr uint64_t end_of_map = 0x38;
constexpr size_t session_block = 0;

uint32_t sessions(const core_config& config) {
    if (config.minor < 1) {
        return 0;
    }
    return qorl::sim::capped_param(config, "udp_sessions", 4, 0xffff);
}

class eth_filter_ull_model : public qorl::sim::model {
  public:
    std::vector<qorl::sim::reach> reaches(const qorl::sim::core_config&) const override {
        return {};  // its own core only
    }
    uint64_t minimum_size(const core_config&) const override { return end_of_map; }

    std::vector<qorl::sim::paged_block> paged_blocks(const core_config& config) const override {
        if (config.minor < 1) {
            return {};
        }
        return {{session_count, session_select, session_flag, {{0x34, 0x37}}, sessions(config)}};
    }

    std::vector<field> fields(const core_config& config) const override {
        std::vector<field> map = {filtering, unicast_promiscuous, data_width};
        for (const auto& entry : counters) {
            map.push_back(entry.field);
        }
        if (config.minor >= 1) {
            map.push_back(session_copy);
        }
        return map;
    }

    std::vector<qorl::sim::parameter> parameters(const core_config&) const override {
        auto declared = qorl::sim::parameters_of(resets);
        for (const auto& parameter : qorl::sim::parameters_of(minor_1_resets)) {
            declared.push_back(parameter);
        }
        return declared;
    }

    void init(core_context& context) override {
        const core_config& c = context.config();
        qorl::sim::apply_resets(context, resets);
        for (const auto& entry : counters) {
            context.set(entry.field, 0);
        }
        if (c.minor >= 1) {
            const uint32_t count = sessions(c);
            qorl::sim::apply_resets(context, minor_1_resets);
            for (uint32_t page = 0; page < count; ++page) {
                context.set_page(session_block, page, session_copy, 0);
            }
        }
    }

    std::vector<qorl::sim::control_request> requests(const core_config&) const override {
        return {qorl::sim::set_request(counters)};
    }
};

}  // namespace

QORL_SIM_MODEL(qorl::sim::hardware_id::ethernet_filter_ull, eth_filter_ull_model);
