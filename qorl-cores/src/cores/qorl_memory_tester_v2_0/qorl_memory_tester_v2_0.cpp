/*
 * Configures a memory test, starts or stops it and reads back its outcome. A caller sets the test
 * range, loops and access modes, calls start, then reads done, failed and the failure details.
 * Start and stop wait on their own bits, while the setters, the error clear and the getters are
 * single field accesses. The lock is the caller's to hold, as the settings live in the core and
 * are shared by its users.
 */
#include "cores/qorl_memory_tester_v2_0/qorl_memory_tester_v2_0.h"

#include "cores/register_field.h"
#include "hardware_ids.h"

using namespace qorl::cores;
using driver_t = qorl_hw_qorl_memory_tester_v2_0;

namespace {

// ---- Status ----
constexpr register_field done{0x18, 0, 1};
constexpr register_field failed{0x18, 1, 1};
constexpr register_field last_fail{0x19, 0, 8};
constexpr register_field fail_count{0x1c, 0, 32};

// ---- Control ----
constexpr register_field start_bit{0x20, 0, 1};
constexpr register_field stop_bit{0x20, 1, 1};
constexpr register_field clear_error_bit{0x20, 2, 1};
constexpr register_field random_access{0x20, 3, 1};
// The byte at 0x20 mixes triggers (bits 0 to 2) with mode flags (bits 3 and 4), so changing a mode
// must leave the trigger bits alone.
constexpr register_field random_byte_access{0x20, 4, 1};
constexpr register_field loops{0x21, 0, 8};
constexpr register_field first_test{0x24, 0, 4};
// Shares one byte with first_test: a range from test 2 to test 5 is stored as 0x52.
constexpr register_field last_test{0x24, 4, 4};

int run(const driver_t* driver, const register_field& bit, uint32_t timeout_ms) {
    return start_and_wait(driver->core, bit, timeout_ms);
}

}  // namespace

bool qorl_hw_qorl_memory_tester_v2_0_open(driver_t* driver, qorl_hw_core* core) {
    return open_driver(driver, core, hardware_ids::qorl_memory_tester_v2, 0);
}

int qorl_hw_qorl_memory_tester_v2_0_lock(const driver_t* driver) {
    return qorl_hw_core_lock(driver->core) != 0 ? -1 : 0;
}

int qorl_hw_qorl_memory_tester_v2_0_unlock(const driver_t* driver) {
    return qorl_hw_core_unlock(driver->core) != 0 ? -1 : 0;
}

// The field has 4 bits, so test numbers run from 0 to 15. Nothing here checks that the first test
// is not above the last.
int qorl_hw_qorl_memory_tester_v2_0_set_first_test(const driver_t* driver, uint8_t test) {
    return write_field(driver->core, first_test, test);
}

int qorl_hw_qorl_memory_tester_v2_0_set_last_test(const driver_t* driver, uint8_t test) {
    return write_field(driver->core, last_test, test);
}

int qorl_hw_qorl_memory_tester_v2_0_set_loops(const driver_t* driver, uint8_t count) {
    return write_field(driver->core, loops, count);
}

int qorl_hw_qorl_memory_tester_v2_0_set_random_access(const driver_t* driver, bool enabled) {
    return write_field(driver->core, random_access, enabled ? 1 : 0);
}

int qorl_hw_qorl_memory_tester_v2_0_set_random_byte_access(const driver_t* driver, bool enabled) {
    return write_field(driver->core, random_byte_access, enabled ? 1 : 0);
}

// Waits on the start bit, not on the done flag; the test's end is read through get_done.
int qorl_hw_qorl_memory_tester_v2_0_start(const driver_t* driver, uint32_t timeout_ms) {
    return run(driver, start_bit, timeout_ms);
}

int qorl_hw_qorl_memory_tester_v2_0_stop(const driver_t* driver, uint32_t timeout_ms) {
    return run(driver, stop_bit, timeout_ms);
}

// Success says only that the bit was written, because nothing waits for the core to act on it.
int qorl_hw_qorl_memory_tester_v2_0_clear_error(const driver_t* driver) {
    return write_field(driver->core, clear_error_bit, 1);
}

int qorl_hw_qorl_memory_tester_v2_0_get_done(const driver_t* driver, uint8_t* value) {
    return read_field(driver->core, done, value);
}

// Only a one-bit flag; the last failure and the failure count come from their own fields.
int qorl_hw_qorl_memory_tester_v2_0_get_failed(const driver_t* driver, uint8_t* value) {
    return read_field(driver->core, failed, value);
}

int qorl_hw_qorl_memory_tester_v2_0_get_last_fail(const driver_t* driver, uint8_t* value) {
    return read_field(driver->core, last_fail, value);
}

int qorl_hw_qorl_memory_tester_v2_0_get_fail_count(const driver_t* driver, uint32_t* value) {
    return read_field(driver->core, fail_count, value);
}
