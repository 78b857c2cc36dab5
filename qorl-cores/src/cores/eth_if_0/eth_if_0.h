// Register driver of the Ethernet interface descriptor core (178) of major 0:
// read-only flags, numbers and four texts behind register pairs. Internal.
// The driver is a value kept inside its component object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qorl/hw/hw.h"

struct qorl_hw_eth_if_0 {
    qorl_hw_core* core;
};

enum class qorl_hw_eth_if_0_text : uint8_t {
    physical_name,
    usage_name,
    i2c_configuration,
    raw_configuration,
};

// false (nothing changed) unless core is 178 of major 0 and a minor other
// than 0.
bool qorl_hw_eth_if_0_open(qorl_hw_eth_if_0* driver, qorl_hw_core* core);

int qorl_hw_eth_if_0_lock(const qorl_hw_eth_if_0* driver);
int qorl_hw_eth_if_0_unlock(const qorl_hw_eth_if_0* driver);

// Rate flag bit (0 10M ... 6 100G).
int qorl_hw_eth_if_0_get_rate_flag(const qorl_hw_eth_if_0* driver, unsigned bit, uint8_t* value);
constexpr unsigned qorl_hw_eth_if_0_rate_count = 7;
int qorl_hw_eth_if_0_get_i2c_support(const qorl_hw_eth_if_0* driver, uint8_t* value);
int qorl_hw_eth_if_0_get_i2c_controller_id(const qorl_hw_eth_if_0* driver, uint8_t* value);
int qorl_hw_eth_if_0_get_clock_frequency(const qorl_hw_eth_if_0* driver, uint32_t* value);
int qorl_hw_eth_if_0_get_data_width(const qorl_hw_eth_if_0* driver, uint32_t* value);
int qorl_hw_eth_if_0_get_netif_id(const qorl_hw_eth_if_0* driver, uint8_t* value);
int qorl_hw_eth_if_0_get_netif_enabled(const qorl_hw_eth_if_0* driver, uint8_t* value);
int qorl_hw_eth_if_0_get_physical_id(const qorl_hw_eth_if_0* driver, uint32_t* value);

// The text behind its register pair: 0, or -1 with the errno of
// qorl_hw_read_str (ERANGE for a text longer than the buffer).
int qorl_hw_eth_if_0_read_text(const qorl_hw_eth_if_0* driver, qorl_hw_eth_if_0_text text,
                               char* buffer, size_t size);
