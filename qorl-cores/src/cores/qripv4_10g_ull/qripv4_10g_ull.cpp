/*
 * Drives the IPv4 core's table of network interfaces through one window of registers, plus a
 * checksum-error counter. qripv4_10g_ull_select_interface moves the window, and the address,
 * gateway, index and configured calls then act on that interface without naming it. The selection
 * is state in the core, so the lock must be held from the select to the last access.
 */
#include "cores/qripv4_10g_ull/qripv4_10g_ull.h"

#include "cores/register_field.h"
#include "hardware_ids.h"

using namespace qorl::cores;

namespace {

constexpr register_field interface_count{0x14, 0, 16};
constexpr register_field interface_page_select{0x30, 0, 16};
constexpr register_field interface_page_flag{0x32, 0, 1};
// These are positions in the Ethernet core's tables, not a MAC address or a VLAN id.
constexpr register_field mac_index{0x34, 0, 16};
constexpr register_field vlan_index{0x36, 0, 16};
constexpr register_field address_field{0x38, 0, 32};
constexpr register_field netmask_field{0x3c, 0, 32};
constexpr register_field gateway_field{0x40, 0, 32};
constexpr register_field configured_field{0x44, 0, 1};
constexpr register_field checksum_error_count{0x50, 0, 32};

}  // namespace

qripv4_10g_ull* qripv4_10g_ull_create(qorl_hw_core* core) {
    return create_driver<qripv4_10g_ull>(core, hardware_ids::ull_ipv4, 0);
}

uint16_t qripv4_10g_ull_count_interfaces(const qripv4_10g_ull* driver) {
    return read_count(driver->core, interface_count);
}

int qripv4_10g_ull_read_interface_count(const qripv4_10g_ull* driver, uint16_t* count) {
    return read_field(driver->core, interface_count, count);
}

int qripv4_10g_ull_select_interface(const qripv4_10g_ull* driver, uint16_t id) {
    // The interface count bounds id: with 8 interfaces, 7 is the last one accepted.
    return select_page(driver->core, interface_count, interface_page_select, interface_page_flag,
                       id);
}

int qripv4_10g_ull_get_interface_id(const qripv4_10g_ull* driver, uint16_t* id) {
    // Reads the page-select register back, so the answer comes from the core and not from a copy
    // in the driver.
    return read_field(driver->core, interface_page_select, id);
}

int qripv4_10g_ull_get_mac(const qripv4_10g_ull* driver, uint16_t* index) {
    return read_field(driver->core, mac_index, index);
}

int qripv4_10g_ull_set_mac(const qripv4_10g_ull* driver, uint16_t index) {
    // The index is not checked against the Ethernet core's MAC count, which this driver cannot
    // see; the caller has to make sure that the entry exists.
    return write_field(driver->core, mac_index, index);
}

int qripv4_10g_ull_get_vlan(const qripv4_10g_ull* driver, uint16_t* index) {
    return read_field(driver->core, vlan_index, index);
}

int qripv4_10g_ull_set_vlan(const qripv4_10g_ull* driver, uint16_t index) {
    return write_field(driver->core, vlan_index, index);
}

int qripv4_10g_ull_get_address_config(const qripv4_10g_ull* driver, uint32_t* address,
                                      uint32_t* netmask) {
    // Two reads in turn: when the second fails, address has already been replaced.
    if (read_field(driver->core, address_field, address) != 0) {
        return -1;
    }
    return read_field(driver->core, netmask_field, netmask);
}

int qripv4_10g_ull_set_address_config(const qripv4_10g_ull* driver, uint32_t address,
                                      uint32_t netmask) {
    if (write_field(driver->core, address_field, address) != 0) {
        return -1;
    }
    // A failure here leaves the new address with the old netmask, so on -1 the pair must be
    // written again.
    return write_field(driver->core, netmask_field, netmask);
}

int qripv4_10g_ull_get_gateway(const qripv4_10g_ull* driver, uint32_t* gateway) {
    return read_field(driver->core, gateway_field, gateway);
}

int qripv4_10g_ull_set_gateway(const qripv4_10g_ull* driver, uint32_t gateway) {
    return write_field(driver->core, gateway_field, gateway);
}

bool qripv4_10g_ull_configured(const qripv4_10g_ull* driver) {
    return bit_set(driver->core, configured_field);
}

int qripv4_10g_ull_read_configured(const qripv4_10g_ull* driver, bool* configured) {
    uint64_t value = 0;
    // The caller's variable is left alone on failure, unlike qripv4_10g_ull_configured, which
    // turns a failed read into false.
    if (read_field(driver->core, configured_field, &value) != 0) {
        return -1;
    }
    *configured = value != 0;
    return 0;
}

int qripv4_10g_ull_configure(const qripv4_10g_ull* driver) {
    // Sets the bit and nothing else: address, netmask and indexes are not checked, so they should
    // be in place beforehand.
    return write_field(driver->core, configured_field, 1);
}

int qripv4_10g_ull_unconfigure(const qripv4_10g_ull* driver) {
    return write_field(driver->core, configured_field, 0);
}

int qripv4_10g_ull_get_ipv4_rx_checksum_error_count(const qripv4_10g_ull* driver, uint32_t* count) {
    return read_field(driver->core, checksum_error_count, count);
}
