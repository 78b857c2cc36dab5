// The flash component object: operation slots in a fixed order, then the
// geometry and the section list read at creation, then the backend's driver.
#pragma once

#include <cstdint>

#include "qorl/cores_c/flash.h"

struct qorl_flash {
    int (*lock)(qorl_flash* flash);
    int (*unlock)(qorl_flash* flash);
    int (*exec_read)(qorl_flash* flash, uint32_t word_address, uint8_t word_count);
    int (*exec_write)(qorl_flash* flash, uint32_t word_address, uint8_t word_count);
    int (*exec_read_register)(qorl_flash* flash, uint32_t reg, uint8_t word_count);
    int (*exec_write_register)(qorl_flash* flash, uint32_t reg, uint8_t word_count);
    int (*flush_fifo)(qorl_flash* flash);
    int (*erase_sector)(qorl_flash* flash, uint32_t word_address);
    int (*read_word)(qorl_flash* flash, uint32_t* word);
    int (*write_word)(qorl_flash* flash, uint32_t word);
    int (*set_fpga_reload_at_reboot)(qorl_flash* flash);
    int (*reset_memory)(qorl_flash* flash);
    int (*is_warm_update_supported)(const qorl_flash* flash, bool* supported);
    void (*destroy)(qorl_flash* flash);

    qorl_hw_core* core;
    uint64_t transfer_size;
    uint64_t sector_size;
    uint64_t memory_size;
    uint16_t section_count;
    qorl_flash_section sections[QORL_FLASH_SECTIONS_MAX];
    void* driver;
};

// Backends, called by qorl_flash_create with the core lock held: a filled
// object, or NULL with errno.
qorl_flash* flash_mng_0_create(qorl_hw_core* core);
qorl_flash* flash_mng_1_create(qorl_hw_core* core);
qorl_flash* flash_mng_2_create(qorl_hw_core* core);

// What the backends share: the unlock message and the geometry checks.
namespace qorl::cores::flash {

constexpr const char* unlock_message = "Failed to unlock flash core: %s";
constexpr const char* mismatch_message = "Failed to create flash: major descriptor mismatch";

// Fills the object's memory and sector sizes from the address width (bits of
// a word address) and a non-zero sector count; 0, or -1 with errno after its
// level-0 record. log_sizes adds the level-3 records of the sizes.
int set_geometry(qorl_flash* flash, uint32_t address_width, uint32_t sector_count, bool log_sizes);

// Stores section index: its name copied (always terminated) and its range
// from the inclusive first and last word addresses.
void set_section(qorl_flash* flash, uint16_t index, const char* name, uint32_t first,
                 uint32_t last);

}  // namespace qorl::cores::flash
