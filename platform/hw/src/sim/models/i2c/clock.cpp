// A clock chip: 16 pages of 256 registers, the page register at 1 on every
// page. It counts the data bytes written to it, and apart the writes to its
// page register.
#include "sim/models/i2c/device.h"

namespace qorl::sim::i2c {
namespace {

constexpr uint8_t page_register = 0x01;

uint8_t* byte_at(device_state& device, unsigned offset) {
    return offset < 256 ? &device.memory[device.page * 256u + offset] : nullptr;
}

void fill(device_state& device, const device_spec&) {
    device.memory[0x0b] = 0x68;  // the chip's own address
}

void write(device_state& device, unsigned base, uint8_t byte) {
    auto reg = register_of_write(device, byte);
    if (!reg) {
        return;
    }
    if (*reg == page_register) {
        device.page = byte & 0x0f;
        ++device.page_writes;
        return;
    }
    store(byte_at(device, base + *reg), byte);
}

uint8_t read(device_state& device, unsigned base) {
    const uint8_t reg = register_of_read(device);
    if (reg == page_register) {
        return device.page;
    }
    return load(byte_at(device, base + reg));
}

}  // namespace

const device_kind clock_kind{
    .name = "clock", .fill = fill, .write = write, .read = read, .counts_pages = true};

}  // namespace qorl::sim::i2c
