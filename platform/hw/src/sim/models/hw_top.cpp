// Top-level core (106) of majors 1 and 2: the firmware's build texts and
// static counts, live uptime and temperature, the board's MAC range and the
// resets. Major 1 serves each text through a register pair of its own,
// major 2 one firmware parameter text of KEY=value lines.
//
// Uptime counts from a power-on time kept in the card's state, which an
// accelerator reset (or a reset of this core) sets to now. The resets and
// the parameter update clear their bits at once and are counted. The update
// reads the vendor MAC record (24 bytes at the start of the second PARAMS
// section of the first flash manager below this core) and, when it is valid,
// serves its base address and count from then on, also across resets.
// The flash manager is the first one below this core, else the first one
// below its parent (a board whose root is a plain container).
//
// A reset loads the firmware in the flash's primary PROGRAM section: an
// image that begins with the line "QORL-SIM-FIRMWARE" followed by KEY=value
// lines (the parameter keys of major 2: TOP_NAME, HOSTNAME, TOOL_VERSION,
// PRODUCT_ID, DEVICE_ID, BOARD_NAME, IDENTIFIER in hexadecimal, BUILD_DATE)
// gives the core those values until the next reset; any other image leaves
// the description's values.
//
// Parameters: texts "top_name", "product_id" ("NONE"), "build_host",
// "build_tool", "device_id", "board_name"; numbers "build_date", "seed",
// "identifier", "fpga_serial_0" to "fpga_serial_2" (by default byte i of the
// serial id holds i), "temperature" (tenths of a degree, 452),
// "memories_init" (mask), "stream_count", "memory_count", "clock_count",
// "clock_frequency" (kHz), "mac_base" (48 bits), "mac_count", major 1
// "board_serial"; major 2 "params" (the parameter text; by default made from
// the texts and numbers above).
//
// Control requests: stuck, ignore-reset, uptime, status and set (requests()
// below; qorl-sim control CORE help lists them).
#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/hardware_ids.h"
#include "sim/model.h"
#include "sim/models/fields.h"
#include "sim/models/flash_manager.h"
#include "sim/models/requests.h"

namespace {

using qorl::sim::core_config;
using qorl::sim::core_context;
using field = qorl_hw_register_description;

constexpr uint16_t hw_top_id = qorl::sim::hardware_id::hw_top;
constexpr uint16_t flash_manager_id = qorl::sim::hardware_id::flash_manager;

// A text served through an index/data register pair.
struct text_pair {
    field index;
    field data;
    const char* parameter;
};

// Where each generation keeps a value.
struct top_map {
    std::vector<text_pair> texts;
    field seed, uptime, serial[3], temperature, memories_init;
    field stream_count, memory_count, clock_count, clock_frequency;
    field reset_global, reset_module, reset_phy, update_params, phy_selection;
    field mac_base, mac_count;
    std::optional<field> build_date, identifier, board_serial;
    uint64_t end;
};

const top_map& map_of(uint8_t major) {
    static const top_map major_1{
        .texts = {{{0x10, 0, 16}, {0x12, 0, 16}, "top_name"},
                  {{0x14, 0, 16}, {0x16, 0, 16}, "product_id"},
                  {{0x18, 0, 16}, {0x1a, 0, 16}, "build_host"},
                  {{0x1c, 0, 16}, {0x1e, 0, 16}, "build_tool"},
                  {{0x20, 0, 16}, {0x22, 0, 16}, "device_id"},
                  {{0x24, 0, 16}, {0x26, 0, 16}, "board_name"}},
        .seed = {0x30, 0, 32},
        .uptime = {0x34, 0, 32},
        .serial = {{0x38, 0, 32}, {0x3c, 0, 32}, {0x40, 0, 32}},
        .temperature = {0x44, 0, 16},
        .memories_init = {0x48, 0, 32},
        .stream_count = {0x54, 0, 8},
        .memory_count = {0x55, 0, 8},
        .clock_count = {0x56, 0, 8},
        .clock_frequency = {0x58, 0, 32},
        .reset_global = {0x5c, 0, 1},
        .reset_module = {0x5c, 1, 1},
        .reset_phy = {0x5c, 2, 1},
        .update_params = {0x5c, 3, 1},
        .phy_selection = {0x60, 0, 64},
        .mac_base = {0x68, 0, 48},
        .mac_count = {0x70, 0, 8},
        .build_date = field{0x28, 0, 64},
        .identifier = field{0x4c, 0, 64},
        .board_serial = field{0x74, 0, 32},
        .end = 0x78,
    };
    static const top_map major_2{
        .texts = {{{0x10, 0, 16}, {0x12, 0, 16}, "params"}},
        .seed = {0x14, 0, 32},
        .uptime = {0x18, 0, 32},
        .serial = {{0x1c, 0, 32}, {0x20, 0, 32}, {0x24, 0, 32}},
        .temperature = {0x28, 0, 16},
        .memories_init = {0x2c, 0, 32},
        .stream_count = {0x30, 0, 8},
        .memory_count = {0x31, 0, 8},
        .clock_count = {0x32, 0, 8},
        .clock_frequency = {0x34, 0, 32},
        .reset_global = {0x38, 0, 1},
        .reset_module = {0x38, 1, 1},
        .reset_phy = {0x38, 2, 1},
        .update_params = {0x44, 0, 1},
        .phy_selection = {0x3c, 0, 64},
        .mac_base = {0x48, 0, 48},
        .mac_count = {0x50, 0, 8},
        .build_date = std::nullopt,
        .identifier = std::nullopt,
        .board_serial = std::nullopt,
        .end = 0x54,
    };
    return major == 2 ? major_2 : major_1;
}

struct text_default {
    const char* parameter;
    const char* fallback;
};
constexpr text_default text_defaults[] = {
    {"top_name", "qorl_sim_top"},        {"product_id", "NONE"},
    {"build_host", "sim-builder"},       {"build_tool", "Vivado 2023.2"},
    {"device_id", "xcu50-fsvh2104-2-e"}, {"board_name", "qorl_sim"},
};

// The key of a value in a firmware image's parameter lines.
struct image_key {
    const char* parameter;
    const char* key;
};
constexpr image_key image_keys[] = {
    {"top_name", "TOP_NAME"},     {"build_host", "HOSTNAME"},   {"build_tool", "TOOL_VERSION"},
    {"product_id", "PRODUCT_ID"}, {"device_id", "DEVICE_ID"},   {"board_name", "BOARD_NAME"},
    {"identifier", "IDENTIFIER"}, {"build_date", "BUILD_DATE"},
};
constexpr char image_header[] = "QORL-SIM-FIRMWARE\n";
constexpr size_t image_text_size = 4096;

// The value of a key in KEY=value lines.
std::optional<std::string> line_value(std::string_view lines, std::string_view key) {
    while (!lines.empty()) {
        const size_t end = std::min(lines.find('\n'), lines.size());
        const std::string_view line = lines.substr(0, end);
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == '=') {
            return std::string(line.substr(key.size() + 1));
        }
        lines.remove_prefix(std::min(end + 1, lines.size()));
    }
    return std::nullopt;
}

// What the loaded image says of a parameter, if it says anything.
std::optional<std::string> image_value(std::string_view image, const char* parameter) {
    if (image.empty()) {
        return std::nullopt;
    }
    for (const image_key& entry : image_keys) {
        if (std::strcmp(entry.parameter, parameter) == 0) {
            return line_value(image, entry.key);
        }
    }
    return std::nullopt;
}

std::string text_param(const core_config& config, const char* parameter,
                       std::string_view image = {}) {
    if (auto value = image_value(image, parameter)) {
        return *value;
    }
    for (const text_default& text : text_defaults) {
        if (std::strcmp(text.parameter, parameter) == 0) {
            return config.param_text(parameter, text.fallback);
        }
    }
    return config.param_text(parameter, "");
}

constexpr uint64_t default_build_date = 1700000000;
constexpr uint64_t default_identifier = 0x1a2b3c4d;

// A number of the description, unless the loaded image gives it.
uint64_t number_param(const core_config& config, const char* parameter, uint64_t fallback,
                      std::string_view image, int base) {
    if (auto value = image_value(image, parameter)) {
        uint64_t number = 0;
        const char* first = value->data();
        const char* last = first + value->size();
        if (base == 16 && value->size() > 2 && (*value)[0] == '0' &&
            ((*value)[1] == 'x' || (*value)[1] == 'X')) {
            first += 2;
        }
        if (std::from_chars(first, last, number, base).ec == std::errc{}) {
            return number;
        }
    }
    return config.param(parameter, fallback);
}

// The parameter text of major 2: the loaded image's lines, else the
// description's, else one line a value.
std::string parameter_text(const core_config& config, std::string_view image = {}) {
    if (!image.empty()) {
        return std::string(image);
    }
    // Given, even empty, the description's text is served as it is.
    constexpr const char* absent = "\x01";
    std::string text = config.param_text("params", absent);
    if (text != absent) {
        return text;
    }
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "IDENTIFIER=%" PRIx64 "\nBUILD_DATE=%" PRIu64 "\n",
                  config.param("identifier", default_identifier),
                  config.param("build_date", default_build_date));
    return "TOP_NAME=" + text_param(config, "top_name") +
           "\nHOSTNAME=" + text_param(config, "build_host") +
           "\nTOOL_VERSION=" + text_param(config, "build_tool") +
           "\nPRODUCT_ID=" + text_param(config, "product_id") +
           "\nDEVICE_ID=" + text_param(config, "device_id") +
           "\nBOARD_NAME=" + text_param(config, "board_name") + "\n" + numbers;
}

struct top_state {
    uint64_t power_on_ms;
    int32_t stuck;
    uint32_t global_resets;
    uint32_t module_resets;
    uint32_t phy_resets;
    uint32_t updates;
    uint64_t phy_selection;
    uint32_t mac_from_flash;
    uint32_t mac_count;
    uint64_t mac_base;
    int32_t ignore_resets;
    uint32_t reset_once;          // the state has seen its first init
    char image[image_text_size];  // KEY=value lines of the loaded image, NUL-ended
};

std::string_view image_of(const top_state* state) {
    return state == nullptr
               ? std::string_view{}
               : std::string_view(state->image, strnlen(state->image, sizeof state->image));
}

// The vendor MAC record: magic, version 1, the base address least
// significant byte first at 16, the count at 22.
constexpr uint32_t record_magic = 0xa5a55a5a;

class hw_top_model : public qorl::sim::model {
  public:
    // The update and a reset read the flash manager below or beside it.
    std::vector<qorl::sim::reach> reaches(const qorl::sim::core_config&) const override {
        return {{qorl::sim::reach_scope::parent, {flash_manager_id}}};
    }
    uint64_t minimum_size(const core_config& config) const override {
        return map_of(config.major).end;
    }

    size_t area_size(const core_config&) const override { return sizeof(top_state); }

    uint32_t state_version() const override { return 2; }

    std::vector<field> fields(const core_config& config) const override {
        const top_map& map = map_of(config.major);
        std::vector<field> result = {
            map.seed,         map.uptime,      map.serial[0],       map.serial[1],
            map.serial[2],    map.temperature, map.memories_init,   map.stream_count,
            map.memory_count, map.clock_count, map.clock_frequency, map.reset_global,
            map.reset_module, map.reset_phy,   map.update_params,   map.phy_selection,
            map.mac_base,     map.mac_count,
        };
        for (const text_pair& text : map.texts) {
            result.push_back(text.index);
            result.push_back(text.data);
        }
        for (const auto& optional : {map.build_date, map.identifier, map.board_serial}) {
            if (optional) {
                result.push_back(*optional);
            }
        }
        return result;
    }

    std::vector<qorl::sim::parameter> parameters(const core_config& config) const override {
        std::vector<qorl::sim::parameter> result = {
            {"build_date", 64},    {"seed", 32},          {"identifier", 64},
            {"fpga_serial_0", 32}, {"fpga_serial_1", 32}, {"fpga_serial_2", 32},
            {"temperature", 16},   {"memories_init", 32}, {"stream_count", 8},
            {"memory_count", 8},   {"clock_count", 8},    {"clock_frequency", 32},
            {"mac_base", 48},      {"mac_count", 8},
        };
        for (const text_default& text : text_defaults) {
            result.push_back({text.parameter, qorl::sim::text_parameter});
        }
        if (config.major == 2) {
            result.push_back({"params", qorl::sim::text_parameter});
        } else {
            result.push_back({"board_serial", 32});
        }
        return result;
    }

    void init(core_context& context) override {
        const core_config& config = context.config();
        const top_map& map = map_of(config.major);
        auto* state = context.area_as<top_state>();
        if (state != nullptr) {
            if (state->reset_once != 0 && state->ignore_resets != 0) {
                // The reset did nothing: the FPGA ran on, a second later.
                if (state->ignore_resets > 0) {
                    --state->ignore_resets;
                }
                state->power_on_ms -= std::min<uint64_t>(state->power_on_ms, 1000);
            } else {
                state->power_on_ms = context.now_ms();
                load_image(context, *state);
            }
            state->reset_once = 1;
        }
        const std::string_view image = image_of(state);
        context.set(map.seed, config.param("seed", 0x5eed));
        for (unsigned word = 0; word < 3; ++word) {
            const uint64_t fallback = 0x03020100u + word * 0x04040404u;
            context.set(map.serial[word], config.param(word == 0   ? "fpga_serial_0"
                                                       : word == 1 ? "fpga_serial_1"
                                                                   : "fpga_serial_2",
                                                       fallback));
        }
        context.set(map.temperature, config.param("temperature", 452));
        context.set(map.memories_init, config.param("memories_init", 0x3));
        context.set(map.stream_count, config.param("stream_count", 8));
        context.set(map.memory_count, config.param("memory_count", 2));
        context.set(map.clock_count, config.param("clock_count", 1));
        context.set(map.clock_frequency, config.param("clock_frequency", 322266));
        const bool from_flash = state != nullptr && state->mac_from_flash != 0;
        context.set(map.mac_base,
                    from_flash ? state->mac_base : config.param("mac_base", 0x020000000100ull));
        context.set(map.mac_count, from_flash ? state->mac_count : config.param("mac_count", 4));
        if (map.build_date) {
            context.set(*map.build_date,
                        number_param(config, "build_date", default_build_date, image, 10));
        }
        if (map.identifier) {
            context.set(*map.identifier,
                        number_param(config, "identifier", default_identifier, image, 16));
        }
        if (map.board_serial) {
            context.set(*map.board_serial, config.param("board_serial", 12345));
        }
        for (const field& bit :
             {map.reset_global, map.reset_module, map.reset_phy, map.update_params}) {
            context.set(bit, 0);
        }
    }

    void on_write(core_context& context, const field& written, uint64_t) override {
        const top_map& map = map_of(context.config().major);
        auto* state = context.area_as<top_state>();
        if (state == nullptr) {
            return;
        }
        const field* const bits[] = {&map.reset_global, &map.reset_module, &map.reset_phy,
                                     &map.update_params};
        for (const field* bit : bits) {
            if (!qorl::sim::overlaps(written, *bit) || context.get(*bit) != 1) {
                continue;
            }
            if (state->stuck != 0) {
                if (state->stuck > 0) {
                    --state->stuck;
                }
                continue;
            }
            if (bit == &map.reset_global) {
                ++state->global_resets;
            } else if (bit == &map.reset_module) {
                ++state->module_resets;
            } else if (bit == &map.reset_phy) {
                ++state->phy_resets;
                state->phy_selection = context.get(map.phy_selection);
            } else {
                ++state->updates;
                update_macs(context, *state, map);
            }
            context.set(*bit, 0);
        }
    }

    bool answers_reads() const override { return true; }
    std::optional<uint64_t> on_read(core_context& context, const field& read) override {
        const core_config& config = context.config();
        const top_map& map = map_of(config.major);
        if (read.address == map.uptime.address) {
            const auto* state = context.area_as<top_state>();
            if (state == nullptr) {
                return 0;
            }
            return (context.now_ms() - state->power_on_ms) / 1000;
        }
        for (const text_pair& text : map.texts) {
            if (read.address == text.data.address) {
                const std::string_view image = image_of(context.area_as<top_state>());
                const std::string value = config.major == 2
                                              ? parameter_text(config, image)
                                              : text_param(config, text.parameter, image);
                const uint64_t chunk = context.get(text.index);
                uint64_t word = 0;
                for (uint64_t i = 0; i < 2; ++i) {
                    const uint64_t at = chunk * 2 + i;
                    if (at < value.size()) {
                        word |= uint64_t{static_cast<unsigned char>(value[at])} << (8 * i);
                    }
                }
                return word;
            }
        }
        return std::nullopt;
    }

    std::vector<qorl::sim::control_request> requests(const core_config& config) const override {
        using qorl::sim::on_area;
        using qorl::sim::request_words;
        const top_map& map = map_of(config.major);
        const qorl::sim::named_field settable[] = {
            {"temperature", map.temperature},
            {"memories_init", map.memories_init},
        };
        return {
            qorl::sim::count_request(&top_state::stuck, "stuck",
                                     "the next COUNT resets or updates leave their bit set"),
            qorl::sim::count_request(&top_state::ignore_resets, "ignore-reset",
                                     "the next COUNT resets do nothing: the firmware stays, the "
                                     "uptime moves on by a second"),
            {"uptime",
             {},
             on_area<top_state>([](core_context& context, top_state& state, const request_words&) {
                 return std::to_string((context.now_ms() - state.power_on_ms) / 1000) + "\n";
             }),
             "the uptime counter, in seconds"},
            {"status",
             {},
             on_area<top_state>([](core_context&, top_state& state, const request_words&) {
                 char selection[24];
                 std::snprintf(selection, sizeof selection, "0x%" PRIx64, state.phy_selection);
                 return qorl::sim::status_text({{"global", state.global_resets},
                                                {"module", state.module_resets},
                                                {"phy", state.phy_resets},
                                                {"phy_selection", selection},
                                                {"updates", state.updates}});
             }),
             "resets and updates counted, the PHY selection"},
            qorl::sim::set_request(settable),
        };
    }

  private:
    // The first flash manager below core, depth first.
    static core_context* flash_below(core_context& core) {
        for (core_context* child : core.children()) {
            if (child->config().hardware_id == flash_manager_id) {
                return child;
            }
            if (core_context* found = flash_below(*child)) {
                return found;
            }
        }
        return nullptr;
    }

    // The board's flash: below this core, else beside it.
    static core_context* board_flash(core_context& core) {
        if (core_context* found = flash_below(core)) {
            return found;
        }
        core_context* parent = core.parent();
        return parent == nullptr ? nullptr : flash_below(*parent);
    }

    // The parameter lines of the image in the primary PROGRAM section, or
    // none.
    static void load_image(core_context& context, top_state& state) {
        std::memset(state.image, 0, sizeof state.image);
        core_context* flash = board_flash(context);
        uint64_t start = 0;
        uint64_t size = 0;
        if (flash == nullptr || !qorl::sim::flash_section(*flash, "PROGRAM", 0, start, size)) {
            return;
        }
        char bytes[image_text_size + sizeof image_header] = {};
        const size_t count = static_cast<size_t>(std::min<uint64_t>(size, sizeof bytes));
        const size_t header = sizeof image_header - 1;
        if (count <= header ||
            !qorl::sim::read_flash(*flash, start, reinterpret_cast<uint8_t*>(bytes), count) ||
            std::memcmp(bytes, image_header, header) != 0) {
            return;
        }
        // The lines end at the image's first NUL or erased byte.
        size_t length = 0;
        while (header + length < count && length + 1 < sizeof state.image &&
               bytes[header + length] != '\0' &&
               static_cast<unsigned char>(bytes[header + length]) != 0xff) {
            ++length;
        }
        std::memcpy(state.image, bytes + header, length);
    }

    static void update_macs(core_context& context, top_state& state, const top_map& map) {
        core_context* flash = board_flash(context);
        uint64_t start = 0;
        uint64_t size = 0;
        uint8_t record[24] = {};
        if (flash == nullptr || !qorl::sim::flash_section(*flash, "PARAMS", 1, start, size) ||
            size < sizeof record || !qorl::sim::read_flash(*flash, start, record, sizeof record)) {
            return;
        }
        uint32_t magic = 0;
        uint16_t version = 0;
        std::memcpy(&magic, record, 4);
        std::memcpy(&version, record + 4, 2);
        if (magic != record_magic || version != 1) {
            return;
        }
        uint64_t base = 0;
        for (int i = 5; i >= 0; --i) {
            base = base << 8 | record[16 + i];
        }
        state.mac_from_flash = 1;
        state.mac_base = base;
        state.mac_count = record[22];
        context.set(map.mac_base, base);
        context.set(map.mac_count, record[22]);
    }
};

}  // namespace

QORL_SIM_MODEL(hw_top_id, hw_top_model);
