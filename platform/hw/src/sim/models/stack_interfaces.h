// The interfaces of a stack, as the TCP and UDP engines read them: on a ULL
// stack the IPv4 (503) and Ethernet (502) sub-cores beside its session core
// (506, 523) hold them; a STD stack core (59, 60) holds them on block 0 of
// its own map.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/model.h"

namespace qorl::sim {

// The interface page of the STD stack cores, alike in both maps but for
// where the page count is: block 0 of their models.
namespace std_interface {
using field = qorl_hw_register_description;
constexpr field select{0x018, 0, 16};
constexpr field flag{0x01c, 0, 1};
constexpr field mac{0x010, 0, 48};
constexpr field vlan_id{0x016, 0, 12};
constexpr field address{0x030, 0, 32};
constexpr field netmask{0x034, 0, 32};
constexpr field gateway{0x038, 0, 32};

// The block of a STD stack core with its page count field and pages.
inline paged_block block(const field& count, uint32_t pages) {
    return {count, select, flag, {{0x010, 0x017}, {0x030, 0x03b}}, pages};
}
}  // namespace std_interface

// How many interfaces the stack has (0 without an IPv4 sub-core).
uint32_t ull_interface_count(core_context& session_core);

// The address of the stack's interface id: set when the interface is
// configured with a non-zero address and its MAC entry is up.
std::optional<uint32_t> ull_interface_address(core_context& session_core, uint32_t id);

// The same for either kind of stack core: ull tells its kind, and count is
// where a STD core holds its interface page count.
uint32_t stack_interface_count(core_context& core, bool ull,
                               const qorl_hw_register_description& count);
// A STD interface has an address when its MAC and address are set.
std::optional<uint32_t> stack_interface_address(core_context& core, bool ull,
                                                const qorl_hw_register_description& count,
                                                uint32_t id);

}  // namespace qorl::sim
