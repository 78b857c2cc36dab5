/*
 * Compares the exported hardware identifiers with numbers written out here, independently of the
 * header, so that a changed constant fails the test instead of silently selecting another core.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "qorl/cores_c/hardware_id.h"

namespace {

// The identifiers are the hardware's: a wrong value finds the wrong core.
TEST(hardware_id, exported_values_match_the_cores) {
    struct row {
        const uint16_t& constant;
        uint16_t value;
    };
    const row rows[] = {
        {QORL_HARDWARE_ID_AVL_ST_TEST_POINT, 12},
        {QORL_HARDWARE_ID_TCP_STD, 59},
        {QORL_HARDWARE_ID_UDP_STD, 60},
        {QORL_HARDWARE_ID_FLASH_MANAGER, 66},
        {QORL_HARDWARE_ID_HW_TOP, 106},
        {QORL_HARDWARE_ID_MM_TO_ST, 123},
        {QORL_HARDWARE_ID_MM_FROM_ST, 124},
        {QORL_HARDWARE_ID_I2C_MM_CONTROLLER, 128},
        {QORL_HARDWARE_ID_ETH_IF, 178},
        {QORL_HARDWARE_ID_QORL_MEMORY_TESTER_V2, 405},
        {QORL_HARDWARE_ID_MUART, 407},
        {QORL_HARDWARE_ID_MTG, 493},
        {QORL_HARDWARE_ID_EVENT_PROBE, 494},
        {QORL_HARDWARE_ID_EVENT_COLLECTOR, 496},
        {QORL_HARDWARE_ID_TCP_ULL, 507},
        {QORL_HARDWARE_ID_UDP_ULL, 524},
        {QORL_HARDWARE_ID_SFP_CONTROLLER, 539},
        {QORL_HARDWARE_ID_I2C_MM_BRIDGE, 540},
    };
    // Catches two names given the same number, which would shrink the set. The table has 18 rows,
    // so a new row must also raise the count expected below.
    std::set<uint16_t> distinct;
    for (const row& r : rows) {
        EXPECT_EQ(r.constant, r.value);
        distinct.insert(r.constant);
    }
    EXPECT_EQ(distinct.size(), 18u);
}

}  // namespace
