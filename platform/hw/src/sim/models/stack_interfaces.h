// The interfaces of a ULL stack, as the IPv4 (503) and Ethernet (502)
// sub-cores beside its session core (506, 523) hold them: one reading for
// the TCP and UDP engines.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/model.h"

namespace qorl::sim {

// How many interfaces the stack has (0 without an IPv4 sub-core).
uint32_t ull_interface_count(core_context& session_core);

// The address of the stack's interface id: set when the interface is
// configured with a non-zero address and its MAC entry is up.
std::optional<uint32_t> ull_interface_address(core_context& session_core, uint32_t id);

}  // namespace qorl::sim
