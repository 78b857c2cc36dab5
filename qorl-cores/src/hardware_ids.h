// The hardware identifiers the library knows, in one place: those it exports
// (hardware_id.cpp defines the public constants from these) and the sub-cores
// of a ULL stack, which are known by number only. Internal.
#pragma once

#include <cstdint>

namespace qorl::cores::hardware_ids {

// ---- Exported ----
constexpr uint16_t avl_st_test_point = 12;
constexpr uint16_t tcp_std = 59;
constexpr uint16_t udp_std = 60;
constexpr uint16_t flash_manager = 66;
constexpr uint16_t hw_top = 106;
constexpr uint16_t mm_to_st = 123;
constexpr uint16_t mm_from_st = 124;
constexpr uint16_t i2c_mm_controller = 128;
constexpr uint16_t eth_if = 178;
constexpr uint16_t qorl_memory_tester_v2 = 405;
constexpr uint16_t muart = 407;
constexpr uint16_t mtg = 493;
constexpr uint16_t event_probe = 494;
constexpr uint16_t event_collector = 496;
constexpr uint16_t tcp_ull = 507;
constexpr uint16_t udp_ull = 524;
constexpr uint16_t sfp_controller = 539;
constexpr uint16_t i2c_mm_bridge = 540;

// ---- Sub-cores of a ULL stack (507, 524), all of major 0 ----
constexpr uint16_t ull_ethernet = 502;
constexpr uint16_t ull_ipv4 = 503;
constexpr uint16_t ull_icmp = 504;
constexpr uint16_t ull_arp = 505;
constexpr uint16_t ull_tcp = 506;
constexpr uint16_t ull_ethernet_filter = 514;
constexpr uint16_t ull_udp = 523;

}  // namespace qorl::cores::hardware_ids
