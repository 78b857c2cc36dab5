// ARP sub-core of a ULL stack (505): server switch, client time-out and the
// ARP table behind its command interface. The table lives in the model's area.
//
// Parameters: "table_size" (positions, default 16), "arp_server_available"
// and "arp_client_available" (minor 1 and later: the parts the core has,
// default 1), reset values "arp_server" (1), "arp_client_timeout" (1000),
// "dynamic_lifetime" (300).
//
// Control requests: "arp-seed INDEX IP MAC [static|dynamic]" puts an entry at
// a position (duplicates allowed); "arp-dump" lists the used positions as
// "INDEX IP MAC static|dynamic" lines.
#include <string>

#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/arp_table.h"
#include "sim/models/fields.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;

constexpr qorl_hw_register_description server_enable{0x10, 0, 1};
constexpr qorl_hw_register_description client_timeout{0x28, 0, 12};
constexpr qorl_hw_register_description server_available{0x2c, 0, 1};
constexpr qorl_hw_register_description client_available{0x2c, 1, 1};
constexpr qorl::sim::arp_command_block command_block{
    .start = {0x50, 0, 1},
    .command = {0x51, 0, 2},
    .error = {0x52, 0, 1},
    .mac_parameter = {0x54, 0, 48},
    .index_parameter = {0x5a, 0, 16},
    .ipv4_parameter = {0x5c, 0, 32},
    .mac_result = {0x60, 0, 48},
    .ipv4_result = {0x68, 0, 32},
};
constexpr qorl_hw_register_description table_size{0x6c, 0, 16};
constexpr qorl_hw_register_description dynamic_lifetime{0x70, 0, 16};

constexpr qorl::sim::reset_value resets[] = {
    {server_enable, "arp_server", 1},
    {client_timeout, "arp_client_timeout", 1000},
    {dynamic_lifetime, "dynamic_lifetime", 300},
    {command_block.start, nullptr, 0},
    {command_block.error, nullptr, 0},
};
// Minor 1 and later: the parts the core has.
constexpr qorl::sim::reset_value minor_1_resets[] = {
    {server_available, "arp_server_available", 1},
    {client_available, "arp_client_available", 1},
};

class arp_ull_model : public qorl::sim::model {
  public:
    std::vector<qorl::sim::reach> reaches(const qorl::sim::core_config&) const override {
        return {};  // its own core only
    }
    uint64_t minimum_size(const core_config&) const override { return 0x74; }

    size_t area_size(const core_config& config) const override {
        return qorl::sim::arp_table_area_size(config);
    }

    std::vector<qorl_hw_register_description> fields(const core_config& config) const override {
        std::vector<qorl_hw_register_description> map = {
            server_enable,
            client_timeout,
            command_block.start,
            command_block.command,
            command_block.error,
            command_block.mac_parameter,
            command_block.index_parameter,
            command_block.ipv4_parameter,
            command_block.mac_result,
            command_block.ipv4_result,
            table_size,
            dynamic_lifetime,
        };
        if (config.minor >= 1) {
            map.push_back(server_available);
            map.push_back(client_available);
        }
        return map;
    }

    std::vector<qorl::sim::parameter> parameters(const core_config&) const override {
        auto declared = qorl::sim::parameters_of(resets);
        for (const auto& parameter : qorl::sim::parameters_of(minor_1_resets)) {
            declared.push_back(parameter);
        }
        declared.push_back({"table_size", 16});
        return declared;
    }

    // 1: the ARP table of arp_table.h in the area.
    uint32_t state_version() const override { return 1; }

    void init(core_context& context) override {
        const core_config& config = context.config();
        qorl::sim::clear_arp_table(context);
        context.set(table_size, qorl::sim::arp_table_positions(config));
        if (config.minor >= 1) {
            qorl::sim::apply_resets(context, minor_1_resets);
        }
        qorl::sim::apply_resets(context, resets);
    }

    void on_write(core_context& context, const qorl_hw_register_description& field,
                  uint64_t) override {
        if (qorl::sim::overlaps(field, command_block.start) &&
            context.get(command_block.start) == 1) {
            qorl::sim::run_arp_command(context, command_block);
        }
    }

    std::vector<qorl::sim::control_request> requests(const core_config&) const override {
        return qorl::sim::arp_table_requests();
    }
};

}  // namespace

QORL_SIM_MODEL(qorl::sim::hardware_id::arp_ull, arp_ull_model);
