/*
 * Drives the flash manager through register fields: plain getters, a paged section window, timed
 * commands and two data FIFOs. Opening comes first, since it stores the core and picks the opcode
 * table that each command is looked up in. Sections share one window, so a caller selects an index
 * and then reads name, first and last word. Commands and FIFO words travel separately: run starts
 * the operation, while read_word and write_word move the data. No call here takes the core lock by
 * itself, so a sequence that must stay together needs it held around the whole sequence.
 */
#include "cores/flash_mng_1_2/flash_mng_1_2.h"

#include "cores/register_field.h"
#include "hardware_ids.h"

using namespace qorl::cores;

namespace {

// ---- Geometry and capabilities ----
constexpr register_field address_width{0x10, 0, 16};
constexpr register_field sector_count{0x12, 0, 16};
constexpr register_field multi_word_transfers{0x14, 0, 1};
constexpr register_field large_transfers{0x15, 0, 1};
constexpr register_field warm_update_supported{0x16, 0, 1};

// ---- Section window (paged by section) ----
constexpr register_field section_count{0x18, 0, 16};
constexpr register_field section_select{0x1c, 0, 16};
// Handed to select_page together with the count and the selector; the name and range fields below
// then describe the chosen section.
constexpr register_field section_flag{0x1e, 0, 1};
constexpr register_field section_name_index{0x20, 0, 16};
constexpr register_field section_name_data{0x22, 0, 16};
constexpr register_field section_first{0x24, 0, 32};
constexpr register_field section_last{0x28, 0, 32};

// ---- Commands and data FIFOs ----
constexpr register_field command_start{0x2c, 0, 1};
constexpr register_field command_opcode{0x30, 0, 4};
constexpr register_field command_address{0x34, 0, 32};
constexpr register_field write_fifo{0x38, 0, 32};
constexpr register_field read_fifo{0x3c, 0, 32};
constexpr register_field command_length{0x40, 0, 8};

// One limit for each command, from a register read to an erase; run has no shorter or longer wait
// by command.
constexpr uint32_t command_timeout_ms = 5000;

// By command: read, write, erase, reload at reboot, read register, write
// register, memory reset, FIFO flush.
constexpr uint8_t major_1_opcodes[] = {0, 1, 4, 8, 9, 10, 11, 12};
// Both tables are indexed by qorl_hw_flash_mng_1_2_command, so their order must follow that enum.
// The same number can mean different commands: 4 is erase in major 1 but reload at reboot here,
// and 8 is reload at reboot there but FIFO flush here.
constexpr uint8_t major_2_opcodes[] = {0, 1, 2, 4, 5, 6, 7, 8};

}  // namespace

bool qorl_hw_flash_mng_1_2_open(qorl_hw_flash_mng_1_2* driver, qorl_hw_core* core, uint8_t major) {
    // The major is tested first, so a value such as 3 never reaches open_driver. The table choice
    // below relies on this, as it takes anything other than 1 for major 2.
    if ((major != 1 && major != 2) ||
        !open_driver(driver, core, hardware_ids::flash_manager, major)) {
        return false;
    }
    // The tables have static storage, so the pointer stays valid in copies of the driver too.
    driver->opcodes = major == 1 ? major_1_opcodes : major_2_opcodes;
    return true;
}

uint8_t qorl_hw_flash_mng_1_2_get_major_version(const qorl_hw_flash_mng_1_2* driver) {
    return qorl_hw_core_get_descriptor(driver->core)->major;
}
uint8_t qorl_hw_flash_mng_1_2_get_minor_version(const qorl_hw_flash_mng_1_2* driver) {
    return qorl_hw_core_get_descriptor(driver->core)->minor;
}
uint16_t qorl_hw_flash_mng_1_2_get_revision(const qorl_hw_flash_mng_1_2* driver) {
    return qorl_hw_core_get_descriptor(driver->core)->revision;
}
int qorl_hw_flash_mng_1_2_lock(const qorl_hw_flash_mng_1_2* driver) {
    return qorl_hw_core_lock(driver->core) != 0 ? -1 : 0;
}
int qorl_hw_flash_mng_1_2_try_lock(const qorl_hw_flash_mng_1_2* driver) {
    return qorl_hw_core_try_lock(driver->core) != 0 ? -1 : 0;
}
int qorl_hw_flash_mng_1_2_unlock(const qorl_hw_flash_mng_1_2* driver) {
    return qorl_hw_core_unlock(driver->core) != 0 ? -1 : 0;
}
int qorl_hw_flash_mng_1_2_reset(const qorl_hw_flash_mng_1_2* driver) {
    return qorl_hw_core_reset(driver->core) != 0 ? -1 : 0;
}

int qorl_hw_flash_mng_1_2_get_address_width(const qorl_hw_flash_mng_1_2* driver, uint32_t* width) {
    return read_field(driver->core, address_width, width);
}

int qorl_hw_flash_mng_1_2_get_sector_count(const qorl_hw_flash_mng_1_2* driver, uint32_t* count) {
    return read_field(driver->core, sector_count, count);
}

int qorl_hw_flash_mng_1_2_get_multi_word_transfers(const qorl_hw_flash_mng_1_2* driver, bool* set) {
    return read_field(driver->core, multi_word_transfers, set);
}

int qorl_hw_flash_mng_1_2_get_large_transfers(const qorl_hw_flash_mng_1_2* driver, bool* set) {
    return read_field(driver->core, large_transfers, set);
}

int qorl_hw_flash_mng_1_2_get_warm_update_supported(const qorl_hw_flash_mng_1_2* driver,
                                                    bool* set) {
    return read_field(driver->core, warm_update_supported, set);
}

int qorl_hw_flash_mng_1_2_get_section_count(const qorl_hw_flash_mng_1_2* driver, uint16_t* count) {
    return read_field(driver->core, section_count, count);
}

int qorl_hw_flash_mng_1_2_select_section(const qorl_hw_flash_mng_1_2* driver, uint16_t index) {
    return select_page(driver->core, section_count, section_select, section_flag, index);
}

// Reads the name of the section selected last. Size counts the terminator: with 32 bytes, at most
// 31 characters remain.
int qorl_hw_flash_mng_1_2_read_section_name(const qorl_hw_flash_mng_1_2* driver, char* buffer,
                                            size_t size) {
    if (qorl_hw_read_str(driver->core, &section_name_index, &section_name_data, buffer, size) !=
        0) {
        return -1;
    }
    // A name that fills the buffer would otherwise be left unterminated.
    buffer[size - 1] = '\0';
    return 0;
}

int qorl_hw_flash_mng_1_2_get_section_first(const qorl_hw_flash_mng_1_2* driver, uint32_t* first) {
    return read_field(driver->core, section_first, first);
}

// The range includes this word, so a section from 0x100 to 0x1ff holds last - first + 1 = 256
// words.
int qorl_hw_flash_mng_1_2_get_section_last(const qorl_hw_flash_mng_1_2* driver, uint32_t* last) {
    return read_field(driver->core, section_last, last);
}

int qorl_hw_flash_mng_1_2_run(const qorl_hw_flash_mng_1_2* driver,
                              qorl_hw_flash_mng_1_2_command command, uint32_t address,
                              uint32_t length) {
    qorl_hw_core* core = driver->core;
    const uint8_t opcode = driver->opcodes[static_cast<size_t>(command)];
    // The operands must be in place before the start bit is set. A failed write returns without
    // starting anything, though fields already written keep their new values. The length keeps its
    // low 8 bits, so 256 is written as 0 and 255 as 255.
    if (write_field(core, command_opcode, opcode) != 0 ||
        write_field(core, command_address, address) != 0 ||
        write_field(core, command_length, length & 0xffu) != 0) {
        return -1;
    }
    return start_and_wait(core, command_start, command_timeout_ms);
}

// Moves one word and does not look at how many the FIFO holds; the caller keeps count.
int qorl_hw_flash_mng_1_2_read_word(const qorl_hw_flash_mng_1_2* driver, uint32_t* word) {
    return read_field(driver->core, read_fifo, word);
}

int qorl_hw_flash_mng_1_2_write_word(const qorl_hw_flash_mng_1_2* driver, uint32_t word) {
    return write_field(driver->core, write_fifo, word);
}
