// Reloading an accelerator's FPGA from flash while the host runs: whether
// anyone still uses the accelerator, its FPGA uptime, and the reset proved
// by that uptime.
#pragma once

#include <cstdint>

#include "qorl/hw/v5/hw.h"

namespace qorl::bsp {

// True when no other process has the accelerator open.
bool is_warm_resettable(qorl::hw::v5::accelerator_descriptor const& descriptor);
// The top-level core's uptime counter in seconds, opened afresh.
std::int64_t get_uptime(qorl::hw::v5::accelerator_descriptor const& descriptor);
// Resets the accelerator; returns once its FPGA restarted, throws otherwise.
void warm_reset(qorl::hw::v5::accelerator_descriptor const& descriptor);

}  // namespace qorl::bsp
