// Pluggable modules in a board's cages, read over the cage's I2C bus: SFP
// (SFF-8472), QSFP (SFF-8636) and QSFP-DD (CMIS) identity, diagnostics and
// power mode. The board types steer their multiplexers to the cage first.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "cores/i2c.h"

namespace qorl::bsp::transceiver {

struct identifier_t {
    // SFF-8024 identifier texts.
    static std::map<std::uint8_t, std::string> const to_str;
};

enum class module_type_t { none = 0, sfp = 1, qsfp = 2, qsfp_dd = 3 };

enum class qsfp_power_mode_t { high = 0, low = 1 };

namespace sfp {
struct stats_t {
    double temperature;
    double vcc;
    double rx_power;
    double tx_power;
    double tx_bias;
};
}  // namespace sfp

namespace qsfp {
struct channel_stats_t {
    double rx_power;
    double tx_bias;
};
struct stats_t {
    double temperature;
    double vcc;
    std::array<channel_stats_t, 4> channels;
};
}  // namespace qsfp

namespace qsfp_dd {
struct channel_stats_t {
    std::optional<double> rx_power;
    std::optional<double> tx_power;
    std::optional<double> tx_bias;
};
struct stats_t {
    std::optional<double> temperature;
    std::optional<double> vcc;
    std::array<channel_stats_t, 8> channels;
};
}  // namespace qsfp_dd

struct transceiver_info_t {
    std::string type;
    std::string vendor_name;
    std::string vendor_pn;
    std::optional<std::variant<sfp::stats_t, qsfp::stats_t, qsfp_dd::stats_t>> stats;
};

module_type_t get_module_type(qorl::v6::i2c::bus& bus);
std::string get_module_type_str(qorl::v6::i2c::bus& bus);
// Empty for an empty cage.
std::optional<transceiver_info_t> get_module_stats(qorl::v6::i2c::bus& bus);
// Nothing for an SFP module; an empty cage is refused.
void set_qsfp_power_mode(qorl::v6::i2c::bus& bus, qsfp_power_mode_t mode);
// A fixed-length text field, trailing spaces removed; a failed read gives
// what arrived (nothing: an empty text).
std::string read_string(qorl::v6::i2c::bus& bus, std::uint8_t device, std::uint8_t offset,
                        std::uint8_t length);

namespace sfp {
std::string read_vendor_name(qorl::v6::i2c::bus& bus);
std::string read_vendor_pn(qorl::v6::i2c::bus& bus);
// Empty when the module is not internally calibrated.
std::optional<stats_t> read_stats(qorl::v6::i2c::bus& bus);
}  // namespace sfp

namespace qsfp {
std::string read_vendor_name(qorl::v6::i2c::bus& bus);
std::string read_vendor_pn(qorl::v6::i2c::bus& bus);
std::optional<stats_t> read_stats(qorl::v6::i2c::bus& bus);
void set_power_mode(qorl::v6::i2c::bus& bus, qsfp_power_mode_t mode);
}  // namespace qsfp

namespace qsfp_dd {
std::string read_vendor_name(qorl::v6::i2c::bus& bus);
std::string read_vendor_pn(qorl::v6::i2c::bus& bus);
std::optional<stats_t> read_stats(qorl::v6::i2c::bus& bus);
void set_power_mode(qorl::v6::i2c::bus& bus, qsfp_power_mode_t mode);
}  // namespace qsfp_dd

}  // namespace qorl::bsp::transceiver
