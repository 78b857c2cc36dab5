// Board type of the FPGAs inside Arista switches: no management controller
// and no I2C access; the switch's system files give the serial and the MAC
// address of the management interface, from which the vendor range comes.
#pragma once

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "board/types.h"
#include "qorl/hw/v5/hw.h"
#include "transceiver/transceiver.h"

namespace qorl::bsp::board {

namespace arista_files {

constexpr char const serial_path[] = "/sys/devices/platform/sid.0/serial";
constexpr char const address_path[] = "/sys/class/net/ma1/address";

// Opens a system file of the switch below the root prefix (empty: the
// machine's own files), for reading.
std::ifstream open(std::string const& path);

// Sets the root prefix for this process; returns the previous one.
std::string set_root(std::string root);

}  // namespace arista_files

class arista {
  public:
    explicit arista(qorl::hw::v5::core& root);
    // The serial file's first word; empty (logged at level 2) without the file.
    std::optional<std::string> get_serial();
    // {the management MAC with its last byte 0x80, 128}.
    std::optional<mac_addresses_t> get_mac_addresses();
    // No columns, no rows.
    sensors_t get_sensors();
    std::vector<std::optional<qorl::bsp::transceiver::transceiver_info_t>> get_transceivers_stats();
    void set_qsfp_power_mode(qorl::bsp::transceiver::qsfp_power_mode_t mode);
};

}  // namespace qorl::bsp::board
