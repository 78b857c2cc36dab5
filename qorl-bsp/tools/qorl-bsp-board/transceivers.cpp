// The transceiver report: one port per cage, its module and diagnostics.
#include <cmath>
#include <iomanip>
#include <sstream>

#include "board_monitor.h"

namespace qorl::bsp {

// Fixed notation keeps trailing zeros, so 3.3 with unit "V" and precision 3 gives "3.300 V".
template <typename T>
std::string stat_str(T value, std::string unit, std::uint64_t precision) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(static_cast<int>(precision)) << value << ' ' << unit;
    return text.str();
}

// The dBm figure is 10 * log10 of the milliwatts: 1 gives "1.000 mW (0.000 dBm)" and 0.5 gives
// "0.500 mW (-3.010 dBm)". Fixed notation and the 3 decimals stay set on the stream for both
// numbers.
template <typename T>
std::string optical_power_str(T value) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << value << " mW";
    // log10(0) is minus infinity, so a power of exactly 0 shows milliwatts only. The test uses the
    // value, not its rounded text: 0.0001 still gives "0.000 mW (-40.000 dBm)".
    if (value != 0) {
        text << " (" << 10 * std::log10(value) << " dBm)";
    }
    return text.str();
}

// The template bodies are visible in this source file alone, so these instantiations are what
// other files link against. Using another value type elsewhere needs its own line here and in the
// header.
template std::string stat_str<double>(double, std::string, std::uint64_t);
template std::string optical_power_str<double>(double);

namespace {

constexpr char const* unavailable = "unavailable";

// An optional value as its text, or "unavailable" in red.
template <typename Format>
void add_optional(section& report, std::string const& name, std::optional<double> const& value,
                  color c, Format format) {
    // The formatter runs only when there is a value, so the lambdas passed in can take a plain
    // double. A reading of 0 counts as present and is formatted, not shown as unavailable.
    if (value) {
        report.add_stat(name, format(*value), c);
    } else {
        report.add_stat(name, unavailable, color::red);
    }
}

void add_channel(section& channel, transceiver::qsfp_dd::channel_stats_t const& lane) {
    add_optional(channel, "RX power", lane.rx_power, color::green,
                 [](double v) { return optical_power_str(v); });
    add_optional(channel, "TX power", lane.tx_power, color::blue,
                 [](double v) { return optical_power_str(v); });
    add_optional(channel, "TX bias", lane.tx_bias, color::vermilion,
                 [](double v) { return stat_str(v, "mA", 3); });
}

section& get_qsfp_dd_stats(transceiver::qsfp_dd::stats_t const& stats, section& port) {
    add_optional(port, "Temperature", stats.temperature, color::vermilion,
                 [](double v) { return stat_str(v, "°C", 3); });
    add_optional(port, "VCC", stats.vcc, color::yellow,
                 [](double v) { return stat_str(v, "V", 3); });
    // The first lane stands for all of them. If it has even one reading, every lane is listed and
    // its absent readings show as "unavailable"; if it has none, the list is left out. front()
    // needs at least one channel.
    auto const& first = stats.channels.front();
    if (!first.rx_power && !first.tx_power && !first.tx_bias) {
        return port;  // the module implements no lane monitor
    }
    section::list& channels = port.add_list("Channels");
    for (std::size_t i = 0; i < stats.channels.size(); ++i) {
        add_channel(channels.add_section("Channel " + std::to_string(i), "Channel", channels.depth),
                    stats.channels[i]);
    }
    return port;
}

}  // namespace

// An SFP module has a single lane, so its readings go into one section instead of a numbered list.
// The returned reference is the port passed in, already filled.
section& get_sfp_stats(transceiver::sfp::stats_t const& stats, section& port) {
    port.add_stat("Temperature", stat_str(stats.temperature, "°C", 2), color::vermilion);
    port.add_stat("VCC", stat_str(stats.vcc, "V", 3), color::yellow);
    section& channel = port.add_section("Channel info");
    channel.add_stat("RX power", optical_power_str(stats.rx_power), color::green);
    channel.add_stat("TX power", optical_power_str(stats.tx_power), color::blue);
    channel.add_stat("TX bias", stat_str(stats.tx_bias, "mA", 3), color::vermilion);
    return port;
}

section& get_qsfp_stats(transceiver::qsfp::stats_t const& stats, section& port) {
    port.add_stat("Temperature", stat_str(stats.temperature, "°C", 3), color::vermilion);
    port.add_stat("VCC", stat_str(stats.vcc, "V", 3), color::yellow);
    section::list& channels = port.add_list("Channels");
    for (std::size_t i = 0; i < stats.channels.size(); ++i) {
        // Channels are numbered from 0 and placed at the depth of the list itself, as for QSFP-DD.
        section& channel =
            channels.add_section("Channel " + std::to_string(i), "Channel", channels.depth);
        channel.add_stat("RX power", optical_power_str(stats.channels[i].rx_power), color::green);
        channel.add_stat("TX bias", stat_str(stats.channels[i].tx_bias, "mA", 3), color::vermilion);
    }
    return port;
}

section::caption_list board_monitor::get_transceivers_info() {
    auto const cages = board_.get_transceivers();
    section::caption_list list("Transceivers", 0);
    std::uint16_t index = 0;
    for (auto const& cage : cages) {
        // The index advances before the cage is checked, so empty cages keep their number: a
        // module, an empty cage and a module give Port 0, Port 1 and Port 2.
        section& port = list.add_section("Port " + std::to_string(index++), "Port",
                                         std::uint16_t(list.depth + 1));
        if (!cage) {
            port.add_stat("Type", "no transceiver detected", color::bold);
            continue;
        }
        port.add_stat("Type", cage->type, color::bold);
        port.add_stat({"Vendor name", cage->vendor_name, color::orange, true});
        port.add_stat({"Vendor PN", cage->vendor_pn, color::blue, true});
        // A module can be identified without having diagnostics. Its type and vendor lines are
        // already in the port by now, and only the readings are replaced by this line.
        if (!cage->stats) {
            port.add_stat("Sensors", "Not available", color::red);
            continue;
        }
        // The type of the stored stats selects the lambda. Each one fills the port through its
        // reference, so the returned references are not needed. An alternative added to the
        // variant without a lambda here fails to compile.
        std::visit(overloaded{
                       [&](transceiver::sfp::stats_t const& s) { get_sfp_stats(s, port); },
                       [&](transceiver::qsfp::stats_t const& s) { get_qsfp_stats(s, port); },
                       [&](transceiver::qsfp_dd::stats_t const& s) { get_qsfp_dd_stats(s, port); },
                   },
                   *cage->stats);
    }
    return list;
}

}  // namespace qorl::bsp
