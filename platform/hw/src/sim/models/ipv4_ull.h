// The fields of the IPv4 sub-core of a ULL stack (503) that other models
// read: the stack's engines find an interface's address here.
#pragma once

#include <cstdint>

#include "sim/model.h"

namespace qorl::sim::ipv4_ull {

using field = qorl_hw_register_description;

// ---- Paging ----
constexpr field interface_count{0x14, 0, 16};
constexpr field interface_select{0x30, 0, 16};
constexpr field interface_flag{0x32, 0, 1};
constexpr size_t interface_block = 0;

// ---- Interface fields (the selected interface's page) ----
constexpr field mac_index{0x34, 0, 16};  // its entry in the Ethernet sub-core's MAC table
constexpr field vlan_index{0x36, 0, 16};
constexpr field address{0x38, 0, 32};
constexpr field netmask{0x3c, 0, 32};
constexpr field gateway{0x40, 0, 32};
constexpr field configured{0x44, 0, 1};

// ---- Counters ----
constexpr field checksum_error_count{0x50, 0, 32};

inline uint32_t interfaces(const core_context& ipv4) {
    return static_cast<uint32_t>(ipv4.get(interface_count));
}
inline bool is_configured(const core_context& ipv4, uint32_t id) {
    return ipv4.get_page(interface_block, id, configured) != 0;
}
inline uint32_t address_of(const core_context& ipv4, uint32_t id) {
    return static_cast<uint32_t>(ipv4.get_page(interface_block, id, address));
}
inline uint32_t mac_index_of(const core_context& ipv4, uint32_t id) {
    return static_cast<uint32_t>(ipv4.get_page(interface_block, id, mac_index));
}

}  // namespace qorl::sim::ipv4_ull
