// The parser of the I2C bridge's "devices" text (device.h).
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "sim/models/i2c/device.h"

namespace qorl::sim::i2c {

// Base 0 lets strtoul take decimal, 0x hexadecimal and leading-0 octal, so "0x50" gives 80. The
// value is stored even when the result is false.
bool number(const std::string& text, unsigned long most, unsigned long& value) {
    // Without this check strtoul would stop at the terminator at once and empty text would pass as
    // 0.
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 0);
    return *end == '\0' && value <= most;
}

namespace {

// An unknown word gives nullptr, which devices_of takes as a malformed entry.
const device_kind* kind_named(const std::string& word) {
    static const device_kind* const kinds[] = {&mux_kind, &eeprom_kind, &clock_kind,
                                               &sfp_kind, &qsfp_kind,   &empty_kind};
    for (const device_kind* kind : kinds) {
        if (word == kind->name) {
            return kind;
        }
    }
    return nullptr;
}

// "BUS:ADDRESS" or "BUS:MUX.CHANNEL:ADDRESS".
bool parse_place(const std::string& place, device_spec& spec) {
    // In "0:0x70.2:0x50" the colons are at 1 and 8, so the text between them, "0x70.2", gives mux
    // 112 and channel 2. With a single colon both searches find the same one.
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
        // Mux 0 is refused because a place without a multiplexer is stored as 0.
        if (dot == std::string::npos || !number(via.substr(0, dot), 127, mux) || mux == 0 ||
            !number(via.substr(dot + 1), 7, channel)) {
            return false;
        }
    }
    // The spec is written only once every part has passed, and the limits above make each value
    // fit its byte.
    spec.bus = static_cast<uint8_t>(bus);
    spec.address = static_cast<uint8_t>(address);
    spec.mux = static_cast<uint8_t>(mux);
    spec.channel = static_cast<uint8_t>(channel);
    return true;
}

}  // namespace

// Results keep the order of the text, and an entry left out takes no index. The report flag
// changes only the message, not the result.
std::vector<device_spec> devices_of(const core_config& config, bool report) {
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
        if (words >> kind_word) {
            spec.kind = kind_named(kind_word);
        }
        // An entry past max_devices is dropped like a malformed one.
        bool good = spec.kind != nullptr && parse_place(place, spec) && result.size() < max_devices;
        std::string attribute;
        while (good && words >> attribute) {
            const size_t equals = attribute.find('=');
            if (equals == std::string::npos) {
                good = false;
                break;
            }
            // The split is at the first "=", so "text=a=b" has the value "a=b".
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

// The first of duplicate names wins. The fallback stands in only for an absent name: "vendor="
// gives empty text.
std::string attribute_of(const device_spec& spec, const char* name, const char* fallback) {
    for (const auto& [key, value] : spec.attributes) {
        if (key == name) {
            return value;
        }
    }
    return fallback;
}

}  // namespace qorl::sim::i2c
