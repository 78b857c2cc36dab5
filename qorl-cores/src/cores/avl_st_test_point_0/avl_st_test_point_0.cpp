/*
 * Maps the counters, modes and injections of the test point to register fields and reads or writes
 * them through the core kept in the driver. Opening the driver checks the core and binds it, and
 * the other calls rely on that binding. Counter and injection enumerators are direct indexes into
 * the field tables, so enum order and row order must stay the same. An injection loads its count
 * before its start bit is set, then waits; the ready flag is read by a separate call. Locking is
 * left to the callers.
 */
#include "cores/avl_st_test_point_0/avl_st_test_point_0.h"

#include "cores/register_field.h"
#include "hardware_ids.h"

using namespace qorl::cores;
using counter = qorl_hw_avl_st_test_point_0_counter;
using injection = qorl_hw_avl_st_test_point_0_injection;

namespace {

// ---- Injections: start bit, count, ready flag ----
struct injection_fields {
    // Each field is written as register address, lowest bit, then width in bits.
    register_field start;
    register_field count;
    register_field ready;
};
// Rows follow the injection enum: errors has the value 2 and so uses start 0x12, count 0x34 and
// ready 0x3a. The count addresses have no even spacing, so they are listed and not computed.
constexpr injection_fields injections[] = {
    {{0x10, 0, 1}, {0x14, 0, 16}, {0x38, 0, 1}},  // drops
    {{0x11, 0, 1}, {0x16, 0, 16}, {0x39, 0, 1}},  // back-pressure
    {{0x12, 0, 1}, {0x34, 0, 16}, {0x3a, 0, 1}},  // errors
};

// ---- Counters, in the order of the counter kinds ----
constexpr register_field counters[] = {
    {0x18, 0, 32},  // packets
    {0x1c, 0, 32},  // bytes
    {0x20, 0, 32},  // errors
    {0x24, 0, 32},  // drops
    {0x30, 0, 32},  // link losses
};

// ---- Modes ----
constexpr register_field drop_mode{0x28, 0, 1};
constexpr register_field link_status{0x2c, 0, 1};

}  // namespace

bool qorl_hw_avl_st_test_point_0_open(qorl_hw_avl_st_test_point_0* driver, qorl_hw_core* core) {
    return open_driver(driver, core, hardware_ids::avl_st_test_point, 0, 5);
}

int qorl_hw_avl_st_test_point_0_lock(const qorl_hw_avl_st_test_point_0* driver) {
    return qorl_hw_core_lock(driver->core) != 0 ? -1 : 0;
}

int qorl_hw_avl_st_test_point_0_unlock(const qorl_hw_avl_st_test_point_0* driver) {
    return qorl_hw_core_unlock(driver->core) != 0 ? -1 : 0;
}

int qorl_hw_avl_st_test_point_0_get_counter(const qorl_hw_avl_st_test_point_0* driver,
                                            counter which, uint32_t* value) {
    // The enumerator is the index, so it must be a named one: link_losses is 4 and selects 0x30,
    // past the mode registers at 0x28 and 0x2c.
    return read_field(driver->core, counters[static_cast<unsigned>(which)], value);
}

int qorl_hw_avl_st_test_point_0_get_drop_mode(const qorl_hw_avl_st_test_point_0* driver,
                                              uint8_t* value) {
    return read_field(driver->core, drop_mode, value);
}

int qorl_hw_avl_st_test_point_0_set_drop_mode(const qorl_hw_avl_st_test_point_0* driver,
                                              bool enabled) {
    return write_field(driver->core, drop_mode, enabled ? 1 : 0);
}

int qorl_hw_avl_st_test_point_0_get_link_status(const qorl_hw_avl_st_test_point_0* driver,
                                                uint8_t* value) {
    return read_field(driver->core, link_status, value);
}

int qorl_hw_avl_st_test_point_0_get_ready(const qorl_hw_avl_st_test_point_0* driver,
                                          injection which, uint8_t* value) {
    return read_field(driver->core, injections[static_cast<unsigned>(which)].ready, value);
}

int qorl_hw_avl_st_test_point_0_inject(const qorl_hw_avl_st_test_point_0* driver, injection which,
                                       uint16_t count, uint32_t timeout_ms) {
    const injection_fields& fields = injections[static_cast<unsigned>(which)];
    // The count goes in first because the start bit sets off the injection; if this write fails,
    // the start bit is never touched and no injection runs with an old count.
    if (write_field(driver->core, fields.count, count) != 0) {
        return -1;
    }
    return start_and_wait(driver->core, fields.start, timeout_ms);
}
