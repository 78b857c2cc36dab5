// Board types of the Xilinx Alveo cards: U50, U55C, and U200 (also U250).
// Each builds its XMC and I2C object itself; a part that cannot be built is
// logged and left out, and only the operations that need it fail.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bmc/alveo/xmc.h"
#include "board/types.h"
#include "cores/i2c.h"
#include "qorl/hw/v5/hw.h"
#include "transceiver/transceiver.h"

namespace qorl::bsp::board {

// The XMC below core; empty (and logged at level 1) on a std::system_error.
std::optional<qorl::bsp::bmc::alveo::xmc> get_xmc(qorl::hw::v5::core const& core);

using transceivers_t = std::vector<std::optional<qorl::bsp::transceiver::transceiver_info_t>>;

// What the U50 and the U55C share: serial, MAC range and sensors from the
// XMC, no cages of their own, and the clock chip on the I2C bridge.
class alveo_u5x {
  public:
    std::optional<std::string> get_serial();
    std::optional<mac_addresses_t> get_mac_addresses();
    sensors_t get_sensors();
    transceivers_t get_transceivers_stats();
    void set_qsfp_power_mode(qorl::bsp::transceiver::qsfp_power_mode_t mode);

  protected:
    // model names the board in refusals: "U50", "U55c".
    alveo_u5x(qorl::hw::v5::core& root,
              qorl::bsp::bmc::alveo::registers::sensor_list const& sensors, char const* model);

    qorl::hw::v5::core root_core;
    std::optional<qorl::bsp::bmc::alveo::xmc> xmc;
    std::optional<qorl::v6::i2c::i2c> i2c;

  private:
    qorl::bsp::bmc::alveo::registers::sensor_list const* sensors;
    char const* model;
};

class u50 : public alveo_u5x {
  public:
    explicit u50(qorl::hw::v5::core& root);
    void set_transceiver_speeds(std::vector<transceiver_speed_t> speeds);
};

class u55c : public alveo_u5x {
  public:
    explicit u55c(qorl::hw::v5::core& root);
    void set_transceiver_speeds(std::vector<transceiver_speed_t> speeds);
};

class u200 {
  public:
    explicit u200(qorl::hw::v5::core& root);
    std::optional<std::string> get_serial();
    std::optional<mac_addresses_t> get_mac_addresses();
    sensors_t get_sensors();
    transceivers_t get_transceivers_stats();
    void set_qsfp_power_mode(qorl::bsp::transceiver::qsfp_power_mode_t mode);

  private:
    std::optional<qorl::v6::i2c::i2c> i2c;
    qorl::hw::v5::core root_core;
    std::optional<qorl::bsp::bmc::alveo::xmc> xmc;
};

}  // namespace qorl::bsp::board
