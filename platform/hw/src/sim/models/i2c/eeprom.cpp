// An EEPROM of 256 bytes: "text=" (ASCII, "_" for a space) or "hex=" (pairs
// of hexadecimal digits) at byte 0, 0xff after.
#include <algorithm>
#include <cstring>

#include "sim/models/i2c/device.h"
#include "sim/models/mm_stream.h"

namespace qorl::sim::i2c {
namespace {

void fill(device_state& device, const device_spec& spec) {
    uint8_t* m = device.memory;
    std::memset(m, 0xff, 256);
    std::string text = attribute_of(spec, "text", "");
    std::replace(text.begin(), text.end(), '_', ' ');
    std::copy_n(text.begin(), std::min<size_t>(text.size(), 256), m);
    std::vector<uint8_t> bytes;
    if (qorl::sim::parse_hex(attribute_of(spec, "hex", ""), bytes)) {
        std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), 256), m);
    }
}

}  // namespace

const device_kind eeprom_kind{
    .name = "eeprom", .fill = fill, .write = write_plain<256>, .read = read_plain<256>};

}  // namespace qorl::sim::i2c
