// Raw Ethernet registers of the ULL stack cores (507 TCP, 524 UDP), the same
// addresses in both; the cores' other blocks are served by models of their
// own.
//
// Frames reach the raw interface by the control request "frames rx|tx COUNT
// [ERRORS]": while capture (0x4c) is on and that direction's interface is
// available, COUNT frames are counted, ERRORS of them (0) also as errors.
// Counters are 32 bits and wrap.
//
// Parameters (reset values): "raw_ethernet" (the stack has the interface, 1),
// "raw_mac_data_width" (64), "raw_data_width" (64), "raw_rx" and "raw_tx"
// (the receive and transmit interfaces are available, 1 each).
//
// Control requests: "frames rx|tx COUNT [ERRORS]"; "set NAME VALUE" for
// "raw_rx_packets", "raw_rx_errors", "raw_tx_packets", "raw_tx_errors".
#include <string>

#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/fields.h"
#include "sim/models/requests.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using field = qorl_hw_register_description;

constexpr field mac_data_width{0x28, 0, 8};
constexpr field data_width{0x2c, 0, 8};
constexpr field rx_available{0x30, 0, 1};
constexpr field rx_packets{0x34, 0, 32};
constexpr field rx_errors{0x38, 0, 32};
constexpr field tx_available{0x3c, 0, 1};
constexpr field tx_packets{0x40, 0, 32};
constexpr field tx_errors{0x44, 0, 32};
constexpr field present{0x48, 0, 1};
constexpr field capture{0x4c, 0, 1};

constexpr qorl::sim::named_field counters[] = {
    {"raw_rx_packets", rx_packets},
    {"raw_rx_errors", rx_errors},
    {"raw_tx_packets", tx_packets},
    {"raw_tx_errors", tx_errors},
};

constexpr qorl::sim::reset_value resets[] = {
    {present, "raw_ethernet", 1},       {mac_data_width, "raw_mac_data_width", 64},
    {data_width, "raw_data_width", 64}, {rx_available, "raw_rx", 1},
    {tx_available, "raw_tx", 1},        {capture, nullptr, 0},
};

void add(core_context& context, const field& counter, uint64_t amount) {
    context.set(counter, static_cast<uint32_t>(context.get(counter) + amount));
}

class raw_ethernet_ull_model : public qorl::sim::model {
  public:
    // Keeps to its own core.
    std::vector<qorl::sim::reach> reaches(const core_config&) const override { return {}; }

    uint64_t minimum_size(const core_config&) const override { return 0x50; }

    std::vector<field> fields(const core_config&) const override {
        std::vector<field> map;
        qorl::sim::add_fields(map, resets);
        qorl::sim::add_fields(map, counters);
        return map;
    }

    std::vector<qorl::sim::parameter> parameters(const core_config&) const override {
        return qorl::sim::parameters_of(resets);
    }

    void init(core_context& context) override {
        qorl::sim::apply_resets(context, resets);
        qorl::sim::clear_fields(context, counters);
    }

    std::vector<qorl::sim::control_request> requests(const core_config&) const override {
        using qorl::sim::argument;
        return {
            {"frames",
             {argument::text("rx|tx"),
              argument::number("COUNT"),
              {"ERRORS", qorl::sim::argument_kind::natural, true}},
             frames,
             "COUNT frames reach the raw interface, ERRORS of them bad",
             "error: frames rx|tx COUNT [ERRORS]\n"},
            qorl::sim::set_request(counters),
        };
    }

  private:
    static qorl::sim::request_reply frames(core_context& context,
                                           const qorl::sim::request_words& words) {
        const std::string& direction = words.text(0);
        const uint64_t count = words.natural(1);
        const uint64_t errors = words.natural(2);
        if (direction != "rx" && direction != "tx") {
            return words.refusal;
        }
        if (errors > count) {
            return "error: more errors than frames\n";
        }
        const bool rx = direction == "rx";
        if (context.get(capture) != 0 && context.get(rx ? rx_available : tx_available) != 0) {
            add(context, rx ? rx_packets : tx_packets, count);
            add(context, rx ? rx_errors : tx_errors, errors);
        }
        return qorl::sim::ok_reply;
    }
};

}  // namespace

QORL_SIM_MODEL(qorl::sim::hardware_id::tcp_ull, raw_ethernet_ull_model);
QORL_SIM_MODEL(qorl::sim::hardware_id::udp_ull, raw_ethernet_ull_model);
