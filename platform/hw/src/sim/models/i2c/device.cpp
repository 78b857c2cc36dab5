// What each kind of I2C device does with its bytes (device.h).
#include <algorithm>
#include <cstring>

#include "sim/models/i2c/device.h"
#include "sim/models/mm_stream.h"

namespace qorl::sim::i2c {

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace qorl::sim::i2c
