// The top-level component object: operation slots in a fixed order, the
// values and texts read at creation, then the backend's data.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "qorl/cores_c/address.h"
#include "qorl/cores_c/hw_top.h"

struct qorl_hw_top {
    int (*lock)(const qorl_hw_top* top);
    int (*unlock)(const qorl_hw_top* top);
    int (*get_fpga_uptime)(const qorl_hw_top* top, uint32_t* seconds);
    int (*get_temperature)(const qorl_hw_top* top, double* degrees);
    int (*get_memories_init_status)(const qorl_hw_top* top, uint32_t* mask);
    int64_t (*get_mac_addresses)(const qorl_hw_top* top, qorl_mac_address* addresses,
                                 size_t capacity);
    int (*get_board_serial_id)(const qorl_hw_top* top, uint32_t* serial);
    int (*get_identifier)(const qorl_hw_top* top, uint64_t* identifier);
    int (*get_firmware_identifier)(const qorl_hw_top* top, char* buffer, size_t size);
    int (*reset_global)(qorl_hw_top* top);
    int (*reset_module)(qorl_hw_top* top);
    int (*reset_phy)(qorl_hw_top* top, uint64_t selection);
    int (*update_params)(qorl_hw_top* top);
    void (*destroy)(qorl_hw_top* top);

    uint64_t build_date;
    uint32_t seed;
    qorl_hw_top_fpga_serial_id serial;
    uint8_t stream_count;
    uint8_t memory_count;
    uint8_t clock_count;
    uint32_t clock_frequency;
    // Owned copies; NULL for a text the firmware does not give.
    char* top_name;
    char* product_id;
    char* build_host;
    char* build_tool;
    char* device_id;
    char* board_name;

    qorl_hw_core* core;
    uint64_t identifier;    // major 1: the identifier register
    char* identifier_text;  // major 2: the IDENTIFIER parameter, owned
    void* driver;           // inside the same allocation
};

// Backends, called by qorl_hw_top_create with the core lock held: a filled
// object, or NULL with errno.
qorl_hw_top* hw_top_1_create(qorl_hw_core* core);
qorl_hw_top* hw_top_2_create(qorl_hw_core* core);

namespace qorl::cores::hw_top {

constexpr const char* unlock_message = "Failed to unlock hw_top core: %s";
constexpr const char* mismatch_message = "Failed to create HW top: major descriptor mismatch";
// Texts are at most this long.
constexpr size_t text_max = 2048;

// A copy of at most text_max characters of text, or NULL with errno.
char* copy_text(const char* text, size_t length);

// Frees the six texts (the component's destroy does so before the slot).
void free_texts(qorl_hw_top* top);

// The serial id word (0 to 2) stored least significant byte first.
void store_serial_word(qorl_hw_top* top, unsigned word, uint32_t value);

// Both generations: tenths of a degree to degrees, and the MAC list counted
// up from the base; read_count and read_base are the driver's accessors.
template <typename Driver, typename Tenths>
int temperature(const Driver* driver, Tenths read_tenths, double* degrees) {
    if (degrees == nullptr) {
        errno = EINVAL;
        return -1;
    }
    uint16_t tenths = 0;
    if (read_tenths(driver, &tenths) != 0) {
        *degrees = 0.0;
        return -1;
    }
    *degrees = tenths * 0.1;
    return 0;
}

template <typename Driver, typename Count, typename Base>
int64_t mac_addresses(const Driver* driver, Count read_count, Base read_base,
                      qorl_mac_address* addresses, size_t capacity) {
    if (addresses == nullptr && capacity != 0) {
        errno = EINVAL;
        return -1;
    }
    uint8_t count = 0;
    uint64_t base = 0;
    if (read_count(driver, &count) != 0 || read_base(driver, &base) != 0) {
        return -1;
    }
    for (size_t i = 0; i < capacity && i < count; ++i) {
        qorl_mac_address_from_int(base + i, &addresses[i]);
    }
    return count;
}

}  // namespace qorl::cores::hw_top
