// The board tool's view of one accelerator: its identity and its board,
// built from the same descriptor, and the reports the show commands print.
#pragma once

#include <string>
#include <vector>

#include "accelerator_info/accelerator_info.h"
#include "board/board.h"
#include "output/section.h"
#include "qorl/hw/v5/hw.h"
#include "transceiver/transceiver.h"

namespace qorl::bsp {

class board_monitor {
  public:
    explicit board_monitor(qorl::hw::v5::accelerator_descriptor const& descriptor);

    // The vendor MAC record written, then reloaded by the top-level core.
    void setup_board();
    std::string get_accelerator_name();
    // Full keywords only ("primary", "backup"; "high", "low"; "1G", "10G").
    void set_boot_image(std::string const& image);
    void set_qsfp_power_mode(std::string const& mode);
    void set_transceiver_speeds(std::vector<std::string> const& speeds);

    section get_board_info();
    section get_boot_image();
    section get_flash_info();
    section get_sensors();
    section::caption_list get_transceivers_info();

  private:
    accelerator_info info_;
    board::board board_;
};

// One boot image stat: "primary" green, "backup" yellow, "none" red; any
// other value an empty text in red.
void add_boot_image_stat(section& report, std::string const& name, board::boot_image_t& image);

section& get_sfp_stats(transceiver::sfp::stats_t const& stats, section& port);
section& get_qsfp_stats(transceiver::qsfp::stats_t const& stats, section& port);

// The value in fixed notation with precision decimals, a space and the unit.
template <typename T>
std::string stat_str(T value, std::string unit, std::uint64_t precision);
// Milliwatts with 3 decimals, and the dBm value unless the power is 0.
template <typename T>
std::string optical_power_str(T value);

extern template std::string stat_str<double>(double, std::string, std::uint64_t);
extern template std::string optical_power_str<double>(double);

// One object that visits a variant with a function per alternative.
template <typename... Functions>
struct overloaded : Functions... {
    using Functions::operator()...;
};
template <typename... Functions>
overloaded(Functions...) -> overloaded<Functions...>;

}  // namespace qorl::bsp
