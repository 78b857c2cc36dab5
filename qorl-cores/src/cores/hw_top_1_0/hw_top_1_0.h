// Register driver of the top-level core (106) of major 1: every value and
// every text in a register of its own. Internal. The driver is a value kept
// inside its top-level object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qorl/hw/hw.h"

struct qorl_hw_hw_top_1_0 {
    qorl_hw_core* core;
};

// false (nothing changed) unless core is 106 of major 1.
bool qorl_hw_hw_top_1_0_open(qorl_hw_hw_top_1_0* driver, qorl_hw_core* core);

int qorl_hw_hw_top_1_0_lock(const qorl_hw_hw_top_1_0* driver);
int qorl_hw_hw_top_1_0_unlock(const qorl_hw_hw_top_1_0* driver);

// Texts behind their register pairs: 0, or -1 with errno (also for a text
// that does not fit size).
int qorl_hw_hw_top_1_0_read_top_name_string(const qorl_hw_hw_top_1_0* driver, char* buffer,
                                            size_t size);
int qorl_hw_hw_top_1_0_read_product_id_string(const qorl_hw_hw_top_1_0* driver, char* buffer,
                                              size_t size);
int qorl_hw_hw_top_1_0_read_hostname_string(const qorl_hw_hw_top_1_0* driver, char* buffer,
                                            size_t size);
int qorl_hw_hw_top_1_0_read_tool_version_string(const qorl_hw_hw_top_1_0* driver, char* buffer,
                                                size_t size);
int qorl_hw_hw_top_1_0_read_device_id_string(const qorl_hw_hw_top_1_0* driver, char* buffer,
                                             size_t size);
int qorl_hw_hw_top_1_0_read_board_name_string(const qorl_hw_hw_top_1_0* driver, char* buffer,
                                              size_t size);

int qorl_hw_hw_top_1_0_get_build_date(const qorl_hw_hw_top_1_0* driver, uint64_t* value);
int qorl_hw_hw_top_1_0_get_seed(const qorl_hw_hw_top_1_0* driver, uint32_t* value);
int qorl_hw_hw_top_1_0_get_fpga_uptime(const qorl_hw_hw_top_1_0* driver, uint32_t* value);
// Word 0, 1 or 2 of the FPGA serial id.
int qorl_hw_hw_top_1_0_get_fpga_serial_word(const qorl_hw_hw_top_1_0* driver, unsigned word,
                                            uint32_t* value);
int qorl_hw_hw_top_1_0_get_temperature(const qorl_hw_hw_top_1_0* driver, uint16_t* tenths);
int qorl_hw_hw_top_1_0_get_memories_init_status(const qorl_hw_hw_top_1_0* driver, uint32_t* value);
int qorl_hw_hw_top_1_0_get_identifier(const qorl_hw_hw_top_1_0* driver, uint64_t* value);
int qorl_hw_hw_top_1_0_get_stream_count(const qorl_hw_hw_top_1_0* driver, uint8_t* value);
int qorl_hw_hw_top_1_0_get_memory_count(const qorl_hw_hw_top_1_0* driver, uint8_t* value);
int qorl_hw_hw_top_1_0_get_clock_count(const qorl_hw_hw_top_1_0* driver, uint8_t* value);
int qorl_hw_hw_top_1_0_get_clock_frequency(const qorl_hw_hw_top_1_0* driver, uint32_t* value);
int qorl_hw_hw_top_1_0_get_mac_base(const qorl_hw_hw_top_1_0* driver, uint64_t* value);
int qorl_hw_hw_top_1_0_get_mac_count(const qorl_hw_hw_top_1_0* driver, uint8_t* value);
int qorl_hw_hw_top_1_0_get_board_serial_id(const qorl_hw_hw_top_1_0* driver, uint32_t* value);

// Each writes its bit and waits up to 1000 ms for the core to clear it.
int qorl_hw_hw_top_1_0_reset_global(const qorl_hw_hw_top_1_0* driver);
int qorl_hw_hw_top_1_0_reset_module(const qorl_hw_hw_top_1_0* driver);
// Writes the selection first.
int qorl_hw_hw_top_1_0_reset_phy(const qorl_hw_hw_top_1_0* driver, uint64_t selection);
int qorl_hw_hw_top_1_0_update_params(const qorl_hw_hw_top_1_0* driver);
