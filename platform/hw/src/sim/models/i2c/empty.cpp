// An empty cage: every byte reads 0xff, and the last one without the
// acknowledge flag; what is written goes nowhere.
#include "sim/models/i2c/device.h"

namespace qorl::sim::i2c {
namespace {

void fill(device_state&, const device_spec&) {}

void write(device_state& device, unsigned, uint8_t byte) {
    register_of_write(device, byte);
}

uint8_t read(device_state&, unsigned) {
    return 0xff;
}

}  // namespace

const device_kind empty_kind{
    .name = "empty", .fill = fill, .write = write, .read = read, .acknowledges = false};

}  // namespace qorl::sim::i2c
