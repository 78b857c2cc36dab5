// The hardware IDs of the network stack cores and of the ULL stacks'
// sub-cores, as the tests name them.
#pragma once

#include <cstdint>

namespace qorl::testing::hardware_ids {

inline constexpr uint16_t tcp_std = 59;
inline constexpr uint16_t udp_std = 60;
inline constexpr uint16_t tcp_ull = 507;
inline constexpr uint16_t udp_ull = 524;
inline constexpr uint16_t icmp_sub_core = 504;
inline constexpr uint16_t arp_sub_core = 505;
inline constexpr uint16_t tcp_session_core = 506;
inline constexpr uint16_t udp_session_core = 523;

}  // namespace qorl::testing::hardware_ids
