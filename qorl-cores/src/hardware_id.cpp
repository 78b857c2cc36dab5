/*
 * Gives C and C++ callers linkable objects for the hardware numbers held as constexpr values in
 * hardware_ids.h. The public header has to come first: a const object at namespace scope has
 * internal linkage in C++, even inside an extern "C" block, unless an earlier declaration makes it
 * extern. The initialisers are constant expressions, so the values are in place before any dynamic
 * initialiser runs.
 */
#include "qorl/cores_c/hardware_id.h"

#include "hardware_ids.h"

namespace hardware_ids = qorl::cores::hardware_ids;

extern "C" {
const uint16_t QORL_HARDWARE_ID_AVL_ST_TEST_POINT = hardware_ids::avl_st_test_point;
const uint16_t QORL_HARDWARE_ID_TCP_STD = hardware_ids::tcp_std;
const uint16_t QORL_HARDWARE_ID_UDP_STD = hardware_ids::udp_std;
const uint16_t QORL_HARDWARE_ID_FLASH_MANAGER = hardware_ids::flash_manager;
const uint16_t QORL_HARDWARE_ID_HW_TOP = hardware_ids::hw_top;
const uint16_t QORL_HARDWARE_ID_MM_TO_ST = hardware_ids::mm_to_st;
const uint16_t QORL_HARDWARE_ID_MM_FROM_ST = hardware_ids::mm_from_st;
const uint16_t QORL_HARDWARE_ID_I2C_MM_CONTROLLER = hardware_ids::i2c_mm_controller;
const uint16_t QORL_HARDWARE_ID_ETH_IF = hardware_ids::eth_if;
const uint16_t QORL_HARDWARE_ID_QORL_MEMORY_TESTER_V2 = hardware_ids::qorl_memory_tester_v2;
const uint16_t QORL_HARDWARE_ID_MUART = hardware_ids::muart;
const uint16_t QORL_HARDWARE_ID_MTG = hardware_ids::mtg;
const uint16_t QORL_HARDWARE_ID_EVENT_PROBE = hardware_ids::event_probe;
const uint16_t QORL_HARDWARE_ID_EVENT_COLLECTOR = hardware_ids::event_collector;
const uint16_t QORL_HARDWARE_ID_TCP_ULL = hardware_ids::tcp_ull;
const uint16_t QORL_HARDWARE_ID_UDP_ULL = hardware_ids::udp_ull;
const uint16_t QORL_HARDWARE_ID_SFP_CONTROLLER = hardware_ids::sfp_controller;
const uint16_t QORL_HARDWARE_ID_I2C_MM_BRIDGE = hardware_ids::i2c_mm_bridge;
}
