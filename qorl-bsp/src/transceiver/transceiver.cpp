/*
 * Identifies a pluggable optical module over I2C, reads its vendor texts and live monitor values,
 * and switches its power mode. The identifier byte picks the module family, and get_module_stats
 * and set_qsfp_power_mode dispatch on it to the sfp, qsfp or qsfp_dd functions. Those share small
 * helpers that read registers, convert raw words and throw on a failed transfer. No state is kept
 * here, but the module itself remembers its selected memory page, so functions that read paged
 * registers select the page first.
 */
#include "transceiver/transceiver.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace qorl::bsp::transceiver {

// Names more identifiers than get_module_type accepts; the extra ones serve its error message.
std::map<std::uint8_t, std::string> const identifier_t::to_str = {
    {0x00, "Unknown"},
    {0x01, "GBIC"},
    {0x02, "Soldered module/connector"},
    {0x03, "SFP/SFP+/SFP28 or later"},
    {0x04, "300 pin XBI"},
    {0x05, "XENPACK"},
    {0x06, "XFP"},
    {0x07, "XFF"},
    {0x08, "XFP-E"},
    {0x09, "XPAK"},
    {0x0A, "X2"},
    {0x0B, "DWDM-SFP/SFP+"},
    {0x0C, "QSFP"},
    {0x0D, "QSFP+ or later"},
    {0x0E, "CXP or later"},
    {0x0F, "Shielded mini multilane HD 4X"},
    {0x10, "Shielded mini multilane HD 8X"},
    {0x11, "QSFP28 or later"},
    {0x12, "CXP2 (aka CXP28) or later"},
    {0x13, "CDFP (Style 1/Style 2)"},
    {0x14, "Shielded mini multilane HD 4X fanout cable"},
    {0x15, "Shielded mini multilane HD 8X fanout cable"},
    {0x16, "CDFP (Style 3)"},
    {0x17, "microQSFP"},
    {0x18, "QSFP-DD Double Density 8X pluggable transceiver"},
    {0x19, "QSFP 8X pluggable transceiver"},
    {0x1A, "SFP-DD Double Density 2X pluggable transceiver"},
    {0x1B, "DSFP Dual Small From Factor Pluggable transceiver"},
    {0x1C, "x4 MiniLink/Oculink"},
    {0x1D, "x8 MiniLink"},
    {0x1E, "QSFP+ or later with Common Management Interface Specification (CMIS)"},
    {0xFF, "no transceiver detected"},
};

namespace {

constexpr std::uint8_t module_device = 0x50;
constexpr std::uint8_t sfp_diagnostics_device = 0x51;
// Writing a page number to this register chooses what offsets 128 to 255 show; offsets below 128
// are the same for each page.
constexpr std::uint8_t page_register = 127;

// Scale factors are single-precision constants, as the module tools use.
constexpr float volt_step = 0.0001f;
constexpr float milliwatt_step = 0.0001f;
constexpr float milliamp_step = 0.002f;

// Takes the error code from the current errno, so call it straight after the failed transfer,
// before another call can change it.
[[noreturn]] void fail(char const* text) {
    throw std::system_error(errno, std::generic_category(), text);
}

void read(qorl::v6::i2c::bus& bus, std::uint8_t device, std::uint8_t offset, std::uint8_t* bytes,
          std::size_t size, char const* text) {
    if (qorl_i2c_bus_read_register(bus.get(), device, offset, bytes, size) < 0) {
        fail(text);
    }
}

void write_byte(qorl::v6::i2c::bus& bus, std::uint8_t offset, std::uint8_t value,
                char const* text) {
    if (qorl_i2c_bus_write_register(bus.get(), module_device, offset, &value, 1) < 0) {
        fail(text);
    }
}

// The choice stays in the module after the call, so a later reader of upper memory cannot assume
// page 0.
void select_page(qorl::v6::i2c::bus& bus, std::uint8_t page, char const* text) {
    write_byte(bus, page_register, page, text);
}

// Registers hold the high byte first: 0x0C, 0xE4 gives 0x0CE4, which is 3300.
std::uint16_t word(std::uint8_t const* at) {
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

double temperature(std::uint8_t const* at) {
    return static_cast<std::int8_t>(at[0]) + at[1] / 256.0;
}

// The raw word is unsigned: 0x80E8 is 33000, which at volt_step gives about 3.3 V.
double scaled(std::uint8_t const* at, float step) {
    return word(at) * static_cast<double>(step);
}

std::uint8_t identifier(qorl::v6::i2c::bus& bus) {
    std::uint8_t id = 0;
    read(bus, module_device, 0, &id, 1, "Cannot read transceived identifier");
    return id;
}

std::string text_of(std::uint8_t id) {
    auto const found = identifier_t::to_str.find(id);
    return found == identifier_t::to_str.end() ? "Unknown" : found->second;
}

}  // namespace

// Identifier 0xFF counts as an empty slot and returns none, while other identifiers outside the
// three families throw std::runtime_error.
module_type_t get_module_type(qorl::v6::i2c::bus& bus) {
    std::uint8_t const id = identifier(bus);
    switch (id) {
        case 0x03:
            return module_type_t::sfp;
        case 0x0C:
        case 0x0D:
        case 0x11:
            return module_type_t::qsfp;
        case 0x18:
            return module_type_t::qsfp_dd;
        case 0xFF:
            return module_type_t::none;
        default:
            break;
    }
    char number[8];
    // The number is not padded, so identifier 0x06 reads "0x6 (XFP)"; two hex digits at most fit
    // the buffer easily.
    std::snprintf(number, sizeof number, "%x", unsigned{id});
    std::string message = std::string("Unsupported transceiver found with identifier 0x") + number;
    auto const found = identifier_t::to_str.find(id);
    if (found != identifier_t::to_str.end()) {
        message += " (" + found->second + ")";
    }
    throw std::runtime_error(message);
}

std::string get_module_type_str(qorl::v6::i2c::bus& bus) {
    return text_of(identifier(bus));
}

std::string read_string(qorl::v6::i2c::bus& bus, std::uint8_t device, std::uint8_t offset,
                        std::uint8_t length) {
    // The extra zero byte ends the text even when all length bytes are filled. The conversion
    // stops at the first zero byte, and then only trailing spaces go, so spaces inside a name
    // survive.
    std::vector<std::uint8_t> buffer(std::size_t{length} + 1, 0);
    (void)qorl_i2c_bus_read_register(bus.get(), device, offset, buffer.data(), length);
    std::string text(reinterpret_cast<char const*>(buffer.data()));
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// An empty slot gives nullopt, and an unsupported module throws out of get_module_type before any
// vendor field is read. A module without usable diagnostics still returns its type and vendor
// texts, with info.stats left as constructed.
std::optional<transceiver_info_t> get_module_stats(qorl::v6::i2c::bus& bus) {
    module_type_t const type = get_module_type(bus);
    if (type == module_type_t::none) {
        return std::nullopt;
    }
    transceiver_info_t info;
    info.type = get_module_type_str(bus);
    switch (type) {
        case module_type_t::sfp: {
            info.vendor_name = sfp::read_vendor_name(bus);
            info.vendor_pn = sfp::read_vendor_pn(bus);
            if (auto stats = sfp::read_stats(bus)) {
                info.stats = *stats;
            }
            break;
        }
        case module_type_t::qsfp: {
            info.vendor_name = qsfp::read_vendor_name(bus);
            info.vendor_pn = qsfp::read_vendor_pn(bus);
            if (auto stats = qsfp::read_stats(bus)) {
                info.stats = *stats;
            }
            break;
        }
        case module_type_t::qsfp_dd: {
            info.vendor_name = qsfp_dd::read_vendor_name(bus);
            info.vendor_pn = qsfp_dd::read_vendor_pn(bus);
            if (auto stats = qsfp_dd::read_stats(bus)) {
                info.stats = *stats;
            }
            break;
        }
        // Cannot be reached after the early return; it keeps the switch complete over the enum.
        case module_type_t::none:
            break;
    }
    return info;
}

void set_qsfp_power_mode(qorl::v6::i2c::bus& bus, qsfp_power_mode_t mode) {
    switch (get_module_type(bus)) {
        case module_type_t::qsfp:
            qsfp::set_power_mode(bus, mode);
            return;
        case module_type_t::qsfp_dd:
            qsfp_dd::set_power_mode(bus, mode);
            return;
        // An SFP module is accepted and left untouched, whereas an empty slot ends in the
        // exception below.
        case module_type_t::sfp:
            return;
        case module_type_t::none:
            break;
    }
    throw std::runtime_error("Cannot set low power mode");
}

namespace sfp {

std::string read_vendor_name(qorl::v6::i2c::bus& bus) {
    return read_string(bus, module_device, 20, 16);
}

std::string read_vendor_pn(qorl::v6::i2c::bus& bus) {
    return read_string(bus, module_device, 40, 16);
}

std::optional<stats_t> read_stats(qorl::v6::i2c::bus& bus) {
    std::uint8_t type = 0;
    read(bus, module_device, 92, &type, 1, "Cannot read SFP diagnostics monitoring type register");
    // Bit 5 marks internally calibrated diagnostics, whose raw words can be scaled with the fixed
    // steps. Without it the diagnostics device is not addressed at all.
    if ((type & 0x20) == 0) {
        return std::nullopt;
    }
    std::uint8_t b[10] = {};
    read(bus, sfp_diagnostics_device, 96, b, sizeof b, "Cannot read SFP diagnostics registers");
    // The block holds temperature, voltage, bias, transmit power and receive power in that order.
    // The initialiser is positional and follows the fields of stats_t instead, hence the offsets
    // 0, 2, 8, 6, 4; reordering those fields would silently swap values.
    return stats_t{temperature(b), scaled(b + 2, volt_step), scaled(b + 8, milliwatt_step),
                   scaled(b + 6, milliwatt_step), scaled(b + 4, milliamp_step)};
}

}  // namespace sfp

namespace qsfp {

std::string read_vendor_name(qorl::v6::i2c::bus& bus) {
    // Offset 148 lies in paged memory, so whatever page an earlier call left selected must be
    // replaced first.
    select_page(bus, 0x00, "Cannot select QSFP upper memory page");
    return read_string(bus, module_device, 148, 16);
}

std::string read_vendor_pn(qorl::v6::i2c::bus& bus) {
    select_page(bus, 0x00, "Cannot select QSFP upper memory page");
    return read_string(bus, module_device, 168, 16);
}

std::optional<stats_t> read_stats(qorl::v6::i2c::bus& bus) {
    select_page(bus, 0x00, "Cannot select QSFP upper memory page");
    std::uint8_t module[6] = {};
    read(bus, module_device, 22, module, sizeof module,
         "Cannot read QSFP module monitors registers");
    std::uint8_t lanes[16] = {};
    read(bus, module_device, 34, lanes, sizeof lanes,
         "Cannot read QSFP channel monitors registers");
    // The block starts at register 22, so module + 4 is the voltage word at register 26.
    stats_t stats{temperature(module), scaled(module + 4, volt_step), {}};
    // Four receive power words come first and four bias words follow from byte 8. For i = 2 that
    // is registers 38 and 46. Transmit power is not read for this family.
    for (std::size_t i = 0; i < 4; ++i) {
        stats.channels[i].rx_power = scaled(lanes + 2 * i, milliwatt_step);
        stats.channels[i].tx_bias = scaled(lanes + 8 + 2 * i, milliamp_step);
    }
    return stats;
}

void set_power_mode(qorl::v6::i2c::bus& bus, qsfp_power_mode_t mode) {
    std::uint8_t value = 0;
    read(bus, module_device, 93, &value, 1, "Cannot read QSFP power control byte");
    // Both modes set bit 0, and bit 1 then selects low power; the remaining bits are written back
    // as read. From 0x04, low gives 0x07 and the other mode gives 0x05.
    value = mode == qsfp_power_mode_t::low ? static_cast<std::uint8_t>(value | 0x03)
                                           : static_cast<std::uint8_t>((value | 0x01) & ~0x02);
    write_byte(bus, 93, value, "Cannot update QSFP power control byte");
}

}  // namespace qsfp

namespace qsfp_dd {

std::string read_vendor_name(qorl::v6::i2c::bus& bus) {
    select_page(bus, 0x00, "Cannot select QSFP-DD information memory page");
    return read_string(bus, module_device, 129, 16);
}

std::string read_vendor_pn(qorl::v6::i2c::bus& bus) {
    select_page(bus, 0x00, "Cannot select QSFP-DD information page");
    return read_string(bus, module_device, 148, 16);
}

std::optional<stats_t> read_stats(qorl::v6::i2c::bus& bus) {
    // Page 0x01 tells which monitors the module has. Its bytes must be fetched before page 0x11 is
    // selected below, as that replaces them in the same address window.
    select_page(bus, 0x01, "Cannot select QSFP-DD advertising page");
    std::uint8_t implemented[2] = {};
    read(bus, module_device, 159, implemented, sizeof implemented,
         "Cannot read QSFP-DD supported monitors registers");
    // Bits 3 and 4 scale the bias step: code 1 doubles it, code 2 quadruples it, and 0 or 3 leave
    // it alone. With implemented[1] = 0x0F the code is 1, so a step is 0.004 mA and a raw 10000
    // means 40 mA.
    unsigned const code = (implemented[1] >> 3) & 0x03;
    float const multiplier = code == 1 ? 2.0f : code == 2 ? 4.0f : 1.0f;
    float const bias_step = milliamp_step * multiplier;

    // Monitors the module does not advertise keep these initial values; unlike the SFP reader,
    // this one returns a result even when none is present.
    stats_t stats{};
    if ((implemented[0] & 0x01) != 0) {
        std::uint8_t b[4] = {};
        read(bus, module_device, 14, b, sizeof b, "Cannot read QSFP-DD temperature register");
        stats.temperature = temperature(b);
    }
    if ((implemented[0] & 0x02) != 0) {
        std::uint8_t b[4] = {};
        read(bus, module_device, 16, b, sizeof b, "Cannot read QSFP-DD VCC register");
        stats.vcc = scaled(b, volt_step);
    }
    select_page(bus, 0x11, "Cannot select QSFP-DD lane status page");
    // One buffer serves the three lane blocks in turn, each being eight two-byte words. Every
    // block is copied into stats before the next read overwrites it.
    std::uint8_t lanes[16] = {};
    if ((implemented[1] & 0x04) != 0) {
        read(bus, module_device, 186, lanes, sizeof lanes,
             "Cannot read QSFP channel monitors registers");
        for (std::size_t i = 0; i < 8; ++i) {
            stats.channels[i].rx_power = scaled(lanes + 2 * i, milliwatt_step);
        }
    }
    if ((implemented[1] & 0x02) != 0) {
        read(bus, module_device, 154, lanes, sizeof lanes,
             "Cannot read QSFP channel monitors registers");
        for (std::size_t i = 0; i < 8; ++i) {
            stats.channels[i].tx_power = scaled(lanes + 2 * i, milliwatt_step);
        }
    }
    if ((implemented[1] & 0x01) != 0) {
        read(bus, module_device, 170, lanes, sizeof lanes,
             "Cannot read QSFP channel monitors registers");
        for (std::size_t i = 0; i < 8; ++i) {
            stats.channels[i].tx_bias = scaled(lanes + 2 * i, bias_step);
        }
    }
    return stats;
}

void set_power_mode(qorl::v6::i2c::bus& bus, qsfp_power_mode_t mode) {
    std::uint8_t value = 0;
    read(bus, module_device, 26, &value, 1, "Cannot read QSFP-DD module level controls");
    // Low power clears bit 6 and sets bit 4; the other mode clears both, since 0xAF is the
    // complement of 0x50. From 0x41 the results are 0x11 and 0x01, so unrelated bits survive.
    value = mode == qsfp_power_mode_t::low ? static_cast<std::uint8_t>((value & ~0x40) | 0x10)
                                           : static_cast<std::uint8_t>(value & 0xAF);
    write_byte(bus, 26, value, "Cannot update QSFP-DD module level controls");
}

}  // namespace qsfp_dd

}  // namespace qorl::bsp::transceiver
