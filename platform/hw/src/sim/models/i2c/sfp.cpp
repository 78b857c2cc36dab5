// An SFP module: A0h at its address, A2h (the diagnostics) at the next one,
// bytes 256 to 511 of its memory. "vendor=", "pn=", "diag=0" (externally
// calibrated: no diagnostics).
#include "sim/models/i2c/device.h"

namespace qorl::sim::i2c {
namespace {

void fill(device_state& device, const device_spec& spec) {
    uint8_t* m = device.memory;
    const bool internal = attribute_of(spec, "diag", "1") != "0";
    m[0] = 0x03;
    put_text(m + 20, 16, attribute_of(spec, "vendor", "QORL_SIM"));
    put_text(m + 40, 16, attribute_of(spec, "pn", "QSIM-SFP-10G"));
    m[92] = internal ? 0x68 : 0x48;
    // A2h: 25.5 degrees, 3.3 V, 16 mA, 0.5 mW out, 0.4 mW in.
    put_words(m + 256 + 96, {0x1980, 0x80e8, 0x1f40, 0x1388, 0x0fa0});
}

}  // namespace

const device_kind sfp_kind{.name = "sfp",
                           .fill = fill,
                           .write = write_plain<512>,
                           .read = read_plain<512>,
                           .second_address = true};

}  // namespace qorl::sim::i2c
