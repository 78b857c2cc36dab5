/*
 * Drives a flash manager core at the level of single commands and FIFO words. Opening binds the
 * core, after which geometry, section ranges and capabilities can be read as plain fields. A
 * command is run by loading opcode, address and length, setting the start bit and waiting for the
 * end. Data does not pass through that call: words enter and leave by the FIFO accessors, and a
 * flush is a register write of its own. Callers put these steps in order and hold the lock across
 * them, since no function here locks by itself.
 */
#include "cores/flash_mng_0/flash_mng_0.h"

#include "cores/register_field.h"
#include "hardware_ids.h"

using namespace qorl::cores;

namespace {

// ---- Geometry and fixed sections ----
constexpr register_field address_width{0x10, 0, 32};
constexpr register_field sector_count{0x14, 0, 32};
// First and last word address of each fixed section, in pairs.
constexpr register_field section_first[4] = {
    {0x18, 0, 32}, {0x20, 0, 32}, {0x28, 0, 32}, {0x30, 0, 32}};
// First and last addresses alternate in the register map, 8 bytes a section: index 2 has its first
// address at 0x28 and its last at 0x2c.
constexpr register_field section_last[4] = {
    {0x1c, 0, 32}, {0x24, 0, 32}, {0x2c, 0, 32}, {0x34, 0, 32}};

// ---- Commands and data FIFOs ----
constexpr register_field command_start{0x38, 0, 1};
constexpr register_field command_opcode{0x3c, 0, 4};
constexpr register_field command_address{0x40, 0, 32};
constexpr register_field write_fifo{0x44, 0, 32};
constexpr register_field read_fifo{0x48, 0, 32};
constexpr register_field command_length{0x4c, 0, 8};
constexpr register_field fifo_flush{0x50, 0, 1};

// ---- Capabilities ----
constexpr register_field multi_word_transfers{0x54, 0, 1};
constexpr register_field large_transfers{0x58, 0, 1};
constexpr register_field warm_update_supported{0x5c, 0, 1};

// One limit for every opcode, so the slowest command has to finish within these 5 seconds.
constexpr uint32_t command_timeout_ms = 5000;
constexpr uint8_t oldest_minor = 4;

}  // namespace

bool qorl_hw_flash_mng_0_open(qorl_hw_flash_mng_0* driver, qorl_hw_core* core) {
    return open_driver(driver, core, hardware_ids::flash_manager, 0, oldest_minor);
}

// The version calls use the descriptor and read no register field, so they have no error result.
uint8_t qorl_hw_flash_mng_0_get_major_version(const qorl_hw_flash_mng_0* driver) {
    return qorl_hw_core_get_descriptor(driver->core)->major;
}
uint8_t qorl_hw_flash_mng_0_get_minor_version(const qorl_hw_flash_mng_0* driver) {
    return qorl_hw_core_get_descriptor(driver->core)->minor;
}
uint16_t qorl_hw_flash_mng_0_get_revision(const qorl_hw_flash_mng_0* driver) {
    return qorl_hw_core_get_descriptor(driver->core)->revision;
}
int qorl_hw_flash_mng_0_lock(const qorl_hw_flash_mng_0* driver) {
    return qorl_hw_core_lock(driver->core) != 0 ? -1 : 0;
}
int qorl_hw_flash_mng_0_try_lock(const qorl_hw_flash_mng_0* driver) {
    return qorl_hw_core_try_lock(driver->core) != 0 ? -1 : 0;
}
int qorl_hw_flash_mng_0_unlock(const qorl_hw_flash_mng_0* driver) {
    return qorl_hw_core_unlock(driver->core) != 0 ? -1 : 0;
}
int qorl_hw_flash_mng_0_reset(const qorl_hw_flash_mng_0* driver) {
    return qorl_hw_core_reset(driver->core) != 0 ? -1 : 0;
}

int qorl_hw_flash_mng_0_get_address_width(const qorl_hw_flash_mng_0* driver, uint32_t* width) {
    return read_field(driver->core, address_width, width);
}

int qorl_hw_flash_mng_0_get_sector_count(const qorl_hw_flash_mng_0* driver, uint32_t* count) {
    return read_field(driver->core, sector_count, count);
}

int qorl_hw_flash_mng_0_get_section_range(const qorl_hw_flash_mng_0* driver, unsigned index,
                                          uint32_t* first, uint32_t* last) {
    // Both tables have four entries, so this one check covers both lookups; index 4 gives EINVAL
    // before any read.
    if (index >= 4) {
        return fail(EINVAL);
    }
    // The range needs two reads. If the second fails, first may already be filled, so neither
    // output counts unless the result is 0.
    if (read_field(driver->core, section_first[index], first) != 0) {
        return -1;
    }
    return read_field(driver->core, section_last[index], last);
}

int qorl_hw_flash_mng_0_get_multi_word_transfers(const qorl_hw_flash_mng_0* driver, bool* set) {
    return read_field(driver->core, multi_word_transfers, set);
}

int qorl_hw_flash_mng_0_get_large_transfers(const qorl_hw_flash_mng_0* driver, bool* set) {
    return read_field(driver->core, large_transfers, set);
}

int qorl_hw_flash_mng_0_get_warm_update_supported(const qorl_hw_flash_mng_0* driver, bool* set) {
    return read_field(driver->core, warm_update_supported, set);
}

// Blocks until the core has finished the command or the timeout has passed. The opcode must fit
// the 4-bit field, so its values stay within 0 to 15.
int qorl_hw_flash_mng_0_run(const qorl_hw_flash_mng_0* driver, qorl_hw_flash_mng_0_opcode opcode,
                            uint32_t address, uint32_t length) {
    qorl_hw_core* core = driver->core;
    // All three parameters must be in place before the start bit is set. The chain stops at the
    // first failed write, so a command with incomplete parameters is not started. The length
    // register has 8 bits and the mask keeps the low ones: 255 is written as 255, 256 as 0.
    if (write_field(core, command_opcode, static_cast<uint64_t>(opcode)) != 0 ||
        write_field(core, command_address, address) != 0 ||
        write_field(core, command_length, length & 0xffu) != 0) {
        return -1;
    }
    return start_and_wait(core, command_start, command_timeout_ms);
}

// Writes the flush bit and returns without waiting, unlike a command.
int qorl_hw_flash_mng_0_flush_fifo(const qorl_hw_flash_mng_0* driver) {
    return write_field(driver->core, fifo_flush, 1);
}

// The address is the same for every word, so the position in the data follows from the number of
// calls and not from an argument.
int qorl_hw_flash_mng_0_read_word(const qorl_hw_flash_mng_0* driver, uint32_t* word) {
    return read_field(driver->core, read_fifo, word);
}

int qorl_hw_flash_mng_0_write_word(const qorl_hw_flash_mng_0* driver, uint32_t word) {
    return write_field(driver->core, write_fifo, word);
}
