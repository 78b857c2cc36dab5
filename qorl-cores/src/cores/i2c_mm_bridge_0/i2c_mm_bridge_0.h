// Register driver of the I2C bridge core (540) of major 0: bus count and
// selection, control and status pins. Internal. Results: 0, or -1 with the
// errno of libqorl-hw-c.
#pragma once

#include <cstdint>

#include "qorl/hw/hw.h"

int i2c_mm_bridge_0_get_bus_count(qorl_hw_core* core, uint8_t* count);
int i2c_mm_bridge_0_get_control_pin_count(qorl_hw_core* core, uint8_t* count);
int i2c_mm_bridge_0_get_status_pin_count(qorl_hw_core* core, uint8_t* count);
int i2c_mm_bridge_0_select_bus(qorl_hw_core* core, uint8_t bus);
int i2c_mm_bridge_0_get_control_pins(qorl_hw_core* core, uint32_t* values);
int i2c_mm_bridge_0_set_control_pins(qorl_hw_core* core, uint32_t values);
int i2c_mm_bridge_0_get_status_pins(qorl_hw_core* core, uint32_t* values);
