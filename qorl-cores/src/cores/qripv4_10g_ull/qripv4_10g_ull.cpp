#include "cores/qripv4_10g_ull/qripv4_10g_ull.h"

#include <cerrno>
#include <cstdlib>

namespace {

constexpr uint16_t hardware_id = 503;

constexpr qorl_hw_register_description interface_count{0x14, 0, 16};
constexpr qorl_hw_register_description interface_page_select{0x30, 0, 16};
constexpr qorl_hw_register_description interface_page_flag{0x32, 0, 1};
constexpr qorl_hw_register_description mac_index{0x34, 0, 16};
constexpr qorl_hw_register_description vlan_index{0x36, 0, 16};
constexpr qorl_hw_register_description address_field{0x38, 0, 32};
constexpr qorl_hw_register_description netmask_field{0x3c, 0, 32};
constexpr qorl_hw_register_description gateway_field{0x40, 0, 32};
constexpr qorl_hw_register_description configured_field{0x44, 0, 1};
constexpr qorl_hw_register_description checksum_error_count{0x50, 0, 32};

template <typename T>
int read_into(qorl_hw_core* core, const qorl_hw_register_description& field, T* out) {
    uint64_t value = 0;
    if (qorl_hw_read(core, &field, &value) != 0) {
        return -1;
    }
    *out = static_cast<T>(value);
    return 0;
}

int write(qorl_hw_core* core, const qorl_hw_register_description& field, uint64_t value) {
    return qorl_hw_write(core, &field, value) != 0 ? -1 : 0;
}

}  // namespace

qripv4_10g_ull* qripv4_10g_ull_create(qorl_hw_core* core) {
    if (core == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const qorl_hw_core_descriptor* descriptor = qorl_hw_core_get_descriptor(core);
    if (descriptor->hardware_id != hardware_id || descriptor->major != 0) {
        errno = EINVAL;
        return nullptr;
    }
    auto* driver = static_cast<qripv4_10g_ull*>(std::calloc(1, sizeof(qripv4_10g_ull)));
    if (driver == nullptr) {
        return nullptr;
    }
    driver->core = core;
    return driver;
}

void qripv4_10g_ull_destroy(qripv4_10g_ull* driver) {
    std::free(driver);
}

uint8_t qripv4_10g_ull_get_major_version(const qripv4_10g_ull* driver) {
    return qorl_hw_core_get_descriptor(driver->core)->major;
}

uint8_t qripv4_10g_ull_get_minor_version(const qripv4_10g_ull* driver) {
    return qorl_hw_core_get_descriptor(driver->core)->minor;
}

uint16_t qripv4_10g_ull_get_revision(const qripv4_10g_ull* driver) {
    return qorl_hw_core_get_descriptor(driver->core)->revision;
}

int qripv4_10g_ull_lock(const qripv4_10g_ull* driver) {
    return qorl_hw_core_lock(driver->core) != 0 ? -1 : 0;
}

int qripv4_10g_ull_try_lock(const qripv4_10g_ull* driver) {
    return qorl_hw_core_try_lock(driver->core) != 0 ? -1 : 0;
}

int qripv4_10g_ull_unlock(const qripv4_10g_ull* driver) {
    return qorl_hw_core_unlock(driver->core) != 0 ? -1 : 0;
}

int qripv4_10g_ull_reset(const qripv4_10g_ull* driver) {
    return qorl_hw_core_reset(driver->core) != 0 ? -1 : 0;
}

uint16_t qripv4_10g_ull_count_interfaces(const qripv4_10g_ull* driver) {
    uint64_t value = 0;
    if (qorl_hw_read(driver->core, &interface_count, &value) != 0) {
        return 0;
    }
    return static_cast<uint16_t>(value);
}

int qripv4_10g_ull_select_interface(const qripv4_10g_ull* driver, uint16_t id) {
    return qorl_hw_change_page(driver->core, &interface_count, &interface_page_select,
                               &interface_page_flag, id) < 0
               ? -1
               : 0;
}

int qripv4_10g_ull_get_interface_id(const qripv4_10g_ull* driver, uint16_t* id) {
    return read_into(driver->core, interface_page_select, id);
}

int qripv4_10g_ull_get_mac(const qripv4_10g_ull* driver, uint16_t* index) {
    return read_into(driver->core, mac_index, index);
}

int qripv4_10g_ull_set_mac(const qripv4_10g_ull* driver, uint16_t index) {
    return write(driver->core, mac_index, index);
}

int qripv4_10g_ull_get_vlan(const qripv4_10g_ull* driver, uint16_t* index) {
    return read_into(driver->core, vlan_index, index);
}

int qripv4_10g_ull_set_vlan(const qripv4_10g_ull* driver, uint16_t index) {
    return write(driver->core, vlan_index, index);
}

int qripv4_10g_ull_get_address_config(const qripv4_10g_ull* driver, uint32_t* address,
                                      uint32_t* netmask) {
    if (read_into(driver->core, address_field, address) != 0) {
        return -1;
    }
    return read_into(driver->core, netmask_field, netmask);
}

int qripv4_10g_ull_set_address_config(const qripv4_10g_ull* driver, uint32_t address,
                                      uint32_t netmask) {
    if (write(driver->core, address_field, address) != 0) {
        return -1;
    }
    return write(driver->core, netmask_field, netmask);
}

int qripv4_10g_ull_get_gateway(const qripv4_10g_ull* driver, uint32_t* gateway) {
    return read_into(driver->core, gateway_field, gateway);
}

int qripv4_10g_ull_set_gateway(const qripv4_10g_ull* driver, uint32_t gateway) {
    return write(driver->core, gateway_field, gateway);
}

bool qripv4_10g_ull_configured(const qripv4_10g_ull* driver) {
    uint64_t value = 0;
    return qorl_hw_read(driver->core, &configured_field, &value) == 0 && value == 1;
}

int qripv4_10g_ull_configure(const qripv4_10g_ull* driver) {
    return write(driver->core, configured_field, 1);
}

int qripv4_10g_ull_unconfigure(const qripv4_10g_ull* driver) {
    return write(driver->core, configured_field, 0);
}

int qripv4_10g_ull_get_ipv4_rx_checksum_error_count(const qripv4_10g_ull* driver, uint32_t* count) {
    return read_into(driver->core, checksum_error_count, count);
}
