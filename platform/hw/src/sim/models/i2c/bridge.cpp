// I2C bridge (540) with its controller (128, controller.cpp) and stream
// bridges: the bridge selects the bus and the control pins, holds the
// devices (device.h) and answers the control requests.
//
// Device contents persist with the card's state.
//
// Parameters: "buses" (1), "control_pins" (8), "status_pins" (8), "status"
// (the status pin values, 0), "devices" (text, none), "enable_pin" (0; 1: the
// devices answer only while control pin 0 is 1, as behind the U200's buffer).
//
// Control requests: devices, dump, poke, arbitration-lost, late,
// long-answer, clear, status and set (requests() below; qorl-sim control CORE
// help lists them).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/fields.h"
#include "sim/models/i2c/bridge.h"
#include "sim/models/i2c/device.h"
#include "sim/models/mm_stream.h"
#include "sim/models/requests.h"

namespace {

using namespace qorl::sim;
using namespace qorl::sim::i2c;

// run_frame in controller.cpp compares its parent core with this same id and drops the frame when
// they differ.
constexpr uint16_t bridge_id = qorl::sim::hardware_id::i2c_bridge;

constexpr qorl::sim::reset_value resets[] = {
    {bus_count, "buses", 1},
    {control_pin_count, "control_pins", 8},
    {status_pin_count, "status_pins", 8},
    {status_pins, "status", 0},
    {bus_select, nullptr, 0},
    {control_pins, nullptr, 0},
};

class i2c_bridge_model : public qorl::sim::model {
  public:
    uint64_t minimum_size(const core_config&) const override { return end_of_map; }
    // The area is one raw bridge_state. run_frame reaches the same area through the controller's
    // parent, so both files depend on this layout.
    size_t area_size(const core_config&) const override { return sizeof(bridge_state); }
    // Frames reach it through the to-stream bridge below, whose reach holds it.
    std::vector<qorl::sim::reach> reaches(const core_config&) const override { return {}; }
    uint32_t state_version() const override { return 2; }
    std::vector<field> fields(const core_config&) const override {
        return {bus_count,  control_pin_count, status_pin_count,
                bus_select, control_pins,      status_pins};
    }
    std::vector<qorl::sim::parameter> parameters(const core_config&) const override {
        auto result = qorl::sim::parameters_of(resets);
        // These two have no register behind them: devices_of and run_frame read them straight from
        // the configuration, so they stay out of resets.
        result.push_back({"devices", qorl::sim::text_parameter});
        result.push_back({"enable_pin", 1});
        return result;
    }

    void init(core_context& context) override {
        qorl::sim::apply_resets(context, resets);
        auto* state = context.area_as<bridge_state>();
        if (state == nullptr) {
            return;
        }
        // The devices are not the FPGA's: an accelerator reset keeps what
        // they hold; only a new card fills them afresh.
        const std::vector<device_spec> specs = devices_of(context.config(), true);
        // The magic tells an area that already holds devices from a new one. Any other value wipes
        // the whole area, the frame and answer counters included, and fills each device again.
        if (state->formatted != formatted_magic) {
            *state = bridge_state{};
            // Slot i belongs to entry i of the parsed text. find_device and the requests use the
            // same index, so kept contents follow an entry's position, not its address.
            for (size_t i = 0; i < specs.size(); ++i) {
                make_fresh(state->devices[i], specs[i]);
            }
            // Has to come after the wipe above, which sets this field to 0; without it the next
            // reset would lose what the devices hold.
            state->formatted = formatted_magic;
        }
        // Faults asked for end with every reset. late_ms and long_bytes may keep old values, as
        // run_frame looks at them only while their count is not 0.
        state->arbitration_lost = 0;
        state->late_count = 0;
        state->long_count = 0;
    }

    std::vector<control_request> requests(const core_config&) const override {
        const qorl::sim::named_field settable[] = {{"status", status_pins}};
        return {
            {"devices",
             {},
             on_area<bridge_state>(devices),
             "one line a device: N BUS:ADDRESS KIND writes W (a clock adds pages P)"},
            {"dump",
             {argument::number("DEVICE"), argument::text("OFFSET"), argument::text("COUNT")},
             on_memory(dump),
             "COUNT bytes of device N from OFFSET in hexadecimal (a module's page P at 128 + P x "
             "128, an SFP's A2h at 256, a clock register at PAGE x 256 + REGISTER)"},
            {"poke",
             {argument::number("DEVICE"), argument::text("OFFSET"), argument::text("HEX")},
             on_memory(poke),
             "writes bytes into device N from OFFSET"},
            count_request(&bridge_state::arbitration_lost, "arbitration-lost",
                          "the next COUNT read frames lose arbitration"),
            {"late",
             {argument::number("MS"), argument::count()},
             on_area<bridge_state>(
                 [](core_context&, bridge_state& state, const request_words& words) {
                     // Capped at one hour: 5000000 becomes 3600000. run_frame turns it into
                     // microseconds in 64 bits, so 250 delays an answer by 250000.
                     state.late_ms =
                         static_cast<uint32_t>(std::min<unsigned long>(words.natural(0), 3600000));
                     // A positive count drops by one with each answer that run_frame builds, a
                     // negative one never runs out and lasts until clear or a reset, and 0 is off.
                     // The other two fault counts work the same way.
                     state.late_count = static_cast<int32_t>(words.integer(1));
                     return ok_reply;
                 }),
             "the answers of the next COUNT read frames come MS milliseconds late"},
            {"long-answer",
             {argument::number("BYTES", 128), argument::count()},
             on_area<bridge_state>(
                 [](core_context&, bridge_state& state, const request_words& words) {
                     // The extra bytes start with a status byte: 3 appends 0x41, 0xee, 0x41 to the
                     // answer.
                     state.long_bytes = static_cast<uint32_t>(words.natural(0));
                     state.long_count = static_cast<int32_t>(words.integer(1));
                     return ok_reply;
                 }),
             "the next COUNT answers carry BYTES more bytes than asked, status and data in turn"},
            {"clear",
             {},
             on_area<bridge_state>([](core_context&, bridge_state& state, const request_words&) {
                 state.arbitration_lost = 0;
                 state.late_count = 0;
                 state.long_count = 0;
                 return ok_reply;
             }),
             "ends arbitration-lost, late and long-answer"},
            {"status",
             {},
             on_area<bridge_state>([](core_context&, bridge_state& state, const request_words&) {
                 // frames counts every frame run on the bridge, also writes and reads that nobody
                 // answers; answers counts only packets that were queued. last holds at most the
                 // first 128 bytes of a frame.
                 return status_text({{"frames", state.frames},
                                     {"answers", state.answers},
                                     {"last", hex_text(state.last, state.last_size)}});
             }),
             "frames run, answers queued, the last frame in hexadecimal"},
            set_request(settable),
        };
    }

  private:
    static request_reply devices(core_context& context, bridge_state& state, const request_words&) {
        // Parsed without reporting, as init has already reported malformed entries.
        const std::vector<device_spec> specs = devices_of(context.config());
        std::string reply;
        char line[96];
        for (size_t i = 0; i < specs.size(); ++i) {
            const device_spec& spec = specs[i];
            // A mux of 0 means the device sits on the bus itself. An EEPROM at 0x50 behind channel
            // 2 of the multiplexer at 0x70 shows as 0:0x70.2:0x50.
            if (spec.mux != 0) {
                std::snprintf(line, sizeof line, "%zu %u:0x%02x.%u:0x%02x %s writes %u\n", i,
                              spec.bus, spec.mux, spec.channel, spec.address, spec.kind->name,
                              state.devices[i].writes);
            } else if (spec.kind->counts_pages) {
                // A byte written to the page register counts in both numbers: register_of_write
                // adds to writes before select adds to page_writes. A frame that only sets the
                // page therefore adds 1 to each.
                std::snprintf(line, sizeof line, "%zu %u:0x%02x %s writes %u pages %u\n", i,
                              spec.bus, spec.address, spec.kind->name, state.devices[i].writes,
                              state.devices[i].page_writes);
            } else {
                std::snprintf(line, sizeof line, "%zu %u:0x%02x %s writes %u\n", i, spec.bus,
                              spec.address, spec.kind->name, state.devices[i].writes);
            }
            reply += line;
        }
        return reply;
    }

    // An action on the bytes of device DEVICE from OFFSET: act(bytes, room,
    // the request's last word).
    template <typename Act>
    static qorl::sim::request_action on_memory(Act act) {
        return on_area<bridge_state>([act](core_context& context, bridge_state& state,
                                           const request_words& words) -> request_reply {
            unsigned long offset = 0;
            // The area always has max_devices slots, but only those with an entry in the text can
            // be named.
            if (words.natural(0) >= devices_of(context.config()).size()) {
                return words.refusal;
            }
            // The limit of 4224 bytes keeps the subtraction for room below from wrapping: offset
            // 128 leaves 4096.
            if (!number(words.text(1), memory_bytes, offset)) {
                return "error: bad offset\n";
            }
            // The offset goes straight into memory, past the device's page, pointer and write
            // count. Page 2 of a module starts at 128 + 2 x 128 = 384, and register 5 on page 3 of
            // a clock is at 773.
            return act(state.devices[words.natural(0)].memory + offset, memory_bytes - offset,
                       words.text(2));
        });
    }

    static request_reply dump(uint8_t* bytes, size_t room, const std::string& count_text) {
        unsigned long count = 0;
        if (!number(count_text, room, count)) {
            return "error: bad count\n";
        }
        return hex_text(bytes, count) + "\n";
    }

    static request_reply poke(uint8_t* bytes, size_t room, const std::string& hex) {
        std::vector<uint8_t> given;
        // Both checks come before the copy, so a refused request leaves the device unchanged.
        if (!qorl::sim::parse_hex(hex, given) || given.size() > room) {
            return "error: bad bytes\n";
        }
        std::memcpy(bytes, given.data(), given.size());
        return ok_reply;
    }
};

}  // namespace

QORL_SIM_MODEL(bridge_id, i2c_bridge_model);
