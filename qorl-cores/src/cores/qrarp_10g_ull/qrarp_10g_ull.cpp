#include "cores/qrarp_10g_ull/qrarp_10g_ull.h"

#include <cerrno>
#include <cstdlib>

#include "frame.h"

namespace {

constexpr uint16_t hardware_id = 505;

constexpr qorl_hw_register_description server_enable{0x10, 0, 1};
constexpr qorl_hw_register_description client_timeout{0x28, 0, 12};
constexpr qorl_hw_register_description server_available{0x2c, 0, 1};
constexpr qorl_hw_register_description client_available{0x2c, 1, 1};
constexpr qorl_hw_register_description command_start{0x50, 0, 1};
constexpr qorl_hw_register_description command{0x51, 0, 2};
constexpr qorl_hw_register_description command_error{0x52, 0, 1};
constexpr qorl_hw_register_description command_mac{0x54, 0, 48};
constexpr qorl_hw_register_description command_index{0x5a, 0, 16};
constexpr qorl_hw_register_description command_ip{0x5c, 0, 32};
constexpr qorl_hw_register_description result_mac{0x60, 0, 48};
constexpr qorl_hw_register_description result_ip{0x68, 0, 32};
constexpr qorl_hw_register_description table_size{0x6c, 0, 16};
constexpr qorl_hw_register_description dynamic_lifetime{0x70, 0, 16};

constexpr uint32_t command_timeout_ms = 100;
constexpr uint64_t client_timeout_max = (1u << 12) - 1;

enum class table_command : uint64_t { add = 0, remove = 1, read = 2, flush = 3 };

int read_field(qorl_hw_core* core, const qorl_hw_register_description& field, uint64_t& value) {
    return qorl_hw_read(core, &field, &value) != 0 ? -1 : 0;
}

int write_field(qorl_hw_core* core, const qorl_hw_register_description& field, uint64_t value) {
    return qorl_hw_write(core, &field, value) != 0 ? -1 : 0;
}

bool bit_set(qorl_hw_core* core, const qorl_hw_register_description& field) {
    uint64_t value = 0;
    return read_field(core, field, value) == 0 && value != 0;
}

qorl_hw_core* minor_1_core(const qrarp_10g_ull* driver) {
    // Callers test the minor first; reaching here otherwise is a bug.
    if (driver->core_minor_1 == nullptr) {
        std::abort();
    }
    return driver->core_minor_1;
}

int run_command(const qrarp_10g_ull* driver, table_command kind, uint16_t index, uint32_t ip,
                uint64_t mac, uint32_t* ip_out, uint64_t* mac_out) {
    qorl_hw_core* core = driver->core;
    if (write_field(core, command, static_cast<uint64_t>(kind)) != 0 ||
        write_field(core, command_mac, mac) != 0 || write_field(core, command_index, index) != 0 ||
        write_field(core, command_ip, ip) != 0 || write_field(core, command_start, 1) != 0) {
        return -1;
    }
    if (qorl_hw_poll_until_equal_to(core, &command_start, 0, command_timeout_ms) != 0) {
        return -1;
    }
    uint64_t error = 0;
    uint64_t value = 0;
    if (read_field(core, command_error, error) != 0 || read_field(core, result_mac, value) != 0) {
        return -1;
    }
    if (mac_out != nullptr) {
        *mac_out = value;
    }
    if (read_field(core, result_ip, value) != 0) {
        return -1;
    }
    if (ip_out != nullptr) {
        *ip_out = static_cast<uint32_t>(value);
    }
    return error != 0 ? qorl::cores::fail(EBUSY) : 0;
}

}  // namespace

qrarp_10g_ull* qrarp_10g_ull_create(qorl_hw_core* core) {
    if (core == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const qorl_hw_core_descriptor* descriptor = qorl_hw_core_get_descriptor(core);
    if (descriptor->hardware_id != hardware_id || descriptor->major != 0) {
        errno = EINVAL;
        return nullptr;
    }
    auto* driver = static_cast<qrarp_10g_ull*>(std::calloc(1, sizeof(qrarp_10g_ull)));
    if (driver == nullptr) {
        return nullptr;
    }
    driver->core = core;
    driver->minor = descriptor->minor;
    driver->core_minor_1 = descriptor->minor >= 1 ? core : nullptr;
    return driver;
}

void qrarp_10g_ull_destroy(qrarp_10g_ull* driver) {
    std::free(driver);
}

uint8_t qrarp_10g_ull_get_major_version(const qrarp_10g_ull* driver) {
    return qorl_hw_core_get_descriptor(driver->core)->major;
}

uint8_t qrarp_10g_ull_get_minor_version(const qrarp_10g_ull* driver) {
    return qorl_hw_core_get_descriptor(driver->core)->minor;
}

uint16_t qrarp_10g_ull_get_revision(const qrarp_10g_ull* driver) {
    return qorl_hw_core_get_descriptor(driver->core)->revision;
}

int qrarp_10g_ull_lock(const qrarp_10g_ull* driver) {
    return qorl_hw_core_lock(driver->core) != 0 ? -1 : 0;
}

int qrarp_10g_ull_try_lock(const qrarp_10g_ull* driver) {
    return qorl_hw_core_try_lock(driver->core) != 0 ? -1 : 0;
}

int qrarp_10g_ull_unlock(const qrarp_10g_ull* driver) {
    return qorl_hw_core_unlock(driver->core) != 0 ? -1 : 0;
}

int qrarp_10g_ull_reset(const qrarp_10g_ull* driver) {
    return qorl_hw_core_reset(driver->core) != 0 ? -1 : 0;
}

bool qrarp_10g_ull_is_arp_server_enabled(const qrarp_10g_ull* driver) {
    return bit_set(driver->core, server_enable);
}

int qrarp_10g_ull_enable_arp_server(const qrarp_10g_ull* driver) {
    return write_field(driver->core, server_enable, 1);
}

int qrarp_10g_ull_disable_arp_server(const qrarp_10g_ull* driver) {
    return write_field(driver->core, server_enable, 0);
}

int qrarp_10g_ull_get_arp_client_timeout(const qrarp_10g_ull* driver, uint16_t* value) {
    uint64_t raw = 0;
    if (read_field(driver->core, client_timeout, raw) != 0) {
        return -1;
    }
    *value = static_cast<uint16_t>(raw);
    return 0;
}

int qrarp_10g_ull_set_arp_client_timeout(const qrarp_10g_ull* driver, uint16_t value) {
    // Cutting the value to the field would set another time-out than asked.
    if (value > client_timeout_max) {
        return qorl::cores::fail(ERANGE);
    }
    return write_field(driver->core, client_timeout, value);
}

int qrarp_10g_ull_get_dynamic_lifetime(const qrarp_10g_ull* driver, uint16_t* value) {
    uint64_t raw = 0;
    if (read_field(driver->core, dynamic_lifetime, raw) != 0) {
        return -1;
    }
    *value = static_cast<uint16_t>(raw);
    return 0;
}

int qrarp_10g_ull_set_dynamic_lifetime(const qrarp_10g_ull* driver, uint16_t value) {
    return write_field(driver->core, dynamic_lifetime, value);
}

uint16_t qrarp_10g_ull_get_max_arp_entry_count(const qrarp_10g_ull* driver) {
    uint64_t value = 0;
    if (read_field(driver->core, table_size, value) != 0) {
        return 0;
    }
    return static_cast<uint16_t>(value);
}

int qrarp_10g_ull_add_arp_entry(const qrarp_10g_ull* driver, uint32_t ip, uint64_t mac) {
    return run_command(driver, table_command::add, 0, ip, mac, nullptr, nullptr);
}

int qrarp_10g_ull_delete_arp_entry(const qrarp_10g_ull* driver, uint32_t ip, uint64_t mac) {
    return run_command(driver, table_command::remove, 0, ip, mac, nullptr, nullptr);
}

int qrarp_10g_ull_read_arp_entry(const qrarp_10g_ull* driver, uint16_t index, uint32_t* ip,
                                 uint64_t* mac) {
    return run_command(driver, table_command::read, index, 0, 0, ip, mac);
}

int qrarp_10g_ull_flush_dynamic_arp_entries(const qrarp_10g_ull* driver) {
    return run_command(driver, table_command::flush, 0, 0, 0, nullptr, nullptr);
}

bool qrarp_10g_ull_is_arp_server_available(const qrarp_10g_ull* driver) {
    return bit_set(minor_1_core(driver), server_available);
}

bool qrarp_10g_ull_is_arp_client_available(const qrarp_10g_ull* driver) {
    return bit_set(minor_1_core(driver), client_available);
}
