// Register driver of the stream test point core (12) of major 0, minor 5 and
// later: counters, link, drop mode and the three fault injections. Internal.
// The driver is a value kept inside its component object.
#pragma once

#include <cstdint>

#include "qorl/hw/hw.h"

struct qorl_hw_avl_st_test_point_0 {
    qorl_hw_core* core;
};

enum class qorl_hw_avl_st_test_point_0_counter : uint8_t {
    packets,
    bytes,
    errors,
    drops,
    link_losses
};
enum class qorl_hw_avl_st_test_point_0_injection : uint8_t { drops, backpressure, errors };

// false (nothing changed) unless core is 12 of major 0 and minor 5 or later.
bool qorl_hw_avl_st_test_point_0_open(qorl_hw_avl_st_test_point_0* driver, qorl_hw_core* core);

int qorl_hw_avl_st_test_point_0_lock(const qorl_hw_avl_st_test_point_0* driver);
int qorl_hw_avl_st_test_point_0_unlock(const qorl_hw_avl_st_test_point_0* driver);

int qorl_hw_avl_st_test_point_0_get_counter(const qorl_hw_avl_st_test_point_0* driver,
                                            qorl_hw_avl_st_test_point_0_counter counter,
                                            uint32_t* value);
int qorl_hw_avl_st_test_point_0_get_drop_mode(const qorl_hw_avl_st_test_point_0* driver,
                                              uint8_t* value);
int qorl_hw_avl_st_test_point_0_set_drop_mode(const qorl_hw_avl_st_test_point_0* driver,
                                              bool enabled);
int qorl_hw_avl_st_test_point_0_get_link_status(const qorl_hw_avl_st_test_point_0* driver,
                                                uint8_t* value);
int qorl_hw_avl_st_test_point_0_get_ready(const qorl_hw_avl_st_test_point_0* driver,
                                          qorl_hw_avl_st_test_point_0_injection injection,
                                          uint8_t* value);
// Writes the count, sets the start bit and waits up to timeout_ms for the
// core to clear it. The caller holds the core lock.
int qorl_hw_avl_st_test_point_0_inject(const qorl_hw_avl_st_test_point_0* driver,
                                       qorl_hw_avl_st_test_point_0_injection injection,
                                       uint16_t count, uint32_t timeout_ms);
