// Register driver of the flash manager core (66) of major 0, minor 4 and
// later. Internal. The driver is a value kept inside its flash object.
#pragma once

#include <cstdint>

#include "qorl/hw/hw.h"

struct qorl_hw_flash_mng_0 {
    qorl_hw_core* core;
};

enum class qorl_hw_flash_mng_0_opcode : uint8_t {
    read = 0,
    write = 1,
    erase = 4,
    reload_at_reboot = 8,
    read_register = 9,
    write_register = 10,
    reset_memory = 11,
};

// false (nothing changed) unless core is 66 of major 0 and minor 4 or later.
bool qorl_hw_flash_mng_0_open(qorl_hw_flash_mng_0* driver, qorl_hw_core* core);

uint8_t qorl_hw_flash_mng_0_get_major_version(const qorl_hw_flash_mng_0* driver);
uint8_t qorl_hw_flash_mng_0_get_minor_version(const qorl_hw_flash_mng_0* driver);
uint16_t qorl_hw_flash_mng_0_get_revision(const qorl_hw_flash_mng_0* driver);
int qorl_hw_flash_mng_0_lock(const qorl_hw_flash_mng_0* driver);
int qorl_hw_flash_mng_0_try_lock(const qorl_hw_flash_mng_0* driver);
int qorl_hw_flash_mng_0_unlock(const qorl_hw_flash_mng_0* driver);
int qorl_hw_flash_mng_0_reset(const qorl_hw_flash_mng_0* driver);

int qorl_hw_flash_mng_0_get_address_width(const qorl_hw_flash_mng_0* driver, uint32_t* width);
int qorl_hw_flash_mng_0_get_sector_count(const qorl_hw_flash_mng_0* driver, uint32_t* count);
// The inclusive word range of fixed section index (0 PROGRAM, 1 USER, 2 and 3
// PARAMS).
int qorl_hw_flash_mng_0_get_section_range(const qorl_hw_flash_mng_0* driver, unsigned index,
                                          uint32_t* first, uint32_t* last);
int qorl_hw_flash_mng_0_get_multi_word_transfers(const qorl_hw_flash_mng_0* driver, bool* set);
int qorl_hw_flash_mng_0_get_large_transfers(const qorl_hw_flash_mng_0* driver, bool* set);
// Minor 5 and later.
int qorl_hw_flash_mng_0_get_warm_update_supported(const qorl_hw_flash_mng_0* driver, bool* set);

// A command: opcode, address, length (its low 8 bits), start, then up to
// 5000 ms for the core to finish it. The caller holds the core lock.
int qorl_hw_flash_mng_0_run(const qorl_hw_flash_mng_0* driver, qorl_hw_flash_mng_0_opcode opcode,
                            uint32_t address, uint32_t length);
int qorl_hw_flash_mng_0_flush_fifo(const qorl_hw_flash_mng_0* driver);
int qorl_hw_flash_mng_0_read_word(const qorl_hw_flash_mng_0* driver, uint32_t* word);
int qorl_hw_flash_mng_0_write_word(const qorl_hw_flash_mng_0* driver, uint32_t word);
