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
// Control requests: "devices" (one line a device: "N BUS:ADDRESS KIND writes
// W", W the data bytes written to it, register bytes not counted; a clock adds
// " pages P", its page-register writes), "dump N OFFSET COUNT" (bytes of
// device N in hexadecimal: a module's lower page at 0, page P at 128 + P x 128; an SFP's A2h at
// 256; a clock register at PAGE x 256 + REGISTER), "poke N OFFSET HEX", "arbitration-lost [COUNT]"
// (the next COUNT read frames, -1 for ever), "late MS [COUNT]" (the answers of the next COUNT read
// frames come MS milliseconds late), "long-answer BYTES [COUNT]" (the next COUNT answers carry
// BYTES more bytes than the frame asked for, status and data in turn), "clear", "status" ("frames
// N\nanswers N\nlast HEX\n"), "set status VALUE".
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sim/control_words.h"
#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/fields.h"
#include "sim/models/i2c/bridge.h"
#include "sim/models/i2c/device.h"
#include "sim/models/mm_stream.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using namespace qorl::sim::i2c;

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
        if (state->formatted != formatted_magic) {
            *state = bridge_state{};
            for (size_t i = 0; i < specs.size(); ++i) {
                make_fresh(state->devices[i], specs[i]);
            }
            state->formatted = formatted_magic;
        }
        state->arbitration_lost = 0;
        state->late_count = 0;
        state->long_count = 0;
    }

    std::optional<std::string> control(core_context& context, std::string_view request) override {
        auto* state = context.area_as<bridge_state>();
        if (state == nullptr) {
            return std::nullopt;
        }
        const qorl::sim::named_field settable[] = {{"status", status_pins}};
        if (auto reply = qorl::sim::set_named_field(context, request, settable)) {
            return reply;
        }
        const std::vector<device_spec> specs = devices_of(context.config());
        std::istringstream words{std::string(request)};
        std::string verb;
        words >> verb;
        if (verb == "devices") {
            if (auto extra = qorl::sim::surplus_words(words)) {
                return *extra;
            }
            std::string reply;
            char line[96];
            for (size_t i = 0; i < specs.size(); ++i) {
                const device_spec& spec = specs[i];
                if (spec.mux != 0) {
                    std::snprintf(line, sizeof line, "%zu %u:0x%02x.%u:0x%02x %s writes %u\n", i,
                                  spec.bus, spec.mux, spec.channel, spec.address, spec.kind->name,
                                  state->devices[i].writes);
                } else if (spec.kind->counts_pages) {
                    std::snprintf(line, sizeof line, "%zu %u:0x%02x %s writes %u pages %u\n", i,
                                  spec.bus, spec.address, spec.kind->name, state->devices[i].writes,
                                  state->devices[i].page_writes);
                } else {
                    std::snprintf(line, sizeof line, "%zu %u:0x%02x %s writes %u\n", i, spec.bus,
                                  spec.address, spec.kind->name, state->devices[i].writes);
                }
                reply += line;
            }
            return reply;
        }
        if (verb == "dump" || verb == "poke") {
            size_t index = 0;
            std::string offset_text, rest;
            if (!(words >> index >> offset_text >> rest) || index >= specs.size()) {
                return "error: expected " + verb + " DEVICE OFFSET " +
                       (verb == "dump" ? "COUNT" : "HEX") + "\n";
            }
            if (auto extra = qorl::sim::surplus_words(words)) {
                return *extra;
            }
            unsigned long offset = 0;
            if (!number(offset_text, memory_bytes, offset)) {
                return "error: bad offset\n";
            }
            uint8_t* memory = state->devices[index].memory;
            if (verb == "dump") {
                unsigned long count = 0;
                if (!number(rest, memory_bytes - offset, count)) {
                    return "error: bad count\n";
                }
                std::string reply;
                char digits[3];
                for (unsigned long i = 0; i < count; ++i) {
                    std::snprintf(digits, sizeof digits, "%02x", memory[offset + i]);
                    reply += digits;
                }
                return reply + "\n";
            }
            std::vector<uint8_t> bytes;
            if (!qorl::sim::parse_hex(rest, bytes) || bytes.size() > memory_bytes - offset) {
                return "error: bad bytes\n";
            }
            std::memcpy(memory + offset, bytes.data(), bytes.size());
            return "ok\n";
        }
        if (verb == "arbitration-lost") {
            long count = 1;
            words >> count;
            if (auto extra = qorl::sim::surplus_words(words)) {
                return *extra;
            }
            state->arbitration_lost = static_cast<int32_t>(count);
            return "ok\n";
        }
        if (verb == "late") {
            unsigned long ms = 0;
            long count = 1;
            if (!(words >> ms)) {
                return "error: expected late MS [COUNT]\n";
            }
            words >> count;
            if (auto extra = qorl::sim::surplus_words(words)) {
                return *extra;
            }
            state->late_ms = static_cast<uint32_t>(std::min<unsigned long>(ms, 3600000));
            state->late_count = static_cast<int32_t>(count);
            return "ok\n";
        }
        if (verb == "long-answer") {
            unsigned long bytes = 0;
            long count = 1;
            if (!(words >> bytes) || bytes > 128) {
                return "error: expected long-answer BYTES [COUNT]\n";
            }
            words >> count;
            if (auto extra = qorl::sim::surplus_words(words)) {
                return *extra;
            }
            state->long_bytes = static_cast<uint32_t>(bytes);
            state->long_count = static_cast<int32_t>(count);
            return "ok\n";
        }
        if (verb == "clear") {
            if (auto extra = qorl::sim::surplus_words(words)) {
                return *extra;
            }
            state->arbitration_lost = 0;
            state->late_count = 0;
            state->long_count = 0;
            return "ok\n";
        }
        if (verb == "status") {
            if (auto extra = qorl::sim::surplus_words(words)) {
                return *extra;
            }
            std::string reply = "frames " + std::to_string(state->frames) + "\nanswers " +
                                std::to_string(state->answers) + "\nlast ";
            char digits[3];
            for (uint32_t i = 0; i < state->last_size; ++i) {
                std::snprintf(digits, sizeof digits, "%02x", state->last[i]);
                reply += digits;
            }
            return reply + "\n";
        }
        return std::nullopt;
    }
};

}  // namespace

QORL_SIM_MODEL(bridge_id, i2c_bridge_model);
