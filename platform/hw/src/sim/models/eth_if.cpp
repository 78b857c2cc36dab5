// Ethernet interface descriptor core (178): read-only facts of one interface
// of the firmware and four texts, each served through an index/data pair.
//
// Parameters (reset values): "rates" (mask, bit 0 10M ... bit 6 100G;
// default 0x18: 10G and 25G), "i2c" (an I2C bus serves the transceiver, 1),
// "i2c_controller" (its identifier, 0), "clock_frequency" (kHz, 322266),
// "data_width" (64), "netif" (the network interface fed, 0),
// "netif_enabled" (1), "physical_id" (0); texts "physical_name" (default the
// core's id), "usage_name", "i2c_configuration", "raw_configuration"
// (empty). No control requests.
#include <string>

#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/fields.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using field = qorl_hw_register_description;

struct text_pair {
    field index;
    field data;
    const char* parameter;
};
constexpr text_pair texts[] = {
    {{0x10, 0, 16}, {0x12, 0, 16}, "physical_name"},
    {{0x14, 0, 16}, {0x16, 0, 16}, "usage_name"},
    {{0x1d, 0, 8}, {0x1e, 0, 16}, "i2c_configuration"},
    {{0x20, 0, 16}, {0x22, 0, 16}, "raw_configuration"},
};

constexpr field rates{0x18, 0, 7};
constexpr field rate_flags[] = {{0x18, 0, 1}, {0x18, 1, 1}, {0x18, 2, 1}, {0x18, 3, 1},
                                {0x18, 4, 1}, {0x18, 5, 1}, {0x18, 6, 1}};
constexpr field i2c_support{0x1c, 0, 1};
constexpr field i2c_controller{0x1c, 1, 7};
constexpr field clock_frequency{0x24, 0, 32};
constexpr field data_width{0x28, 0, 32};
constexpr field netif_id{0x2c, 0, 8};
constexpr field netif_enabled{0x2d, 0, 1};
constexpr field physical_id{0x30, 0, 32};

constexpr qorl::sim::reset_value resets[] = {
    {rates, "rates", 0x18},
    {i2c_support, "i2c", 1},
    {i2c_controller, "i2c_controller", 0},
    {clock_frequency, "clock_frequency", 322266},
    {data_width, "data_width", 64},
    {netif_id, "netif", 0},
    {netif_enabled, "netif_enabled", 1},
    {physical_id, "physical_id", 0},
};

constexpr uint64_t end_of_map = 0x34;

std::string text_of(const core_config& config, const text_pair& text) {
    const bool named = std::string_view(text.parameter) == "physical_name";
    return config.param_text(text.parameter, named ? config.id : "");
}

class eth_if_model : public qorl::sim::model {
  public:
    // Keeps to its own core.
    std::vector<qorl::sim::reach> reaches(const core_config&) const override { return {}; }

    uint64_t minimum_size(const core_config&) const override { return end_of_map; }

    std::vector<field> fields(const core_config&) const override {
        std::vector<field> map(std::begin(rate_flags), std::end(rate_flags));
        for (const auto& row : resets) {
            if (row.field.address != rates.address) {
                map.push_back(row.field);
            }
        }
        for (const text_pair& text : texts) {
            map.push_back(text.index);
            map.push_back(text.data);
        }
        return map;
    }

    std::vector<qorl::sim::parameter> parameters(const core_config&) const override {
        auto declared = qorl::sim::parameters_of(resets);
        for (const text_pair& text : texts) {
            declared.push_back({text.parameter, qorl::sim::text_parameter});
        }
        return declared;
    }

    void init(core_context& context) override {
        qorl::sim::apply_resets(context, resets);
        for (const text_pair& text : texts) {
            context.set(text.index, 0);
            qorl::sim::show_text_chunk(context, text.index, text.data,
                                       text_of(context.config(), text));
        }
    }

    void on_write(core_context& context, const field& written, uint64_t) override {
        for (const text_pair& text : texts) {
            if (qorl::sim::overlaps(written, text.index)) {
                qorl::sim::show_text_chunk(context, text.index, text.data,
                                           text_of(context.config(), text));
            }
        }
    }
};

}  // namespace

QORL_SIM_MODEL(qorl::sim::hardware_id::eth_if, eth_if_model);
