// The devices on the I2C bridge's buses: what a kind of device does with the
// bytes of a frame (one file a kind: mux.cpp, eeprom.cpp, clock.cpp, sfp.cpp,
// qsfp.cpp, empty.cpp), the entries of the bridge's "devices" text that place
// them (devices.cpp), and what each keeps in the bridge's area.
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
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/model.h"

namespace qorl::sim::i2c {

constexpr size_t max_devices = 32;
constexpr size_t memory_bytes = 128 + 32 * 128;  // the largest: a module's pages

// What a device keeps in the bridge's area, with the card's state.
struct device_state {
    uint32_t writes;
    uint32_t page_writes;  // clock: writes to its page register
    uint8_t pointer;
    uint8_t page;  // module: byte 127; clock: its page register
    uint8_t selection;
    uint8_t fresh;  // the next written byte is the register
    uint8_t memory[memory_bytes];
};

struct device_spec;

// What a kind of device does with the bytes of the frames that reach it.
struct device_kind {
    const char* name;  // its word in the "devices" text
    // Its contents as it comes from the factory, with its entry's values.
    void (*fill)(device_state&, const device_spec&);
    // A data byte written to it; base is 256 at an SFP's second address.
    void (*write)(device_state&, unsigned base, uint8_t byte);
    // A byte read from it.
    uint8_t (*read)(device_state&, unsigned base);
    bool acknowledges = true;     // the last byte read carries the acknowledge flag
    bool second_address = false;  // it answers at ADDRESS + 1 too, from byte 256
    bool selects = false;         // a multiplexer: its selection opens channels
    bool counts_pages = false;    // the "devices" request shows its page-register writes
};

extern const device_kind mux_kind;
extern const device_kind eeprom_kind;
extern const device_kind clock_kind;
extern const device_kind sfp_kind;
extern const device_kind qsfp_kind;
extern const device_kind empty_kind;

struct device_spec {
    const device_kind* kind;
    uint8_t bus;
    uint8_t address;
    uint8_t mux;  // 0: on the bus itself
    uint8_t channel;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;  // the entry as written
};

bool number(const std::string& text, unsigned long most, unsigned long& value);

// The devices of the description, in order; a malformed entry is reported
// (once, when the card is made) and left out.
std::vector<device_spec> devices_of(const core_config& config, bool report = false);

std::string attribute_of(const device_spec& spec, const char* name, const char* fallback);

// A fresh device as its kind comes from the factory, with the description's
// values.
void make_fresh(device_state& device, const device_spec& spec);

// ---- The memory form, which every kind but the multiplexer keeps ----

// The register that a written data byte goes to (counted), or nullopt for the
// first byte after a write start, which names the register.
std::optional<uint8_t> register_of_write(device_state& device, uint8_t byte);
// The register that a read byte comes from.
inline uint8_t register_of_read(device_state& device) {
    return device.pointer++;
}
inline void store(uint8_t* at, uint8_t byte) {
    if (at != nullptr) {
        *at = byte;
    }
}
inline uint8_t load(const uint8_t* at) {
    return at == nullptr ? 0 : *at;
}

// A device of plain memory: size bytes from 0 (an EEPROM, an SFP module's two).
template <unsigned size>
void write_plain(device_state& device, unsigned base, uint8_t byte) {
    if (auto reg = register_of_write(device, byte); reg && base + *reg < size) {
        device.memory[base + *reg] = byte;
    }
}
template <unsigned size>
uint8_t read_plain(device_state& device, unsigned base) {
    const unsigned offset = base + register_of_read(device);
    return offset < size ? device.memory[offset] : 0;
}

// A device of paged memory (a clock chip, a module): byte_at finds a
// register's byte on the current page (nullptr: none there), and the page
// register reads back the page. select takes a byte written to the page
// register and tells whether the byte is kept in memory too.
template <uint8_t page_register, bool (*select)(device_state&, uint8_t),
          uint8_t* (*byte_at)(device_state&, unsigned)>
void write_paged(device_state& device, unsigned base, uint8_t byte) {
    auto reg = register_of_write(device, byte);
    if (reg && (*reg != page_register || select(device, byte))) {
        store(byte_at(device, base + *reg), byte);
    }
}
template <uint8_t page_register, uint8_t* (*byte_at)(device_state&, unsigned)>
uint8_t read_paged(device_state& device, unsigned base) {
    const uint8_t reg = register_of_read(device);
    return reg == page_register ? device.page : load(byte_at(device, base + reg));
}

// A module's text field, space padded; "_" stands for a space.
void put_text(uint8_t* at, size_t size, std::string text);
// Big-endian 16-bit words, repeat times over.
void put_words(uint8_t* at, std::initializer_list<uint16_t> values, unsigned repeat = 1);

}  // namespace qorl::sim::i2c
