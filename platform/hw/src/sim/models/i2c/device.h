// The devices on the I2C bridge's buses, as the bridge, its controller and
// the parser of the "devices" text share them (devices.cpp reads the text,
// device.cpp holds what each kind does with its bytes).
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
#include <string>
#include <utility>
#include <vector>

#include "sim/model.h"

namespace qorl::sim::i2c {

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

bool number(const std::string& text, unsigned long most, unsigned long& value);

// The devices of the description, in order; a malformed entry is reported
// (once, when the card is made) and left out.
std::vector<device_spec> devices_of(const core_config& config, bool report = false);

std::string attribute_of(const device_spec& spec, const char* name, const char* fallback);

const char* kind_name(kind what);

// A fresh device as its kind comes from the factory, with the description's
// values.
void fill(device_state& device, const device_spec& spec);

// A written byte: the register of the transfer first, then data (counted).
void write_byte(device_state& device, const device_spec& spec, unsigned base, uint8_t byte);

uint8_t read_byte(device_state& device, const device_spec& spec, unsigned base);

}  // namespace qorl::sim::i2c
