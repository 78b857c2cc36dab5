/*
 * Turns keywords into board settings and board readings into sections ready to print. The setters
 * look a keyword up in the same tables that completed it on the command line, then hand the
 * resulting enum value to the board. The getters return their section by value and print nothing
 * themselves, so a reading that throws leaves no partial report behind. Choosing the output and
 * reporting errors is left to the caller.
 */
#include "board_monitor.h"

#include <sstream>
#include <stdexcept>

#include "board_words.h"
#include "utils/board_list.h"

namespace qorl::bsp {

namespace {

std::string text_of(qorl::v6::mac_address const& address) {
    std::ostringstream text;
    text << address;
    return text.str();
}

// Takes the stat by value, so the shared templates such as name_stat keep their contents and only
// the returned copy carries the value.
template <typename T>
section::stat_t filled(section::stat_t stat, T const& value) {
    stat.set_value(value);
    return stat;
}

}  // namespace

board_monitor::board_monitor(qorl::hw::v5::accelerator_descriptor const& descriptor)
    : info_(descriptor), board_(descriptor) {}

void board_monitor::setup_board() {
    board_.setup_macs();
    board_.reload_macs();
}

std::string board_monitor::get_accelerator_name() {
    return info_.name();
}

using board_monitor_p::abbreviation;
using board_monitor_p::boot_images;
using board_monitor_p::power_modes;

void board_monitor::set_boot_image(std::string const& image) {
    // abbreviation::none replaces the table's own substring rule for this lookup: "primary" is
    // accepted, "p" is not. The lambda supplies a std::runtime_error, the type that step() in
    // main.cpp turns into a "fail" line.
    board_.set_boot_image(boot_images.value_or_throw(
        image, abbreviation::none, [] { return std::runtime_error("Unknown boot image to set"); }));
}

void board_monitor::set_qsfp_power_mode(std::string const& mode) {
    board_.set_qsfp_power_mode(power_modes.value_or_throw(mode, abbreviation::none, [&] {
        return std::runtime_error("Invalid QSFP power mode: " + mode);
    }));
}

void board_monitor::set_transceiver_speeds(std::vector<std::string> const& speeds) {
    // All words are converted before the board is called, so one unknown speed in the list means
    // that no transceiver is changed.
    std::vector<board::transceiver_speed_t> converted;
    for (std::string const& speed : speeds) {
        converted.push_back(board_monitor_p::speeds.value_or_throw(
            speed, abbreviation::none, [] { return std::runtime_error("Invalid speed"); }));
    }
    board_.set_transceiver_speeds(converted);
}

section board_monitor::get_board_info() {
    board::board_info_t const info = board_.get_info();
    std::string const name = info_.name();
    section::stat_t const serial = get_board_serial_stat(board_, name);

    section report("Accelerator");
    report.add_stat(filled(name_stat, info_.name()));
    report.add_stat(filled(id_stat, info_.id()));
    report.add_stat(filled(board_model_stat, info_.board_model()));
    report.add_stat(serial);
    report.add_stat(section::stat_t{"FPGA device", info.device_id, color::green, true});
    report.add_stat("FPGA serial", info.fpga_serial, color::orange);
    std::vector<qorl::v6::mac_address> const macs = board_.get_mac_addresses();
    // Without any address the line is left out. Two or more are shown as a range from the first to
    // the last, and those in between are not printed.
    if (macs.size() == 1) {
        report.add_stat("MAC address", text_of(macs.front()), color::blue);
    } else if (macs.size() >= 2) {
        report.add_stat("MAC addresses", text_of(macs.front()) + " - " + text_of(macs.back()),
                        color::blue);
    }
    std::ostringstream temperature;
    temperature << info.temperature << "°C";
    report.add_stat("Temperature", temperature.str(), color::vermilion);
    return report;
}

void add_boot_image_stat(section& report, std::string const& name, board::boot_image_t& image) {
    // Each enumerator returns from its own case and there is no default, so compilers can warn
    // when a new enumerator is not handled. The line after the switch is reached only by a value
    // outside the enumerators.
    switch (image) {
        case board::boot_image_t::primary:
            report.add_stat(name, "primary", color::green);
            return;
        case board::boot_image_t::backup:
            report.add_stat(name, "backup", color::yellow);
            return;
        case board::boot_image_t::none:
            report.add_stat(name, "none", color::red);
            return;
    }
    report.add_stat(name, "", color::red);
}

section board_monitor::get_boot_image() {
    // These two are not const because add_boot_image_stat takes its image by non-const reference.
    // Both are read before the section is built; show_all_info catches unsupported_feature from
    // here and goes on.
    board::boot_image_t current = board_.get_current_boot_image();
    board::boot_image_t next = board_.get_boot_image();
    section report("Boot image");
    add_boot_image_stat(report, "Current boot", current);
    add_boot_image_stat(report, "Next reload", next);
    return report;
}

section board_monitor::get_flash_info() {
    board::flash_info_t const info = board_.get_flash_info();
    section report("Flash memory");
    // The MB figure is an integer division by 1048576 and rounds down: 134217728 bytes give 128
    // MB, and anything below 1048576 bytes gives 0 MB.
    report.add_stat("Memory size",
                    std::to_string(info.memory_size) + " bytes (" +
                        std::to_string(info.memory_size / 1048576) + " MB)",
                    color::orange);
    report.add_stat("Sector size", std::to_string(info.sector_size) + " bytes", color::blue);
    // The reference points into report.items, so fill the list before adding anything else to the
    // report, which could move it. The list sits one level below the report, and the sum is cast
    // back from int to the 16-bit depth.
    auto& sections = std::get<section::caption_list>(report.items.emplace_back(
        std::in_place_type<section::caption_list>, "Sections", std::uint16_t(report.depth + 1)));
    for (auto const& [name, range] : info.sections) {
        sections.items.emplace_back(section::stat_t{name, range, color::bold});
    }
    return report;
}

section board_monitor::get_sensors() {
    board::sensors_t const sensors = board_.get_sensors();
    section report("Sensors");
    // A board without sensors gets one red line in place of a table that has headings but no rows.
    if (sensors.sensors.empty()) {
        report.add_stat("Info", "No sensors available", color::red);
        return report;
    }
    auto& table = std::get<section::array>(report.items.emplace_back(
        std::in_place_type<section::array>,
        section::array{"sensors", "Sensor", sensors.columns, {}, std::uint16_t(report.depth + 1)}));
    // One row per sensor, in the board's order; the column headings were set once for the whole
    // table above.
    for (board::sensor_t const& sensor : sensors.sensors) {
        table.rows.push_back({sensor.name, sensor.values, color::normal});
    }
    return report;
}

}  // namespace qorl::bsp
