/*
 * Reads the description of an Ethernet interface out of its core: rate flags, numbers and texts.
 * Opening binds the core to the driver, and the accessors then read through that binding without
 * caching, so each call goes to the hardware. Plain values map to one register field each. Texts
 * take a longer path: the text kind selects an index and data register pair, and the shared string
 * reader fetches the characters through it. Nothing here takes the lock by itself; lock and unlock
 * are offered for the callers.
 */
#include "cores/eth_if_0/eth_if_0.h"

#include "cores/register_field.h"
#include "hardware_ids.h"

using namespace qorl::cores;

namespace {

// ---- Texts: index/data register pairs ----
constexpr register_field physical_name[2] = {{0x10, 0, 16}, {0x12, 0, 16}};
constexpr register_field usage_name[2] = {{0x14, 0, 16}, {0x16, 0, 16}};
// The index register of this text is 8 bits wide, so it can number at most 256 positions, where
// the 16-bit indexes of the other texts reach 65536.
constexpr register_field i2c_configuration[2] = {{0x1d, 0, 8}, {0x1e, 0, 16}};
constexpr register_field raw_configuration[2] = {{0x20, 0, 16}, {0x22, 0, 16}};

// ---- Rates: one flag a rate, 10M first ----
constexpr register_field rates[qorl_hw_eth_if_0_rate_count] = {
    {0x18, 0, 1}, {0x18, 1, 1}, {0x18, 2, 1}, {0x18, 3, 1},
    {0x18, 4, 1}, {0x18, 5, 1}, {0x18, 6, 1},
};

// ---- Interface ----
constexpr register_field i2c_support{0x1c, 0, 1};
// Shares the byte at 0x1c with the support flag: bit 0 is the flag and bits 1 to 7 are the id, so
// ids run from 0 to 127. A byte of 0x0b reads as support 1 and id 5.
constexpr register_field i2c_controller_id{0x1c, 1, 7};
constexpr register_field clock_frequency{0x24, 0, 32};
constexpr register_field data_width{0x28, 0, 32};
constexpr register_field netif_id{0x2c, 0, 8};
constexpr register_field netif_enabled{0x2d, 0, 1};
constexpr register_field physical_id{0x30, 0, 32};

// Returns the first of two adjacent fields, index then data; read_text depends on that order.
const register_field* pair_of(qorl_hw_eth_if_0_text text) {
    switch (text) {
        case qorl_hw_eth_if_0_text::physical_name:
            return physical_name;
        case qorl_hw_eth_if_0_text::usage_name:
            return usage_name;
        case qorl_hw_eth_if_0_text::i2c_configuration:
            return i2c_configuration;
        case qorl_hw_eth_if_0_text::raw_configuration:
            return raw_configuration;
    }
    // Reached only with a value outside the enum. The switch has no default, so a compiler that
    // warns about unhandled enumerators can point out a new text kind.
    return physical_name;
}

}  // namespace

bool qorl_hw_eth_if_0_open(qorl_hw_eth_if_0* driver, qorl_hw_core* core) {
    return open_driver(driver, core, hardware_ids::eth_if, 0, 1);
}

int qorl_hw_eth_if_0_lock(const qorl_hw_eth_if_0* driver) {
    return qorl_hw_core_lock(driver->core) != 0 ? -1 : 0;
}

int qorl_hw_eth_if_0_unlock(const qorl_hw_eth_if_0* driver) {
    return qorl_hw_core_unlock(driver->core) != 0 ? -1 : 0;
}

int qorl_hw_eth_if_0_get_rate_flag(const qorl_hw_eth_if_0* driver, unsigned bit, uint8_t* value) {
    // The bound keeps the lookup inside the table: bit 6 reads flag 6 of 0x18, while bit 7 gives
    // EINVAL and touches no register.
    if (bit >= qorl_hw_eth_if_0_rate_count) {
        return fail(EINVAL);
    }
    return read_field(driver->core, rates[bit], value);
}

int qorl_hw_eth_if_0_get_i2c_support(const qorl_hw_eth_if_0* driver, uint8_t* value) {
    return read_field(driver->core, i2c_support, value);
}

int qorl_hw_eth_if_0_get_i2c_controller_id(const qorl_hw_eth_if_0* driver, uint8_t* value) {
    return read_field(driver->core, i2c_controller_id, value);
}

int qorl_hw_eth_if_0_get_clock_frequency(const qorl_hw_eth_if_0* driver, uint32_t* value) {
    return read_field(driver->core, clock_frequency, value);
}

int qorl_hw_eth_if_0_get_data_width(const qorl_hw_eth_if_0* driver, uint32_t* value) {
    return read_field(driver->core, data_width, value);
}

int qorl_hw_eth_if_0_get_netif_id(const qorl_hw_eth_if_0* driver, uint8_t* value) {
    return read_field(driver->core, netif_id, value);
}

int qorl_hw_eth_if_0_get_netif_enabled(const qorl_hw_eth_if_0* driver, uint8_t* value) {
    return read_field(driver->core, netif_enabled, value);
}

int qorl_hw_eth_if_0_get_physical_id(const qorl_hw_eth_if_0* driver, uint32_t* value) {
    return read_field(driver->core, physical_id, value);
}

int qorl_hw_eth_if_0_read_text(const qorl_hw_eth_if_0* driver, qorl_hw_eth_if_0_text text,
                               char* buffer, size_t size) {
    const register_field* pair = pair_of(text);
    return qorl_hw_read_str(driver->core, &pair[0], &pair[1], buffer, size) != 0 ? -1 : 0;
}
