/*
 * Reads the top-level core's values and parameter text, and triggers its resets and parameter
 * update. Getters are single field reads, while each trigger goes through run, which sets a bit
 * and waits for it with a common time limit. Opening must succeed first, as it is what ties the
 * driver to its core. Locking is left to the caller, which matters most for the PHY reset because
 * it takes two register steps.
 */
#include "cores/hw_top_2_0/hw_top_2_0.h"

#include "cores/register_field.h"
#include "hardware_ids.h"

using namespace qorl::cores;

namespace {

// ---- Firmware parameter text: index/data register pair ----
constexpr register_field params_index{0x10, 0, 16};
// Used only as a pair with params_index: qorl_hw_read_str gets both and fetches the text through
// them.
constexpr register_field params_data{0x12, 0, 16};

// ---- Build and live values ----
constexpr register_field seed{0x14, 0, 32};
constexpr register_field fpga_uptime{0x18, 0, 32};
// Three 32-bit words, 4 bytes apart, indexed by the word number of the getter.
constexpr register_field fpga_serial[3] = {{0x1c, 0, 32}, {0x20, 0, 32}, {0x24, 0, 32}};
constexpr register_field temperature{0x28, 0, 16};
constexpr register_field memories_init{0x2c, 0, 32};
constexpr register_field stream_count{0x30, 0, 8};
constexpr register_field memory_count{0x31, 0, 8};
constexpr register_field clock_count{0x32, 0, 8};
constexpr register_field clock_frequency{0x34, 0, 32};

// ---- Resets ----
constexpr register_field reset_global_bit{0x38, 0, 1};
constexpr register_field reset_module_bit{0x38, 1, 1};
// The three reset bits share the byte at 0x38 as masks 0x01, 0x02 and 0x04, so each trigger has to
// address its own bit and not the whole byte.
constexpr register_field reset_phy_bit{0x38, 2, 1};
// 64 bits wide, so it fills 0x3c to 0x43 and ends just before the update bit at 0x44.
constexpr register_field phy_selection{0x3c, 0, 64};
constexpr register_field update_params_bit{0x44, 0, 1};

// ---- Board ----
constexpr register_field mac_base{0x48, 0, 48};
constexpr register_field mac_count{0x50, 0, 8};

constexpr uint32_t reset_timeout_ms = 1000;

// Common path of the resets and the parameter update: 0 once start_and_wait succeeds within 1000
// ms, otherwise its failure.
int run(const qorl_hw_hw_top_2_0* driver, const register_field& bit) {
    return start_and_wait(driver->core, bit, reset_timeout_ms);
}

}  // namespace

bool qorl_hw_hw_top_2_0_open(qorl_hw_hw_top_2_0* driver, qorl_hw_core* core) {
    return open_driver(driver, core, hardware_ids::hw_top, 2);
}

int qorl_hw_hw_top_2_0_lock(const qorl_hw_hw_top_2_0* driver) {
    return qorl_hw_core_lock(driver->core) != 0 ? -1 : 0;
}

int qorl_hw_hw_top_2_0_unlock(const qorl_hw_hw_top_2_0* driver) {
    return qorl_hw_core_unlock(driver->core) != 0 ? -1 : 0;
}

// Adds no terminator of its own and turns any nonzero result of qorl_hw_read_str into -1.
int qorl_hw_hw_top_2_0_read_params_string(const qorl_hw_hw_top_2_0* driver, char* buffer,
                                          size_t size) {
    return qorl_hw_read_str(driver->core, &params_index, &params_data, buffer, size) != 0 ? -1 : 0;
}

int qorl_hw_hw_top_2_0_get_seed(const qorl_hw_hw_top_2_0* driver, uint32_t* value) {
    return read_field(driver->core, seed, value);
}
int qorl_hw_hw_top_2_0_get_fpga_uptime(const qorl_hw_hw_top_2_0* driver, uint32_t* value) {
    return read_field(driver->core, fpga_uptime, value);
}
int qorl_hw_hw_top_2_0_get_fpga_serial_word(const qorl_hw_hw_top_2_0* driver, unsigned word,
                                            uint32_t* value) {
    // The bound keeps the index inside fpga_serial: word 2 reads 0x24, while word 3 fails with
    // EINVAL before any register access.
    return word < 3 ? read_field(driver->core, fpga_serial[word], value) : fail(EINVAL);
}
int qorl_hw_hw_top_2_0_get_temperature(const qorl_hw_hw_top_2_0* driver, uint16_t* tenths) {
    return read_field(driver->core, temperature, tenths);
}
int qorl_hw_hw_top_2_0_get_memories_init_status(const qorl_hw_hw_top_2_0* driver, uint32_t* value) {
    return read_field(driver->core, memories_init, value);
}
int qorl_hw_hw_top_2_0_get_stream_count(const qorl_hw_hw_top_2_0* driver, uint8_t* value) {
    return read_field(driver->core, stream_count, value);
}
int qorl_hw_hw_top_2_0_get_memory_count(const qorl_hw_hw_top_2_0* driver, uint8_t* value) {
    return read_field(driver->core, memory_count, value);
}
int qorl_hw_hw_top_2_0_get_clock_count(const qorl_hw_hw_top_2_0* driver, uint8_t* value) {
    return read_field(driver->core, clock_count, value);
}
int qorl_hw_hw_top_2_0_get_clock_frequency(const qorl_hw_hw_top_2_0* driver, uint32_t* value) {
    return read_field(driver->core, clock_frequency, value);
}
// The field is 48 bits wide, the size of a MAC address, hence the 64-bit output.
int qorl_hw_hw_top_2_0_get_mac_base(const qorl_hw_hw_top_2_0* driver, uint64_t* value) {
    return read_field(driver->core, mac_base, value);
}
int qorl_hw_hw_top_2_0_get_mac_count(const qorl_hw_hw_top_2_0* driver, uint8_t* value) {
    return read_field(driver->core, mac_count, value);
}

int qorl_hw_hw_top_2_0_reset_global(const qorl_hw_hw_top_2_0* driver) {
    return run(driver, reset_global_bit);
}
int qorl_hw_hw_top_2_0_reset_module(const qorl_hw_hw_top_2_0* driver) {
    return run(driver, reset_module_bit);
}
int qorl_hw_hw_top_2_0_reset_phy(const qorl_hw_hw_top_2_0* driver, uint64_t selection) {
    // The selection has to be written before the reset bit, or the reset would act on whatever was
    // selected earlier. If this write fails, no reset is started.
    if (write_field(driver->core, phy_selection, selection) != 0) {
        return -1;
    }
    return run(driver, reset_phy_bit);
}
int qorl_hw_hw_top_2_0_update_params(const qorl_hw_hw_top_2_0* driver) {
    return run(driver, update_params_bit);
}
