/*
 * Gives access to the I2C bridge's bus selector and pins, one register field per call. The calls
 * take the core directly, keep no state in software and take no lock, so a bus selection shared
 * between callers needs outside coordination.
 */
#include "cores/i2c_mm_bridge_0/i2c_mm_bridge_0.h"

#include "cores/register_field.h"

using namespace qorl::cores;

namespace {

// ---- Buses and pins ----
constexpr register_field bus_count{0x10, 0, 8};
constexpr register_field control_pin_count{0x11, 0, 8};
constexpr register_field status_pin_count{0x12, 0, 8};
constexpr register_field bus_select{0x14, 0, 8};
constexpr register_field control_pins{0x18, 0, 32};
constexpr register_field status_pins{0x1c, 0, 32};

}  // namespace

int i2c_mm_bridge_0_get_bus_count(qorl_hw_core* core, uint8_t* count) {
    return read_field(core, bus_count, count);
}
int i2c_mm_bridge_0_get_control_pin_count(qorl_hw_core* core, uint8_t* count) {
    return read_field(core, control_pin_count, count);
}
int i2c_mm_bridge_0_get_status_pin_count(qorl_hw_core* core, uint8_t* count) {
    return read_field(core, status_pin_count, count);
}
// Does not compare bus with the bus count; the caller checks the range.
int i2c_mm_bridge_0_select_bus(qorl_hw_core* core, uint8_t bus) {
    return write_field(core, bus_select, bus);
}
int i2c_mm_bridge_0_get_control_pins(qorl_hw_core* core, uint32_t* values) {
    return read_field(core, control_pins, values);
}
// Replaces all 32 bits. To set bit 1 while pins read 0x5, write 0x7; writing 0x2 would clear the
// others.
int i2c_mm_bridge_0_set_control_pins(qorl_hw_core* core, uint32_t values) {
    return write_field(core, control_pins, values);
}
int i2c_mm_bridge_0_get_status_pins(qorl_hw_core* core, uint32_t* values) {
    return read_field(core, status_pins, values);
}
