// Register driver of the memory tester core (405) of major 0. Internal. The
// driver is a value kept inside its component object.
#pragma once

#include <cstdint>

#include "qorl/hw/hw.h"

struct qorl_hw_qorl_memory_tester_v2_0 {
    qorl_hw_core* core;
};

// false (nothing changed) unless core is 405 of major 0.
bool qorl_hw_qorl_memory_tester_v2_0_open(qorl_hw_qorl_memory_tester_v2_0* driver,
                                          qorl_hw_core* core);

int qorl_hw_qorl_memory_tester_v2_0_lock(const qorl_hw_qorl_memory_tester_v2_0* driver);
int qorl_hw_qorl_memory_tester_v2_0_unlock(const qorl_hw_qorl_memory_tester_v2_0* driver);

int qorl_hw_qorl_memory_tester_v2_0_set_first_test(const qorl_hw_qorl_memory_tester_v2_0* driver,
                                                   uint8_t test);
int qorl_hw_qorl_memory_tester_v2_0_set_last_test(const qorl_hw_qorl_memory_tester_v2_0* driver,
                                                  uint8_t test);
int qorl_hw_qorl_memory_tester_v2_0_set_loops(const qorl_hw_qorl_memory_tester_v2_0* driver,
                                              uint8_t loops);
int qorl_hw_qorl_memory_tester_v2_0_set_random_access(const qorl_hw_qorl_memory_tester_v2_0* driver,
                                                      bool enabled);
int qorl_hw_qorl_memory_tester_v2_0_set_random_byte_access(
    const qorl_hw_qorl_memory_tester_v2_0* driver, bool enabled);

// Each sets its bit and waits up to timeout_ms for the core to clear it.
int qorl_hw_qorl_memory_tester_v2_0_start(const qorl_hw_qorl_memory_tester_v2_0* driver,
                                          uint32_t timeout_ms);
int qorl_hw_qorl_memory_tester_v2_0_stop(const qorl_hw_qorl_memory_tester_v2_0* driver,
                                         uint32_t timeout_ms);
// Sets the clear bit without waiting.
int qorl_hw_qorl_memory_tester_v2_0_clear_error(const qorl_hw_qorl_memory_tester_v2_0* driver);

int qorl_hw_qorl_memory_tester_v2_0_get_done(const qorl_hw_qorl_memory_tester_v2_0* driver,
                                             uint8_t* value);
int qorl_hw_qorl_memory_tester_v2_0_get_failed(const qorl_hw_qorl_memory_tester_v2_0* driver,
                                               uint8_t* value);
int qorl_hw_qorl_memory_tester_v2_0_get_last_fail(const qorl_hw_qorl_memory_tester_v2_0* driver,
                                                  uint8_t* value);
int qorl_hw_qorl_memory_tester_v2_0_get_fail_count(const qorl_hw_qorl_memory_tester_v2_0* driver,
                                                   uint32_t* value);
