// Board types of the Bittware cards: XUP-P3R (also the board qorl_mzt3) and
// XUP-VV8. Each builds its BMC and I2C object itself; a part that cannot be
// built is logged and left out, and only the operations that need it fail.
// They differ in where the MAC EEPROM and the QSFP cages sit on the I2C
// buses and in the size of the vendor MAC range.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bmc/bittware/bmc.h"
#include "board/types.h"
#include "cores/i2c.h"
#include "qorl/hw/v5/hw.h"
#include "transceiver/transceiver.h"

namespace qorl::bsp::board {

// The BMC on the first UART below core; empty (and logged at level 1) on a
// std::system_error. A board without UART has no BMC; any other failure is
// a failed call, kept in failure for the operations that need the BMC.
std::optional<qorl::bsp::bmc::bittware::bmc> get_bmc(qorl::hw::v5::core const& core,
                                                     std::optional<std::string>& failure);

using transceivers_t = std::vector<std::optional<qorl::bsp::transceiver::transceiver_info_t>>;

// What both cards share: serial, sensors and boot image through the BMC.
class bittware_card {
  public:
    std::optional<std::string> get_serial();
    sensors_t get_sensors();
    boot_image_t get_current_boot_image();
    boot_image_t get_boot_image();
    void set_boot_image(boot_image_t image);

  protected:
    explicit bittware_card(qorl::hw::v5::core& root);

    std::optional<qorl::v6::i2c::i2c> i2c;
    // Why the BMC could not be built, when a call failed (before bmc, which
    // get_bmc fills it while making).
    std::optional<std::string> bmc_failure;
    std::optional<qorl::bsp::bmc::bittware::bmc> bmc;
};

class xupp3r : public bittware_card {
  public:
    explicit xupp3r(qorl::hw::v5::core& root);
    // {the EEPROM's first address, 32}.
    std::optional<mac_addresses_t> get_mac_addresses();
    // Buses 1 to 4, then the four cages behind the multiplexer of bus 5 when
    // the firmware has that bus and the multiplexer answers.
    transceivers_t get_transceivers_stats();
    void set_qsfp_power_mode(qorl::bsp::transceiver::qsfp_power_mode_t mode);
};

class xupvv8 : public bittware_card {
  public:
    explicit xupvv8(qorl::hw::v5::core& root);
    // {the EEPROM's first address, 64}; the EEPROM is behind the multiplexer.
    std::optional<mac_addresses_t> get_mac_addresses();
    // The four cages behind the multiplexer of bus 0.
    transceivers_t get_transceivers_stats();
    void set_qsfp_power_mode(qorl::bsp::transceiver::qsfp_power_mode_t mode);
};

}  // namespace qorl::bsp::board
