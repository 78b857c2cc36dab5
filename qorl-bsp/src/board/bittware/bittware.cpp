/*
 * Serves two Bittware cards: serial, sensors and boot image go through the BMC, while MAC
 * addresses and QSFP cages are reached over I2C. A BMC or I2C object that could not be built is
 * noticed only when an operation asks for it, and that operation then throws. The two cage walkers
 * steer a bus to one cage after another and hand it to a visitor, which either collects statistics
 * or sets the power mode. The cards differ in the walker they use, in the path to the EEPROM and
 * in the size of the MAC range.
 */
#include "board/bittware/bittware.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "board/bittware/mac_record.h"
#include "board/helpers/helpers.h"
#include "qorl/log/log.h"

namespace qorl::bsp::board {

namespace bittware = qorl::bsp::bmc::bittware;

std::optional<bittware::bmc> get_bmc(qorl::hw::v5::core const& core,
                                     std::optional<std::string>& failure) {
    try {
        // Constructed in place inside the try, so an exception from the bmc constructor ends up in
        // the handler below.
        return std::optional<bittware::bmc>(std::in_place, core);
    } catch (std::system_error const& error) {
        qorl_log_log(1, __FILE__, __LINE__, "get_bmc",
                     "Could not initialize Bittware BMC subsystem: %s", error.what());
        // ESRCH: no UART core, so no BMC to reach.
        if (error.code() != std::errc::no_such_process) {
            // need_bmc later throws this text in place of its caller's message, so the real cause
            // reaches the user.
            failure = std::string("Could not initialize Bittware BMC subsystem: ") + error.what();
        }
        return std::nullopt;
    }
}

namespace {

constexpr std::uint8_t mux = 0x72;
constexpr std::uint8_t eeprom = 0x50;
constexpr std::uint8_t vv8_eeprom_channel = 0x08;
// One bit per channel; select_channel sends the byte to the multiplexer as it stands.
constexpr std::uint8_t p3r_mux_channels[] = {0x01, 0x02, 0x04, 0x08};
// These share the multiplexer on bus 0 with the EEPROM channel 0x08, so a transfer must not rely
// on the channel an earlier operation left open.
constexpr std::uint8_t vv8_cage_channels[] = {0x10, 0x20, 0x40, 0x80};
constexpr unsigned p3r_cage_buses[] = {1, 2, 3, 4};
constexpr unsigned p3r_mux_bus = 5;

// The BMC; without one, the failed call that left it unbuilt, else message:
// a board that has no BMC.
bittware::bmc& need_bmc(std::optional<bittware::bmc>& bmc,
                        std::optional<std::string> const& failure, char const* message) {
    if (!bmc) {
        throw std::runtime_error(failure ? *failure : std::string(message));
    }
    return *bmc;
}

constexpr char boot_message[] =
    "Could not set/get boot image as Bittware BMC subsustem is not initialized.";

qorl::v6::i2c::i2c& need_i2c_for_cages(std::optional<qorl::v6::i2c::i2c>& i2c) {
    if (!i2c) {
        throw std::runtime_error(
            "Could not get transceiver statistics as no I2C MM bridge core are detected");
    }
    return *i2c;
}

// Opens a channel of the multiplexer. Unchecked, a failed selection would
// leave the previous channel open and the next transfer would reach that
// device instead.
void select_channel(qorl::v6::i2c::bus& bus, std::uint8_t channel) {
    if (qorl_i2c_bus_write(bus.get(), mux, &channel, 1) < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "Cannot select I2C multiplexer channel");
    }
}

// Reads the fixed-size record from bus 0 and leaves its text to parse_mac_record. The EEPROM holds
// only the first address; count comes from the card type and is passed through unchanged.
mac_addresses_t read_mac_eeprom(std::optional<qorl::v6::i2c::i2c>& i2c, bool behind_mux,
                                std::uint64_t count) {
    if (!i2c) {
        throw std::runtime_error(
            "Could not get vendor MAC address as no I2C MM bridge core are detected");
    }
    qorl::v6::i2c::bus bus = get_i2c_bus(*i2c, 0);
    if (behind_mux) {
        // Must come before the read: the EEPROM answers on this bus only while its channel is
        // open.
        select_channel(bus, vv8_eeprom_channel);
    }
    char record[mac_record_size] = {};
    std::int64_t const got = qorl_i2c_bus_read_register(
        bus.get(), eeprom, 0, reinterpret_cast<std::uint8_t*>(record), mac_record_size);
    // Tested while still signed; after the cast below, -1 would be a huge size and be reported as
    // a short read, without errno.
    if (got < 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot read MAC EEPROM");
    }
    // A short read would leave zero bytes at the end of the record, so it is refused before
    // parsing.
    if (static_cast<std::size_t>(got) != mac_record_size) {
        throw std::runtime_error("Not enough byte read from MAC EEPROM");
    }
    return parse_mac_record(record, count);
}

// Walks the cages of a card, calling visit with the bus steered to each.
template <typename Visit>
void p3r_cages(std::optional<qorl::v6::i2c::i2c>& i2c, Visit&& visit) {
    // Checked once before the walk, so without a bridge no cage is visited at all.
    qorl::v6::i2c::i2c& bridge = need_i2c_for_cages(i2c);
    for (unsigned index : p3r_cage_buses) {
        qorl::v6::i2c::bus bus = get_i2c_bus(bridge, index);
        visit(bus);
    }
    // Bus 5 and its multiplexer are optional.
    auto extra = bridge.get_bus(p3r_mux_bus);
    // The card then reports four cages instead of eight; this is not an error.
    if (extra.failed) {
        return;
    }
    qorl::v6::i2c::bus bus = std::move(extra.access_value_or_throw());
    std::uint8_t selection = 0;
    // A probe only: the value read is not used. If nothing answers, the walk ends quietly, but
    // once the multiplexer has answered, a failed channel selection throws.
    if (qorl_i2c_bus_read(bus.get(), mux, &selection, 1) < 0) {
        return;
    }
    for (std::uint8_t channel : p3r_mux_channels) {
        select_channel(bus, channel);
        visit(bus);
    }
}

template <typename Visit>
void vv8_cages(std::optional<qorl::v6::i2c::i2c>& i2c, Visit&& visit) {
    // One bus object serves all four cages; only the multiplexer channel changes between visits.
    qorl::v6::i2c::bus bus = get_i2c_bus(need_i2c_for_cages(i2c), 0);
    for (std::uint8_t channel : vv8_cage_channels) {
        select_channel(bus, channel);
        visit(bus);
    }
}

// Adds exactly one entry per visit, so an entry's index is the cage's place in the walk: on the
// P3R, index 4 is the first cage behind the multiplexer. The lambda holds a reference, so result
// must outlive the walk.
auto collect(transceivers_t& result) {
    return [&result](qorl::v6::i2c::bus& bus) {
        result.push_back(qorl::bsp::transceiver::get_module_stats(bus));
    };
}

auto set_mode(qorl::bsp::transceiver::qsfp_power_mode_t mode) {
    return [mode](qorl::v6::i2c::bus& bus) {
        // An empty cage has no mode to set; the cages after it still get theirs.
        if (qorl::bsp::transceiver::get_module_type(bus) ==
            qorl::bsp::transceiver::module_type_t::none) {
            return;
        }
        qorl::bsp::transceiver::set_qsfp_power_mode(bus, mode);
    };
}

}  // namespace

// ---- Both cards ----

bittware_card::bittware_card(qorl::hw::v5::core& root)
    : i2c(get_i2c(root)), bmc(get_bmc(root, bmc_failure)) {}

std::optional<std::string> bittware_card::get_serial() {
    return need_bmc(bmc, bmc_failure,
                    "Could not get board serial as Bittware BMC subsystem is not initialized.")
        .get_serial();
}

sensors_t bittware_card::get_sensors() {
    return need_bmc(bmc, bmc_failure,
                    "Could not get board sensors as Bittware BMC subsystem is not initialized.")
        .get_sensors();
}

boot_image_t bittware_card::get_current_boot_image() {
    auto const status = static_cast<std::uint32_t>(
        need_bmc(bmc, bmc_failure, boot_message).get_fpga_config_status());
    // The BMC's number is cast directly to boot_image_t, so the range is checked first: 0 to 2
    // pass, 3 throws. A negative value would be large after the unsigned cast and throw too.
    if (status > 2) {
        throw std::runtime_error("Unknown FPGA configuration status received from BMC.");
    }
    return static_cast<boot_image_t>(status);
}

boot_image_t bittware_card::get_boot_image() {
    auto const image =
        static_cast<std::uint32_t>(need_bmc(bmc, bmc_failure, boot_message).get_boot_image());
    // Same bound as for the configuration status, since this value is also cast by number.
    if (image > 2) {
        throw std::runtime_error("Unknown boot image received from BMC.");
    }
    return static_cast<boot_image_t>(image);
}

void bittware_card::set_boot_image(boot_image_t image) {
    // Fetched before the switch, so a missing BMC is reported ahead of an unknown image.
    bittware::bmc& controller = need_bmc(bmc, bmc_failure, boot_message);
    // Maps by name between the board's enum and the BMC's enum, unlike the getters, which cast by
    // number. A new image needs a case here and a higher bound in both getters.
    switch (image) {
        case boot_image_t::none:
            return controller.set_boot_image(bittware::boot_image_t::none);
        case boot_image_t::primary:
            return controller.set_boot_image(bittware::boot_image_t::primary);
        case boot_image_t::backup:
            return controller.set_boot_image(bittware::boot_image_t::backup);
    }
    // Reached only by a value outside the three enumerators, as a cast can produce.
    throw std::runtime_error("Unknown boot image to set.");
}

// ---- XUP-P3R ----

xupp3r::xupp3r(qorl::hw::v5::core& root) : bittware_card(root) {}

std::optional<mac_addresses_t> xupp3r::get_mac_addresses() {
    // The P3R has its EEPROM directly on bus 0, so no channel is selected.
    return read_mac_eeprom(i2c, false, 32);
}
transceivers_t xupp3r::get_transceivers_stats() {
    transceivers_t result;
    // If a visit throws, the entries collected so far are lost with result; the caller gets all
    // cages or an exception.
    p3r_cages(i2c, collect(result));
    return result;
}
void xupp3r::set_qsfp_power_mode(qorl::bsp::transceiver::qsfp_power_mode_t mode) {
    // Cages are set one by one: when a later one throws, the earlier ones have already been given
    // the new mode.
    p3r_cages(i2c, set_mode(mode));
}

// ---- XUP-VV8 ----

xupvv8::xupvv8(qorl::hw::v5::core& root) : bittware_card(root) {}

std::optional<mac_addresses_t> xupvv8::get_mac_addresses() {
    // Here the EEPROM sits behind the multiplexer, and the range is twice that of the P3R.
    return read_mac_eeprom(i2c, true, 64);
}
transceivers_t xupvv8::get_transceivers_stats() {
    transceivers_t result;
    vv8_cages(i2c, collect(result));
    return result;
}
void xupvv8::set_qsfp_power_mode(qorl::bsp::transceiver::qsfp_power_mode_t mode) {
    vv8_cages(i2c, set_mode(mode));
}

}  // namespace qorl::bsp::board
