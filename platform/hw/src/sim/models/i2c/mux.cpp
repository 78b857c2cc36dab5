// An I2C multiplexer: a written byte is its selection, whose bits open the
// channels that the devices behind it answer on; a read gives it back.
#include "sim/models/i2c/device.h"

namespace qorl::sim::i2c {
namespace {

void fill(device_state&, const device_spec&) {}

void write(device_state& device, unsigned, uint8_t byte) {
    ++device.writes;
    device.selection = byte;
}

uint8_t read(device_state& device, unsigned) {
    return device.selection;
}

}  // namespace

const device_kind mux_kind{
    .name = "mux", .fill = fill, .write = write, .read = read, .selects = true};

}  // namespace qorl::sim::i2c
