// The board that carries one accelerator: the accelerator opened down to its
// root core, the board type that the firmware's board name selects (one of a
// closed set), and the top-level-core and flash objects of the root.
//
// Board operations go to the board type; one that the type lacks is refused
// with unsupported_feature before any hardware is touched. The board's own
// operations read the top-level core and the flash directly: board
// information (board_info.cpp) and the vendor MAC record (vendor_mac.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "board/alveo/alveo.h"
#include "board/arista/arista.h"
#include "board/bittware/bittware.h"
#include "board/types.h"
#include "cores/flash.h"
#include "cores/hw_top.h"
#include "output/section.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/v6/address.h"
#include "transceiver/transceiver.h"

namespace qorl::bsp::board {

// Alternatives in this order: their indexes are part of the interface.
using board_variant = std::variant<arista, xupp3r, u50, u55c, u200, xupvv8>;

struct board_info_t {
    std::string device_id;
    // "0x" and 24 lower-case hexadecimal digits, the last byte first.
    std::string fpga_serial;
    double temperature = 0;
};

struct flash_info_t {
    std::uint64_t memory_size = 0;
    std::uint64_t sector_size = 0;
    // Name and address range text of each section, in layout order.
    std::vector<std::pair<std::string, std::string>> sections;
};

// The 24-byte vendor MAC record written at the start of the second PARAMS
// section.
using vendor_mac_record_t = std::array<std::uint8_t, 24>;

// The record of a range; std::runtime_error "Too many vendor MAC addresses
// for the flash record: N" when the count does not fit its byte, and an
// error naming the range when it is empty, begins at or reaches a group
// address, or passes the end of the 48-bit space.
vendor_mac_record_t make_vendor_mac_record(mac_addresses_t const& range);

// The range text of a flash section: start zero-filled to width digits.
std::string flash_range_text(std::uint64_t start, std::uint64_t size, unsigned width);

// The clock frequency text of a frequency in kHz.
std::string clock_frequency_text(std::uint32_t khz);

// The board type of a firmware's board name, built on root; std::runtime_error
// "Unsupported board model: '<name>'" for a name not in the table, the name
// with its control characters escaped.
board_variant make_board_variant(std::string const& name, qorl::hw::v5::core& root);

class board {
  public:
    explicit board(qorl::hw::v5::accelerator_descriptor const& descriptor);
    board(board&&) noexcept = default;

    // Dispatched to the board type.
    std::vector<std::optional<qorl::bsp::transceiver::transceiver_info_t>> get_transceivers();
    std::optional<std::string> get_serial();
    std::optional<mac_addresses_t> get_vendor_mac_addresses();
    boot_image_t get_current_boot_image();
    boot_image_t get_boot_image();
    void set_boot_image(boot_image_t image);
    void set_transceiver_speeds(std::vector<transceiver_speed_t> speeds);
    void set_qsfp_power_mode(qorl::bsp::transceiver::qsfp_power_mode_t mode);
    sensors_t get_sensors();

    // Board information.
    board_info_t get_info();
    flash_info_t get_flash_info();
    void add_memory_init_status(qorl::bsp::section& section);
    void add_clock_info(qorl::bsp::section& section);

    // Vendor MAC record and the addresses the top-level core serves.
    std::vector<qorl::v6::mac_address> get_mac_addresses();
    void setup_macs();
    void reload_macs();

    // Index of the board type in board_variant.
    std::size_t type_index() const { return board_type.index(); }

    // Declaration order is release order reversed: the flash goes first.
    qorl::hw::v5::accelerator accelerator;
    qorl::hw::v5::mmio mmio;
    qorl::hw::v5::core_tree core_tree;
    qorl::hw::v5::core root_core;
    board_variant board_type;
    qorl::v6::hw_top::hw_top hw_top;
    qorl::v6::flash::flash flash;
};

}  // namespace qorl::bsp::board
