/*
 * Serves serial, MAC address, sensor, transceiver and clock speed requests for the U50, U55C and
 * U200 boards. The board classes are thin: each holds an optional XMC and an optional I2C core,
 * and passes them to shared helpers that throw when the needed one is absent. A board therefore
 * still constructs without its XMC, and only the calls that depend on it fail. On the U200,
 * transceiver access runs in a fixed order: enable the I2C pin, get the bus, select a cage, then
 * talk to its module.
 */
#include "board/alveo/alveo.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "board/helpers/helpers.h"
#include "clocks/clocks.h"
#include "qorl/log/log.h"

namespace qorl::bsp::board {

namespace alveo_registers = qorl::bsp::bmc::alveo::registers;

// Only std::system_error is turned into an empty optional, with the reason logged here; any other
// exception passes through to the board's constructor.
std::optional<qorl::bsp::bmc::alveo::xmc> get_xmc(qorl::hw::v5::core const& core) {
    try {
        return std::optional<qorl::bsp::bmc::alveo::xmc>(std::in_place, core);
    } catch (std::system_error const& error) {
        qorl_log_log(1, __FILE__, __LINE__, "get_xmc",
                     "Could not initialize Alveo XMC subsystem: %s", error.what());
        return std::nullopt;
    }
}

namespace {

constexpr std::uint8_t cage_mux = 0x74;
constexpr std::uint8_t cage_channels[] = {0x01, 0x02};

// The reference points into the caller's optional, so it is valid only as long as that holds its
// value. The message names the operation that needed the XMC.
qorl::bsp::bmc::alveo::xmc& need_xmc(std::optional<qorl::bsp::bmc::alveo::xmc>& xmc,
                                     char const* message) {
    if (!xmc) {
        throw std::runtime_error(message);
    }
    return *xmc;
}

std::string serial_of(std::optional<qorl::bsp::bmc::alveo::xmc>& xmc) {
    return need_xmc(xmc, "Could not get board serial as Alveo XMC subsystem is not initialized.")
        .get_board_serial();
}

mac_addresses_t macs_of(std::optional<qorl::bsp::bmc::alveo::xmc>& xmc) {
    return need_xmc(xmc, "Could not get vendor MAC as Alveo XMC subsystem is not initialized.")
        .get_vendor_macs();
}

sensors_t sensors_of(std::optional<qorl::bsp::bmc::alveo::xmc>& xmc,
                     alveo_registers::sensor_list const& list) {
    return need_xmc(xmc, "Could not get board sensors as Alveo XMC subsystem is not initialized.")
        .get_sensors(list);
}

void apply_speeds(std::optional<qorl::v6::i2c::i2c> const& i2c, clocks::clock_conf conf) {
    if (!i2c) {
        throw std::runtime_error(
            "Could not apply speed configuration as no I2C MM bridge core are detected");
    }
    qorl::v6::i2c::bus bus = get_i2c_bus(*i2c, 0);
    clocks::apply_clock_configuration(bus, conf);
}

// Sets bit 0 of the control pins by read, modify and write, so the other pins keep their level:
// 0x6 becomes 0x7. A read that yields no pin word is reported as ERANGE, because pins would then
// still be the initial 0 and writing it back would clear the others. errno is copied right after
// the failing call, before anything else can change it.
void enable_i2c(qorl::v6::i2c::i2c& i2c) {
    std::uint32_t pins = 0;
    int const count = qorl_i2c_read_control_pins(i2c.get(), &pins);
    int error = 0;
    if (count < 0) {
        error = errno;
    } else if (count < 1) {
        error = ERANGE;
    } else if (qorl_i2c_write_control_pins(i2c.get(), (pins & ~1u) | 1u) < 0) {
        error = errno;
    }
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "Could not not set enable I2C pin");
    }
}

// Opens the cage's channel. Unchecked, a failed selection would leave the
// previous cage's channel open and the next transfer would reach that cage.
void select_cage(qorl::v6::i2c::bus& bus, std::uint8_t channel) {
    if (qorl_i2c_bus_write(bus.get(), cage_mux, &channel, 1) < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "Cannot select I2C multiplexer channel");
    }
}

// The pin is enabled on each call, before the bus is obtained, so callers need no earlier setup
// step.
qorl::v6::i2c::bus u200_bus(std::optional<qorl::v6::i2c::i2c>& i2c) {
    if (!i2c) {
        throw std::runtime_error(
            "Could not get transceiver statistics as no I2C MM bridge core are detected");
    }
    enable_i2c(*i2c);
    return get_i2c_bus(*i2c, 0);
}

}  // namespace

// ---- U50 and U55C ----

alveo_u5x::alveo_u5x(qorl::hw::v5::core& root, alveo_registers::sensor_list const& sensors,
                     char const* model)
    : root_core(root), xmc(get_xmc(root)), i2c(get_i2c(root)), sensors(&sensors), model(model) {}

// A missing XMC raises std::runtime_error here; it does not come back as an empty optional.
std::optional<std::string> alveo_u5x::get_serial() {
    return serial_of(xmc);
}
std::optional<mac_addresses_t> alveo_u5x::get_mac_addresses() {
    return macs_of(xmc);
}
// The constructor stored only the address of the sensor list, so the list must outlive the board.
sensors_t alveo_u5x::get_sensors() {
    return sensors_of(xmc, *sensors);
}
transceivers_t alveo_u5x::get_transceivers_stats() {
    throw unsupported_feature(std::string("Transceiver stats are unsupported for Xilinx Alveo ") +
                              model + " boards");
}
void alveo_u5x::set_qsfp_power_mode(qorl::bsp::transceiver::qsfp_power_mode_t) {
    throw unsupported_feature(
        std::string("Setting QSFP power mode is unsupported for Xilinx Alveo ") + model +
        " boards");
}

u50::u50(qorl::hw::v5::core& root) : alveo_u5x(root, alveo_registers::u50_sensors, "U50") {}

void u50::set_transceiver_speeds(std::vector<transceiver_speed_t> speeds) {
    if (speeds.size() != 1) {
        throw std::runtime_error("U50 board needs one transceiver speed");
    }
    // Any speed other than 10G selects the 1G configuration.
    apply_speeds(i2c, speeds[0] == transceiver_speed_t::speed_10g ? clocks::clock_conf::u50_10g
                                                                  : clocks::clock_conf::u50_1g);
}

u55c::u55c(qorl::hw::v5::core& root) : alveo_u5x(root, alveo_registers::u55c_sensors, "U55c") {}

void u55c::set_transceiver_speeds(std::vector<transceiver_speed_t> speeds) {
    if (speeds.size() != 2) {
        throw std::runtime_error("U55c board needs two transceiver speeds");
    }
    auto const bit = [](transceiver_speed_t speed) {
        return speed == transceiver_speed_t::speed_10g ? 1u : 0u;
    };
    // Computes the enumerator from the two speeds, the first weighing 2 and the second 1: neither
    // at 10G gives 2, only the second 3, only the first 4, both 5. This ties the code to the
    // numbering of clock_conf, whose values 2 to 5 must keep this order.
    apply_speeds(i2c, static_cast<clocks::clock_conf>(2 + 2 * bit(speeds[0]) + bit(speeds[1])));
}

// ---- U200 ----

u200::u200(qorl::hw::v5::core& root) : i2c(get_i2c(root)), root_core(root), xmc(get_xmc(root)) {}

std::optional<std::string> u200::get_serial() {
    return serial_of(xmc);
}
std::optional<mac_addresses_t> u200::get_mac_addresses() {
    return macs_of(xmc);
}
sensors_t u200::get_sensors() {
    return sensors_of(xmc, alveo_registers::u200_sensors);
}

// Gives one entry per cage, in the order of cage_channels. If a selection fails, the exception
// discards the entries already gathered.
transceivers_t u200::get_transceivers_stats() {
    transceivers_t result;
    qorl::v6::i2c::bus bus = u200_bus(i2c);
    for (std::uint8_t channel : cage_channels) {
        select_cage(bus, channel);
        result.push_back(qorl::bsp::transceiver::get_module_stats(bus));
    }
    return result;
}

// Cages are handled one after the other with no rollback: when the second one throws, the first
// keeps its new mode.
void u200::set_qsfp_power_mode(qorl::bsp::transceiver::qsfp_power_mode_t mode) {
    qorl::v6::i2c::bus bus = u200_bus(i2c);
    for (std::uint8_t channel : cage_channels) {
        select_cage(bus, channel);
        // An empty cage has no mode to set; the cages after it still get theirs.
        if (qorl::bsp::transceiver::get_module_type(bus) ==
            qorl::bsp::transceiver::module_type_t::none) {
            continue;
        }
        qorl::bsp::transceiver::set_qsfp_power_mode(bus, mode);
    }
}

}  // namespace qorl::bsp::board
