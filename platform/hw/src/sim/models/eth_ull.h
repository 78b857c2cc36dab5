// The fields of the Ethernet sub-core of a ULL stack (502) that other models
// read: an interface of the stack is up only while its MAC entry is.
#pragma once

#include <cstdint>

#include "sim/model.h"

namespace qorl::sim::eth_ull {

using field = qorl_hw_register_description;

constexpr field mtu{0x10, 0, 16};

// ---- Paging ----
constexpr field mac_count{0x14, 0, 16};
constexpr field vlan_count{0x18, 0, 16};
constexpr field mac_select{0x1c, 0, 16};
constexpr field mac_flag{0x1e, 0, 1};
constexpr field vlan_select{0x3c, 0, 16};
constexpr field vlan_flag{0x3e, 0, 1};
constexpr size_t mac_block = 0;
constexpr size_t vlan_block = 1;

// ---- MAC entry fields (the selected entry's page) ----
constexpr field mac_address{0x20, 0, 48};
constexpr field mac_up{0x28, 0, 1};

// ---- VLAN entry fields (the selected entry's page) ----
constexpr field vlan_word{0x40, 0, 16};  // id, DEI and PCP together
constexpr field vlan_id{0x40, 0, 12};
constexpr field vlan_dei{0x41, 4, 1};
constexpr field vlan_pcp{0x41, 5, 3};
constexpr field vlan_up{0x44, 0, 1};

inline uint32_t mac_entries(const core_context& ethernet) {
    return static_cast<uint32_t>(ethernet.get(mac_count));
}
inline bool mac_is_up(const core_context& ethernet, uint32_t entry) {
    return ethernet.get_page(mac_block, entry, mac_up) != 0;
}

}  // namespace qorl::sim::eth_ull
