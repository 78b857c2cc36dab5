// What every kind of I2C device shares (device.h).
#include "sim/models/i2c/device.h"

#include <algorithm>
#include <cstring>

namespace qorl::sim::i2c {

// Clearing first lets fill set only the bytes that differ from 0, and also resets the page, the
// selection and the counters.
void make_fresh(device_state& device, const device_spec& spec) {
    device = device_state{};
    device.fresh = 1;
    spec.kind->fill(device, spec);
}

// After a write start, 0x10 0xaa 0xbb sets the pointer to 0x10, then yields registers 0x10 and
// 0x11 and counts two writes. The 8-bit pointer wraps from 0xff to 0.
std::optional<uint8_t> register_of_write(device_state& device, uint8_t byte) {
    if (device.fresh != 0) {
        device.fresh = 0;
        device.pointer = byte;
        return std::nullopt;
    }
    ++device.writes;
    return device.pointer++;
}

// Longer text is cut at size, and no terminating zero is written.
void put_text(uint8_t* at, size_t size, std::string text) {
    std::replace(text.begin(), text.end(), '_', ' ');
    std::memset(at, ' ', size);
    std::memcpy(at, text.data(), std::min(size, text.size()));
}

void put_words(uint8_t* at, std::initializer_list<uint16_t> values, unsigned repeat) {
    for (unsigned r = 0; r < repeat; ++r) {
        for (uint16_t value : values) {
            *at++ = static_cast<uint8_t>(value >> 8);
            *at++ = static_cast<uint8_t>(value);
        }
    }
}

}  // namespace qorl::sim::i2c
