// A QSFP module (identifier "id=", 0x11; 0x18 for a QSFP-DD): the lower page
// at bytes 0 to 127, and upper pages 0 to 31 at 128 to 255, selected by byte
// 127. "vendor=", "pn=".
#include "sim/models/i2c/device.h"

namespace qorl::sim::i2c {
namespace {

constexpr uint8_t page_select = 127;
constexpr unsigned upper_pages = 32;

// Upper page p of a module's memory.
uint8_t* upper(device_state& device, unsigned p) {
    return device.memory + 128 + p * 128 - 128;  // indexed by the offset 128 to 255
}

uint8_t* byte_at(device_state& device, unsigned offset) {
    if (offset < 128) {
        return &device.memory[offset];
    }
    return offset < 256 && device.page < upper_pages ? &upper(device, device.page)[offset]
                                                     : nullptr;
}

void fill(device_state& device, const device_spec& spec) {
    uint8_t* m = device.memory;
    unsigned long id = 0x11;
    number(attribute_of(spec, "id", "0x11"), 255, id);
    const std::string vendor = attribute_of(spec, "vendor", "QORL_SIM");
    m[0] = static_cast<uint8_t>(id);
    uint8_t* page0 = upper(device, 0);
    page0[128] = static_cast<uint8_t>(id);
    if (id == 0x18) {
        // QSFP-DD: 27 degrees, 3.3 V; every monitor implemented;
        // lanes of 0.5 mW out, 16 mA, 0.4 mW in.
        put_words(m + 14, {0x1b00});
        put_words(m + 16, {0x80e8});
        put_text(page0 + 129, 16, vendor);
        put_text(page0 + 148, 16, attribute_of(spec, "pn", "QSIM-QSFPDD-400G"));
        upper(device, 1)[159] = 0x03;
        upper(device, 1)[160] = 0x07;
        put_words(upper(device, 0x11) + 154, {0x1388}, 8);
        put_words(upper(device, 0x11) + 170, {0x1f40}, 8);
        put_words(upper(device, 0x11) + 186, {0x0fa0}, 8);
    } else {
        // 26 degrees, 3.3 V; lanes of 0.5 mW in, 16 mA.
        put_words(m + 22, {0x1a00});
        put_words(m + 26, {0x80e8});
        put_words(m + 34, {0x1388}, 4);
        put_words(m + 42, {0x1f40}, 4);
        put_text(page0 + 148, 16, vendor);
        put_text(page0 + 168, 16, attribute_of(spec, "pn", "QSIM-QSFP28-100G"));
    }
}

// Byte 127 selects the upper page and keeps its value too.
bool select(device_state& device, uint8_t byte) {
    device.page = byte;
    return true;
}

}  // namespace

const device_kind qsfp_kind{.name = "qsfp",
                            .fill = fill,
                            .write = write_paged<page_select, select, byte_at>,
                            .read = read_paged<page_select, byte_at>};

}  // namespace qorl::sim::i2c
