// Hardware identifiers of the cores that the simulated card models, as the
// cores' register maps give them: models register under these and refer to
// the cores they talk to by them.
#pragma once

#include <cstdint>

namespace qorl::sim::hardware_id {

inline constexpr uint16_t tcp_std = 59;
inline constexpr uint16_t udp_std = 60;
inline constexpr uint16_t flash_manager = 66;
inline constexpr uint16_t hw_top = 106;

// Board cores: Ethernet interfaces and their test points, memory testers and
// the shell module that runs them together, event probes.
inline constexpr uint16_t avl_st_test_point = 12;
inline constexpr uint16_t eth_if = 178;
inline constexpr uint16_t memory_tester = 405;
inline constexpr uint16_t memory_tester_shell = 406;
inline constexpr uint16_t mtg = 493;
inline constexpr uint16_t event_probe = 494;
inline constexpr uint16_t event_collector = 496;

// The I2C bridge with its controller and stream bridges, the UART and the
// transceiver controller.
inline constexpr uint16_t mm_to_st = 123;
inline constexpr uint16_t mm_from_st = 124;
inline constexpr uint16_t i2c_controller = 128;
inline constexpr uint16_t muart = 407;
inline constexpr uint16_t sfp_controller = 539;
inline constexpr uint16_t i2c_bridge = 540;

// A ULL stack core and its sub-cores (all of major version 0).
inline constexpr uint16_t tcp_ull = 507;
inline constexpr uint16_t udp_ull = 524;
inline constexpr uint16_t ethernet_ull = 502;
inline constexpr uint16_t ipv4_ull = 503;
inline constexpr uint16_t icmp_ull = 504;
inline constexpr uint16_t arp_ull = 505;
inline constexpr uint16_t tcp_session_ull = 506;
inline constexpr uint16_t ethernet_filter_ull = 514;
inline constexpr uint16_t udp_session_ull = 523;

// The FIX engine core (major 2).
inline constexpr uint16_t fix_engine = 562;

}  // namespace qorl::sim::hardware_id
