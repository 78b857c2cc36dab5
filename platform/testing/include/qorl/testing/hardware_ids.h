// The hardware IDs of the network stack cores and of the ULL stacks'
// sub-cores, as the tests name them.
#pragma once

#include <cstdint>

namespace qorl::testing::hardware_ids {

// The stacks, STD then ULL.
enum : uint16_t { tcp_std = 59, udp_std = 60, tcp_ull = 507, udp_ull = 524 };
// The sub-cores of a ULL stack.
enum : uint16_t {
    icmp_sub_core = 504,
    arp_sub_core = 505,
    tcp_session_core = 506,
    udp_session_core = 523
};

}  // namespace qorl::testing::hardware_ids
