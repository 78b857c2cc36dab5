// I2C bridge (540) with its controller (128) and stream bridges: the
// controller runs each command frame that the to-stream bridge beside it
// takes on the bus the bridge selects, and queues a read's answer on the
// from-stream bridge beside it, two bytes a received byte: status (busy and
// interrupt flags on every byte, the acknowledge flag on the last), data.
//
// Devices are described in the bridge's "devices" text: entries separated by
// ";", each "BUS:ADDRESS KIND [NAME=VALUE...]", or "BUS:MUX.CHANNEL:ADDRESS
// KIND ..." for a device behind the multiplexer at MUX that answers while the
// multiplexer's selection byte has bit CHANNEL set. Kinds:
//   mux      a multiplexer: a written byte is its selection, read back as is
//   eeprom   256 bytes; "text=" (ASCII, "_" for a space) or "hex=" at byte 0
//   clock    a clock chip of 16 pages of 256 registers, the page register at
//            1 on every page; it counts the writes it takes
//   sfp      an SFP module: A0h at ADDRESS and A2h at ADDRESS + 1; "vendor=",
//            "pn=", "diag=0" (externally calibrated: no diagnostics)
//   qsfp     a QSFP module (identifier "id=", 0x11; 0x18 for a QSFP-DD):
//            the lower page, and upper pages 0 to 31 selected by byte 127;
//            "vendor=", "pn="
//   empty    an empty cage: every byte reads 0xff without the acknowledge
// Register accesses (first data byte after a write start: the register;
// then bytes at it, one after the other) keep to the usual I2C memory form.
// An address where no device answers gives no answer at all: the read waits
// for ever. Device contents persist with the card's state.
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
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/control_words.h"
#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/fields.h"
#include "sim/models/mm_stream.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using field = qorl_hw_register_description;

constexpr uint16_t bridge_id = qorl::sim::hardware_id::i2c_bridge;
constexpr uint16_t controller_id = qorl::sim::hardware_id::i2c_controller;
constexpr uint16_t from_st_id = qorl::sim::hardware_id::mm_from_st;

// ---- Bridge registers ----
constexpr field bus_count{0x10, 0, 8};
constexpr field control_pin_count{0x11, 0, 8};
constexpr field status_pin_count{0x12, 0, 8};
constexpr field bus_select{0x14, 0, 8};
constexpr field control_pins{0x18, 0, 32};
constexpr field status_pins{0x1c, 0, 32};
constexpr uint64_t end_of_map = 0x20;

constexpr qorl::sim::reset_value resets[] = {
    {bus_count, "buses", 1},
    {control_pin_count, "control_pins", 8},
    {status_pin_count, "status_pins", 8},
    {status_pins, "status", 0},
    {bus_select, nullptr, 0},
    {control_pins, nullptr, 0},
};

// ---- Command frame and answer ----
constexpr uint8_t command_start = 0x80;
constexpr uint8_t command_stop = 0x40;
constexpr uint8_t command_receive = 0x20;
constexpr uint8_t command_send = 0x10;
constexpr uint8_t command_nack = 0x08;
constexpr uint8_t status_ack = 0x80;
constexpr uint8_t status_busy = 0x40;
constexpr uint8_t status_arbitration_lost = 0x20;
constexpr uint8_t status_irq = 0x01;

enum class kind : uint8_t { mux, eeprom, clock, sfp, qsfp, empty };

struct device_spec {
    kind what;
    uint8_t bus;
    uint8_t address;
    uint8_t mux;  // 0: on the bus itself
    uint8_t channel;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;  // the entry as written
};

constexpr size_t max_devices = 32;
constexpr size_t memory_bytes = 128 + 32 * 128;  // the largest: a module's pages

struct device_state {
    uint32_t writes;
    uint32_t page_writes;  // clock: writes to its page register
    uint8_t pointer;
    uint8_t page;  // module: byte 127; clock: its page register
    uint8_t selection;
    uint8_t fresh;  // the next written byte is the register
    uint8_t memory[memory_bytes];
};

constexpr uint32_t formatted_magic = 0x49324342;  // "I2CB"

struct bridge_state {
    uint32_t formatted;
    uint32_t frames;
    uint32_t answers;
    int32_t arbitration_lost;
    int32_t late_count;
    uint32_t late_ms;
    int32_t long_count;
    uint32_t long_bytes;
    uint32_t last_size;
    uint8_t last[128];
    device_state devices[max_devices];
};

bool number(const std::string& text, unsigned long most, unsigned long& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 0);
    return *end == '\0' && value <= most;
}

bool parse_kind(const std::string& word, kind& what) {
    static const std::pair<const char*, kind> names[] = {
        {"mux", kind::mux}, {"eeprom", kind::eeprom}, {"clock", kind::clock},
        {"sfp", kind::sfp}, {"qsfp", kind::qsfp},     {"empty", kind::empty},
    };
    for (const auto& [name, value] : names) {
        if (word == name) {
            what = value;
            return true;
        }
    }
    return false;
}

// "BUS:ADDRESS" or "BUS:MUX.CHANNEL:ADDRESS".
bool parse_place(const std::string& place, device_spec& spec) {
    const size_t first = place.find(':');
    const size_t last = place.rfind(':');
    unsigned long bus = 0, address = 0, mux = 0, channel = 0;
    if (first == std::string::npos || !number(place.substr(0, first), 255, bus) ||
        !number(place.substr(last + 1), 127, address) || address == 0) {
        return false;
    }
    if (first != last) {
        const std::string via = place.substr(first + 1, last - first - 1);
        const size_t dot = via.find('.');
        if (dot == std::string::npos || !number(via.substr(0, dot), 127, mux) || mux == 0 ||
            !number(via.substr(dot + 1), 7, channel)) {
            return false;
        }
    }
    spec.bus = static_cast<uint8_t>(bus);
    spec.address = static_cast<uint8_t>(address);
    spec.mux = static_cast<uint8_t>(mux);
    spec.channel = static_cast<uint8_t>(channel);
    return true;
}

// The devices of the description, in order; a malformed entry is reported
// (once, when the card is made) and left out.
std::vector<device_spec> devices_of(const core_config& config, bool report = false) {
    std::vector<device_spec> result;
    std::istringstream entries(config.param_text("devices", ""));
    std::string entry;
    while (std::getline(entries, entry, ';')) {
        std::istringstream words(entry);
        std::string place, kind_word;
        if (!(words >> place)) {
            continue;  // an empty entry
        }
        device_spec spec{};
        spec.text = entry;
        bool good = (words >> kind_word) && parse_place(place, spec) &&
                    parse_kind(kind_word, spec.what) && result.size() < max_devices;
        std::string attribute;
        while (good && words >> attribute) {
            const size_t equals = attribute.find('=');
            if (equals == std::string::npos) {
                good = false;
                break;
            }
            spec.attributes.emplace_back(attribute.substr(0, equals), attribute.substr(equals + 1));
        }
        if (!good) {
            if (report) {
                std::cerr << "qorl-sim: core \"" << config.id << "\": I2C device \"" << entry
                          << "\" is not BUS:[MUX.CHANNEL:]ADDRESS KIND [NAME=VALUE...] of a "
                             "known kind; left out\n";
            }
            continue;
        }
        result.push_back(std::move(spec));
    }
    return result;
}

std::string attribute_of(const device_spec& spec, const char* name, const char* fallback) {
    for (const auto& [key, value] : spec.attributes) {
        if (key == name) {
            return value;
        }
    }
    return fallback;
}

// A text field, space padded; "_" stands for a space.
void put_text(uint8_t* at, size_t size, std::string text) {
    std::replace(text.begin(), text.end(), '_', ' ');
    std::memset(at, ' ', size);
    std::memcpy(at, text.data(), std::min(size, text.size()));
}

void put_words(uint8_t* at, std::initializer_list<uint16_t> values, unsigned repeat = 1) {
    for (unsigned r = 0; r < repeat; ++r) {
        for (uint16_t value : values) {
            *at++ = static_cast<uint8_t>(value >> 8);
            *at++ = static_cast<uint8_t>(value);
        }
    }
}

// Upper page p of a module's memory.
uint8_t* upper(device_state& device, unsigned p) {
    return device.memory + 128 + p * 128 - 128;  // indexed by the offset 128 to 255
}

// A fresh device as its kind comes from the factory, with the description's
// values.
void fill(device_state& device, const device_spec& spec) {
    device = device_state{};
    device.fresh = 1;
    uint8_t* m = device.memory;
    switch (spec.what) {
        case kind::eeprom: {
            std::memset(m, 0xff, 256);
            std::string text = attribute_of(spec, "text", "");
            std::replace(text.begin(), text.end(), '_', ' ');
            std::copy_n(text.begin(), std::min<size_t>(text.size(), 256), m);
            std::vector<uint8_t> bytes;
            if (qorl::sim::parse_hex(attribute_of(spec, "hex", ""), bytes)) {
                std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), 256), m);
            }
            break;
        }
        case kind::clock:
            m[0x0b] = 0x68;  // the chip's own address
            break;
        case kind::sfp: {
            const bool internal = attribute_of(spec, "diag", "1") != "0";
            m[0] = 0x03;
            put_text(m + 20, 16, attribute_of(spec, "vendor", "QORL_SIM"));
            put_text(m + 40, 16, attribute_of(spec, "pn", "QSIM-SFP-10G"));
            m[92] = internal ? 0x68 : 0x48;
            // A2h: 25.5 degrees, 3.3 V, 16 mA, 0.5 mW out, 0.4 mW in.
            put_words(m + 256 + 96, {0x1980, 0x80e8, 0x1f40, 0x1388, 0x0fa0});
            break;
        }
        case kind::qsfp: {
            unsigned long id = 0x11;
            number(attribute_of(spec, "id", "0x11"), 255, id);
            const std::string vendor = attribute_of(spec, "vendor", "QORL_SIM");
            m[0] = static_cast<uint8_t>(id);
            uint8_t* page0 = upper(device, 0);
            page0[128] = static_cast<uint8_t>(id);
            if (id == 0x18) {
                // QSFP-DD: 27 degrees, 3.3 V; every monitor implemented;
                // lanes of 0.5 mW out, 16 mA, 0.4 mW in.
                put_words(m + 14, {0x1b00});
                put_words(m + 16, {0x80e8});
                put_text(page0 + 129, 16, vendor);
                put_text(page0 + 148, 16, attribute_of(spec, "pn", "QSIM-QSFPDD-400G"));
                upper(device, 1)[159] = 0x03;
                upper(device, 1)[160] = 0x07;
                put_words(upper(device, 0x11) + 154, {0x1388}, 8);
                put_words(upper(device, 0x11) + 170, {0x1f40}, 8);
                put_words(upper(device, 0x11) + 186, {0x0fa0}, 8);
            } else {
                // 26 degrees, 3.3 V; lanes of 0.5 mW in, 16 mA.
                put_words(m + 22, {0x1a00});
                put_words(m + 26, {0x80e8});
                put_words(m + 34, {0x1388}, 4);
                put_words(m + 42, {0x1f40}, 4);
                put_text(page0 + 148, 16, vendor);
                put_text(page0 + 168, 16, attribute_of(spec, "pn", "QSIM-QSFP28-100G"));
            }
            break;
        }
        case kind::mux:
        case kind::empty:
            break;
    }
}

// The byte of a device at offset (of its address space: 256 bytes, an SFP's
// A2h at 256); nullptr where it keeps none.
uint8_t* byte_at(device_state& device, const device_spec& spec, unsigned offset) {
    switch (spec.what) {
        case kind::eeprom:
            return offset < 256 ? &device.memory[offset] : nullptr;
        case kind::sfp:
            return offset < 512 ? &device.memory[offset] : nullptr;
        case kind::clock:
            return offset < 256 ? &device.memory[device.page * 256u + offset] : nullptr;
        case kind::qsfp:
            if (offset < 128) {
                return &device.memory[offset];
            }
            return offset < 256 && device.page < 32 ? &upper(device, device.page)[offset] : nullptr;
        case kind::mux:
        case kind::empty:
            return nullptr;
    }
    return nullptr;
}

// The device that answers at address on bus, or -1. A device behind a
// multiplexer answers while the multiplexer's selection has its channel.
int find_device(const std::vector<device_spec>& specs, bridge_state& state, uint8_t bus,
                uint8_t address, unsigned& offset) {
    for (size_t i = 0; i < specs.size(); ++i) {
        const device_spec& spec = specs[i];
        const bool second = spec.what == kind::sfp && address == spec.address + 1;
        if (spec.bus != bus || (spec.address != address && !second)) {
            continue;
        }
        if (spec.mux != 0) {
            bool selected = false;
            for (size_t m = 0; m < specs.size(); ++m) {
                if (specs[m].what == kind::mux && specs[m].bus == bus &&
                    specs[m].address == spec.mux && specs[m].mux == 0 &&
                    (state.devices[m].selection >> spec.channel & 1) != 0) {
                    selected = true;
                }
            }
            if (!selected) {
                continue;
            }
        }
        offset = second ? 256 : 0;
        return static_cast<int>(i);
    }
    return -1;
}

// A written byte: the register of the transfer first, then data (counted).
void write_byte(device_state& device, const device_spec& spec, unsigned base, uint8_t byte) {
    if (spec.what == kind::mux) {
        ++device.writes;
        device.selection = byte;
        return;
    }
    if (device.fresh != 0) {
        device.fresh = 0;
        device.pointer = byte;
        return;
    }
    ++device.writes;
    const uint8_t reg = device.pointer++;
    if (spec.what == kind::clock && reg == 0x01) {
        device.page = byte & 0x0f;
        ++device.page_writes;
        return;
    }
    if (spec.what == kind::qsfp && reg == 127) {
        device.page = byte;
    }
    if (uint8_t* at = byte_at(device, spec, base + reg)) {
        *at = byte;
    }
}

uint8_t read_byte(device_state& device, const device_spec& spec, unsigned base) {
    if (spec.what == kind::mux) {
        return device.selection;
    }
    if (spec.what == kind::empty) {
        return 0xff;
    }
    const uint8_t reg = device.pointer++;
    if (spec.what == kind::clock && reg == 0x01) {
        return device.page;
    }
    if (spec.what == kind::qsfp && reg == 127) {
        return device.page;
    }
    const uint8_t* at = byte_at(device, spec, base + reg);
    return at == nullptr ? 0 : *at;
}

core_context* sibling(core_context& core, uint16_t kind) {
    core_context* parent = core.parent();
    if (parent == nullptr) {
        return nullptr;
    }
    for (core_context* other : parent->children()) {
        if (other->config().hardware_id == kind) {
            return other;
        }
    }
    return nullptr;
}

// A frame taken by the controller: run on the selected bus.
void run_frame(core_context& controller, core_context&, const uint8_t* frame, size_t size) {
    core_context* bridge = controller.parent();
    if (bridge == nullptr || bridge->config().hardware_id != bridge_id) {
        return;
    }
    auto* state = bridge->area_as<bridge_state>();
    if (state == nullptr) {
        return;
    }
    ++state->frames;
    state->last_size = static_cast<uint32_t>(std::min(size, sizeof state->last));
    std::memcpy(state->last, frame, state->last_size);
    const std::vector<device_spec> specs = devices_of(bridge->config());
    const uint64_t bus = bridge->get(bus_select);
    if (bus >= bridge->get(bus_count)) {
        return;  // no such bus: nobody answers
    }
    if (bridge->config().param("enable_pin", 0) != 0 && (bridge->get(control_pins) & 1) == 0) {
        return;  // the devices' buffer is off: nobody answers
    }
    std::vector<uint8_t> answer;
    bool silent = false;  // an address nobody answers
    int target = -1;
    unsigned base = 0;
    bool reading = false;
    for (size_t at = 1; at < size;) {
        const uint8_t command = frame[at++];
        if ((command & command_start) != 0) {
            if (at >= size) {
                break;
            }
            const uint8_t address_byte = frame[at++];
            target = find_device(specs, *state, static_cast<uint8_t>(bus), address_byte >> 1, base);
            reading = (address_byte & 1) != 0;
            if (target < 0) {
                silent = true;
            } else if (!reading) {
                state->devices[target].fresh = 1;
            }
        } else if ((command & command_send) != 0) {
            if (at >= size) {
                break;
            }
            const uint8_t byte = frame[at++];
            if (target >= 0 && !reading) {
                write_byte(state->devices[target], specs[target], base, byte);
            }
        } else if ((command & command_receive) != 0) {
            uint8_t status = status_busy | status_irq;
            uint8_t byte = 0;
            if (target >= 0 && reading) {
                byte = read_byte(state->devices[target], specs[target], base);
                const bool last = (command & command_nack) != 0;
                if (last && specs[target].what != kind::empty) {
                    status |= status_ack;
                }
            }
            answer.push_back(status);
            answer.push_back(byte);
        }
        if ((command & command_stop) != 0) {
            target = -1;
        }
    }
    if (answer.empty() || silent) {
        return;
    }
    if (state->arbitration_lost != 0) {
        if (state->arbitration_lost > 0) {
            --state->arbitration_lost;
        }
        answer[0] |= status_arbitration_lost;
    }
    if (state->long_count != 0) {
        if (state->long_count > 0) {
            --state->long_count;
        }
        for (uint32_t i = 0; i < state->long_bytes; ++i) {
            answer.push_back(i % 2 == 0 ? status_busy | status_irq : 0xee);
        }
    }
    uint64_t visible_at = 0;
    if (state->late_count != 0) {
        if (state->late_count > 0) {
            --state->late_count;
        }
        visible_at = controller.now_us() + uint64_t{state->late_ms} * 1000;
    }
    core_context* from_st = sibling(controller, from_st_id);
    if (from_st != nullptr &&
        qorl::sim::queue_packet(*from_st, answer.data(), answer.size(), visible_at)) {
        ++state->answers;
    }
}

[[maybe_unused]] const bool consumer_registered =
    qorl::sim::register_packet_consumer(controller_id, run_frame);

const char* kind_name(kind what) {
    static const char* const names[] = {"mux", "eeprom", "clock", "sfp", "qsfp", "empty"};
    return names[static_cast<uint8_t>(what)];
}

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
                fill(state->devices[i], specs[i]);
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
                                  spec.bus, spec.mux, spec.channel, spec.address,
                                  kind_name(spec.what), state->devices[i].writes);
                } else if (spec.what == kind::clock) {
                    std::snprintf(line, sizeof line, "%zu %u:0x%02x %s writes %u pages %u\n", i,
                                  spec.bus, spec.address, kind_name(spec.what),
                                  state->devices[i].writes, state->devices[i].page_writes);
                } else {
                    std::snprintf(line, sizeof line, "%zu %u:0x%02x %s writes %u\n", i, spec.bus,
                                  spec.address, kind_name(spec.what), state->devices[i].writes);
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
