// Register map of the Alveo management controller (XMC, hardware id 475)
// and its sensor records and per-board sensor lists.
#pragma once

#include <cstdint>
#include <functional>
#include <list>

#include "qorl/hw/hw.h"

namespace qorl::bsp::bmc::alveo::registers {

// A register with its printable name. The text lies in the object itself, at most 63 characters
// and the NUL.
struct reg_t {
    qorl_hw_register_description reg;
    char name[64];
};

// Three registers of one quantity: maximum, average and current value. get_sensors prints unit
// after each number; it holds at most 7 characters and the NUL.
struct sensor_reg_t {
    qorl_hw_register_description max;
    qorl_hw_register_description avg;
    qorl_hw_register_description inst;
    char name[64];
    char unit[8];
};

inline constexpr reg_t POWER_GOOD{{0x28380, 0, 32}, "POWER_GOOD"};
inline constexpr reg_t HOST_MSG_ERROR{{0x28314, 0, 32}, "HOST_MSG_ERROR"};
inline constexpr reg_t HOST_MSG_OFFSET{{0x28310, 0, 32}, "HOST_MSG_OFFSET"};
// The xmc class sets bit 0x20 here to hand a mailbox packet over and waits for it to clear; it
// sets bit 0x2 to clear a reported error.
inline constexpr reg_t CONTROL{{0x28028, 0, 32}, "CONTROL"};
inline constexpr reg_t ERROR{{0x2801C, 0, 32}, "ERROR"};
inline constexpr reg_t STATUS{{0x28018, 0, 32}, "STATUS"};
inline constexpr qorl_hw_register_description RESET{0x20010, 0, 32};

// The mailbox lies at HOST_MSG_OFFSET plus this.
inline constexpr std::uint64_t mailbox_base = 0x28010;

using sensor_list = std::list<std::reference_wrapper<const sensor_reg_t>>;

extern const sensor_reg_t HBM_1V2_I, PEX_3V_POWER, PEX_12V_POWER, VCCINT_TEMP, HBM_TEMP2, VCCINT_IO,
    VPP2V5, HBM_1V2, VCCINT_IO_I, PEX_3V3_I_IN, VCC3V3, HBM_TEMP1, CAGE_TEMP1, CAGE_TEMP0,
    FAN_SPEED, SE98_TEMP2, SE98_TEMP1, SE98_TEMP0, DIMM_TEMP3, DIMM_TEMP2, DIMM_TEMP1, DIMM_TEMP0,
    FAN_TEMP, FPGA_TEMP, VCCINT_I, VCCINT, AUX_12V_I_IN, PEX_12V_I_IN, VCC1V2_BTM, MGTAVTT, SW_12V,
    MGT0V9AVCC, DDR4_VPP_TOP, VCC0V85, VCC1V8, VCC1V2_TOP, SYS_5V5, DDR4_VPP_BTM, AUX_12V, AUX_3V3,
    PEX_3V3, PEX_12V;

// The lists hold references, so copying a list leaves the sensor records shared. The order of a
// list is the order of the rows from get_sensors.
extern const sensor_list u50_sensors;
extern const sensor_list u55c_sensors;
extern const sensor_list u200_sensors;

}  // namespace qorl::bsp::bmc::alveo::registers
