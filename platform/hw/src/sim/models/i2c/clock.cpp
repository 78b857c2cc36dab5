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

// The page register keeps only the page.
bool select(device_state& device, uint8_t byte) {
    device.page = byte & 0x0f;
    ++device.page_writes;
    return false;
}

}  // namespace

const device_kind clock_kind{.name = "clock",
                             .fill = fill,
                             .write = write_paged<page_register, select, byte_at>,
                             .read = read_paged<page_register, byte_at>,
                             .counts_pages = true};

}  // namespace qorl::sim::i2c
