// The I2C bridge's registers and area: bridge.cpp serves them and the
// control requests, controller.cpp runs the frames on the bus they select.
#pragma once

#include <cstdint>

#include "qorl/hw/hw.h"
#include "sim/models/i2c/device.h"

namespace qorl::sim::i2c {

using field = qorl_hw_register_description;

// ---- Bridge registers ----
constexpr field bus_count{0x10, 0, 8};
constexpr field control_pin_count{0x11, 0, 8};
constexpr field status_pin_count{0x12, 0, 8};
constexpr field bus_select{0x14, 0, 8};
constexpr field control_pins{0x18, 0, 32};
constexpr field status_pins{0x1c, 0, 32};
constexpr uint64_t end_of_map = 0x20;

constexpr uint32_t formatted_magic = 0x49324342;  // "I2CB"

struct bridge_state {
    uint32_t formatted;
    uint32_t frames;
    uint32_t answers;
    int32_t arbitration_lost;
    int32_t late_count;
    uint32_t late_ms;
    int32_t long_count;
    uint32_t long_bytes;
    uint32_t last_size;
    uint8_t last[128];
    device_state devices[max_devices];
};

}  // namespace qorl::sim::i2c
