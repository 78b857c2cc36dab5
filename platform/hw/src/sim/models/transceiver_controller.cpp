// Transceiver controller (539): one page a cage in the SFP window and in the
// QSFP window, holding the cage's lines. The lines that the card drives
// (transmit fault, loss of signal, the QSFP interrupt and unmanaged lines)
// are set by the description or by control requests; those the driver
// drives (transmit disable, rate select, low power, I2C disable, reset) keep
// what it wrote. A reset pulse (the active-low reset line back to 1 after 0)
// is counted. Lines persist with the card's state.
//
// Parameters: "sfp" and "qsfp" (cage counts, 0), "unmanaged" (text: QSFP
// cage indexes separated by ",", cages that offer none of the QSFP lines),
// "no_signal" (text: SFP cage indexes without signal).
//
// Control requests: "set sfp N tx_fault|loss_of_signal 0|1", "set qsfp N
// interrupt_n|unmanaged 0|1", "status" (one line a cage: "sfp N tx_disable
// B rate B tx_fault B loss_of_signal B", "qsfp N low_power B i2c_disable B
// reset_n B unmanaged B interrupt_n B resets R").
#include <algorithm>
#include <sstream>
#include <string>

#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/requests.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using field = qorl_hw_register_description;

constexpr uint16_t controller_id = qorl::sim::hardware_id::sfp_controller;

// ---- Cage counts and windows ----
constexpr field sfp_count{0x10, 0, 8};
constexpr field qsfp_count{0x11, 0, 8};
constexpr field sfp_select{0x14, 0, 8};
constexpr field sfp_flag{0x15, 0, 1};
constexpr field qsfp_select{0x20, 0, 8};
constexpr field qsfp_flag{0x21, 0, 1};

// ---- SFP page ----
constexpr field tx_disable{0x18, 0, 1};
constexpr field rate_select{0x19, 0, 1};
constexpr field tx_fault{0x1c, 0, 1};
constexpr field loss_of_signal{0x1d, 0, 1};

// ---- QSFP page ----
constexpr field low_power{0x24, 0, 1};
constexpr field i2c_disable{0x25, 0, 1};
constexpr field reset_n{0x26, 0, 1};
constexpr field unmanaged{0x28, 0, 1};
constexpr field interrupt_n{0x29, 0, 1};
constexpr uint64_t end_of_map = 0x2a;

constexpr size_t sfp_block = 0;
constexpr size_t qsfp_block = 1;
constexpr uint32_t max_cages = 256;

struct controller_state {
    uint32_t resets[max_cages];
};

struct named_line {
    const char* name;
    field where;
};
constexpr named_line sfp_lines[] = {
    {"tx_disable", tx_disable},
    {"rate", rate_select},
    {"tx_fault", tx_fault},
    {"loss_of_signal", loss_of_signal},
};
constexpr named_line qsfp_lines[] = {
    {"low_power", low_power}, {"i2c_disable", i2c_disable}, {"reset_n", reset_n},
    {"unmanaged", unmanaged}, {"interrupt_n", interrupt_n},
};

uint32_t count_of(const core_config& config, const char* name) {
    return static_cast<uint32_t>(std::min<uint64_t>(config.param(name, 0), 255));
}

// Indexes listed in a text parameter.
std::vector<uint32_t> listed(const core_config& config, const char* name) {
    std::vector<uint32_t> result;
    std::istringstream items(config.param_text(name, ""));
    std::string item;
    while (std::getline(items, item, ',')) {
        char* end = nullptr;
        const unsigned long index = std::strtoul(item.c_str(), &end, 0);
        if (end != item.c_str() && index < max_cages) {
            result.push_back(static_cast<uint32_t>(index));
        }
    }
    return result;
}

class transceiver_controller_model : public qorl::sim::model {
  public:
    uint64_t minimum_size(const core_config&) const override { return end_of_map; }
    size_t area_size(const core_config&) const override { return sizeof(controller_state); }
    std::vector<qorl::sim::reach> reaches(const core_config&) const override { return {}; }

    std::vector<qorl::sim::paged_block> paged_blocks(const core_config& config) const override {
        return {
            {sfp_count,
             sfp_select,
             sfp_flag,
             {{0x18, 0x1d}},
             std::max<uint32_t>(count_of(config, "sfp"), 1)},
            {qsfp_count,
             qsfp_select,
             qsfp_flag,
             {{0x24, 0x29}},
             std::max<uint32_t>(count_of(config, "qsfp"), 1)},
        };
    }

    std::vector<field> fields(const core_config&) const override {
        return {tx_disable,  rate_select, tx_fault,  loss_of_signal, low_power,
                i2c_disable, reset_n,     unmanaged, interrupt_n};
    }

    std::vector<qorl::sim::parameter> parameters(const core_config&) const override {
        return {{"sfp", 8},
                {"qsfp", 8},
                {"unmanaged", qorl::sim::text_parameter},
                {"no_signal", qorl::sim::text_parameter}};
    }

    void init(core_context& context) override {
        const core_config& config = context.config();
        const uint32_t sfps = count_of(config, "sfp");
        const uint32_t qsfps = count_of(config, "qsfp");
        context.set(sfp_count, sfps);
        context.set(qsfp_count, qsfps);
        const std::vector<uint32_t> dark = listed(config, "no_signal");
        const std::vector<uint32_t> bare = listed(config, "unmanaged");
        for (uint32_t cage = 0; cage < sfps; ++cage) {
            context.set_page(sfp_block, cage, tx_disable, 0);
            context.set_page(sfp_block, cage, rate_select, 0);
            context.set_page(sfp_block, cage, tx_fault, 0);
            context.set_page(sfp_block, cage, loss_of_signal,
                             std::find(dark.begin(), dark.end(), cage) != dark.end());
        }
        for (uint32_t cage = 0; cage < qsfps; ++cage) {
            context.set_page(qsfp_block, cage, low_power, 0);
            context.set_page(qsfp_block, cage, i2c_disable, 0);
            context.set_page(qsfp_block, cage, reset_n, 1);
            context.set_page(qsfp_block, cage, unmanaged,
                             std::find(bare.begin(), bare.end(), cage) != bare.end());
            context.set_page(qsfp_block, cage, interrupt_n, 1);
        }
        if (auto* state = context.area_as<controller_state>()) {
            *state = controller_state{};
        }
    }

    void on_write(core_context& context, const field& written, uint64_t value) override {
        if (qorl::sim::overlaps(written, sfp_flag)) {
            context.set(sfp_flag, 0);
        }
        if (qorl::sim::overlaps(written, qsfp_flag)) {
            context.set(qsfp_flag, 0);
        }
        // The reset line as it was before this write is not kept by the
        // engine: a pulse is a 1 written while the line is known to be held.
        if (qorl::sim::overlaps(written, reset_n)) {
            auto* state = context.area_as<controller_state>();
            const uint32_t cage = context.selected_page(qsfp_block);
            if (state != nullptr && cage < max_cages) {
                if (value == 0) {
                    state->resets[cage] |= 0x80000000u;  // held
                } else if ((state->resets[cage] & 0x80000000u) != 0) {
                    state->resets[cage] = (state->resets[cage] & 0x7fffffffu) + 1;
                }
            }
        }
    }

    std::vector<qorl::sim::control_request> requests(const core_config&) const override {
        using qorl::sim::argument;
        return {
            {"set",
             {argument::text("sfp|qsfp"), argument::number("CAGE"), argument::text("LINE"),
              argument::number("0|1", 1)},
             set_line,
             "sets a line the card drives (sfp: tx_fault, loss_of_signal; qsfp: interrupt_n, "
             "unmanaged)"},
            {"status", {}, status, "one line a cage: its lines, and the QSFP reset pulses counted"},
        };
    }

  private:
    static qorl::sim::request_reply set_line(core_context& context,
                                             const qorl::sim::request_words& words) {
        const std::string& window = words.text(0);
        const auto cage = static_cast<uint32_t>(words.natural(1));
        const std::string& line = words.text(2);
        const bool sfp = window == "sfp";
        if ((!sfp && window != "qsfp") ||
            cage >= count_of(context.config(), sfp ? "sfp" : "qsfp")) {
            return "error: no such cage\n";
        }
        const auto& lines =
            sfp ? std::span<const named_line>(sfp_lines) : std::span<const named_line>(qsfp_lines);
        for (const named_line& known : lines) {
            if (line == known.name) {
                context.set_page(sfp ? sfp_block : qsfp_block, cage, known.where, words.natural(3));
                return qorl::sim::ok_reply;
            }
        }
        return "error: no such line\n";
    }

    static qorl::sim::request_reply status(core_context& context, const qorl::sim::request_words&) {
        const core_config& config = context.config();
        const auto* state = context.area_as<controller_state>();
        std::string reply;
        for (uint32_t cage = 0; cage < count_of(config, "sfp"); ++cage) {
            reply += "sfp " + std::to_string(cage);
            for (const named_line& line : sfp_lines) {
                reply += std::string(" ") + line.name + " " +
                         std::to_string(context.get_page(sfp_block, cage, line.where));
            }
            reply += "\n";
        }
        for (uint32_t cage = 0; cage < count_of(config, "qsfp"); ++cage) {
            reply += "qsfp " + std::to_string(cage);
            for (const named_line& line : qsfp_lines) {
                reply += std::string(" ") + line.name + " " +
                         std::to_string(context.get_page(qsfp_block, cage, line.where));
            }
            const uint32_t resets = state == nullptr ? 0 : state->resets[cage] & 0x7fffffffu;
            reply += " resets " + std::to_string(resets) + "\n";
        }
        return reply;
    }
};

}  // namespace

QORL_SIM_MODEL(controller_id, transceiver_controller_model);
