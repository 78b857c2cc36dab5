// The management controller (XMC) of the Xilinx Alveo cards: start-up,
// card information through the mailbox (serial, vendor MACs) and sensors.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bmc/alveo/registers.h"
#include "board/types.h"
#include "mutex/mutex.h"
#include "qorl/hw/v5/hw.h"

namespace qorl::bsp::bmc::alveo {

class xmc {
  public:
    // Finds the controller below core, releases its reset and waits (about
    // 15 s at most) until it runs.
    explicit xmc(qorl::hw::v5::core const& core);
    xmc(xmc&& other) noexcept = default;
    xmc(xmc const&) = delete;
    xmc& operator=(xmc const&) = delete;

    std::map<std::uint8_t, std::vector<std::uint8_t>> read_card_info();
    std::string get_board_serial();
    qorl::bsp::board::mac_addresses_t get_vendor_macs();
    qorl::bsp::board::sensors_t get_sensors(registers::sensor_list sensors);

  private:
    qorl_hw_register_description mailbox_get_register();
    void mailbox_send(std::uint8_t opcode, std::vector<std::uint8_t> payload);
    void mailbox_wait();
    std::vector<std::uint8_t> mailbox_recv();

    qorl::hw::v5::core core_;
    qorl::bsp::mutex mutex_;
};

}  // namespace qorl::bsp::bmc::alveo
