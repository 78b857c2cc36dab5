// Register driver of the flash manager core (66) of majors 1 and 2: one
// register map, two opcode tables. Internal. The driver is a value kept
// inside its flash object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qorl/hw/hw.h"

enum class qorl_hw_flash_mng_1_2_command : uint8_t {
    read,
    write,
    erase,
    reload_at_reboot,
    read_register,
    write_register,
    reset_memory,
    fifo_flush,
};

struct qorl_hw_flash_mng_1_2 {
    qorl_hw_core* core;
    const uint8_t* opcodes;  // by command, for the core's major
};

// false (nothing changed) unless core is 66 of that major (1 or 2).
bool qorl_hw_flash_mng_1_2_open(qorl_hw_flash_mng_1_2* driver, qorl_hw_core* core, uint8_t major);

uint8_t qorl_hw_flash_mng_1_2_get_major_version(const qorl_hw_flash_mng_1_2* driver);
uint8_t qorl_hw_flash_mng_1_2_get_minor_version(const qorl_hw_flash_mng_1_2* driver);
uint16_t qorl_hw_flash_mng_1_2_get_revision(const qorl_hw_flash_mng_1_2* driver);
int qorl_hw_flash_mng_1_2_lock(const qorl_hw_flash_mng_1_2* driver);
int qorl_hw_flash_mng_1_2_try_lock(const qorl_hw_flash_mng_1_2* driver);
int qorl_hw_flash_mng_1_2_unlock(const qorl_hw_flash_mng_1_2* driver);
int qorl_hw_flash_mng_1_2_reset(const qorl_hw_flash_mng_1_2* driver);

int qorl_hw_flash_mng_1_2_get_address_width(const qorl_hw_flash_mng_1_2* driver, uint32_t* width);
int qorl_hw_flash_mng_1_2_get_sector_count(const qorl_hw_flash_mng_1_2* driver, uint32_t* count);
int qorl_hw_flash_mng_1_2_get_multi_word_transfers(const qorl_hw_flash_mng_1_2* driver, bool* set);
int qorl_hw_flash_mng_1_2_get_large_transfers(const qorl_hw_flash_mng_1_2* driver, bool* set);
int qorl_hw_flash_mng_1_2_get_warm_update_supported(const qorl_hw_flash_mng_1_2* driver, bool* set);

// The section window: its page count, the selection of section index, and
// the selected section's name (a text of at most size - 1 characters) and
// inclusive word range.
int qorl_hw_flash_mng_1_2_get_section_count(const qorl_hw_flash_mng_1_2* driver, uint16_t* count);
int qorl_hw_flash_mng_1_2_select_section(const qorl_hw_flash_mng_1_2* driver, uint16_t index);
int qorl_hw_flash_mng_1_2_read_section_name(const qorl_hw_flash_mng_1_2* driver, char* buffer,
                                            size_t size);
int qorl_hw_flash_mng_1_2_get_section_first(const qorl_hw_flash_mng_1_2* driver, uint32_t* first);
int qorl_hw_flash_mng_1_2_get_section_last(const qorl_hw_flash_mng_1_2* driver, uint32_t* last);

// A command: opcode, address, length (its low 8 bits), start, then up to
// 5000 ms for the core to finish it. The caller holds the core lock.
int qorl_hw_flash_mng_1_2_run(const qorl_hw_flash_mng_1_2* driver,
                              qorl_hw_flash_mng_1_2_command command, uint32_t address,
                              uint32_t length);
int qorl_hw_flash_mng_1_2_read_word(const qorl_hw_flash_mng_1_2* driver, uint32_t* word);
int qorl_hw_flash_mng_1_2_write_word(const qorl_hw_flash_mng_1_2* driver, uint32_t word);
