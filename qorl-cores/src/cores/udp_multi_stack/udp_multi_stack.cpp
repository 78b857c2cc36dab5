#include "cores/udp_multi_stack/udp_multi_stack.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frame.h"

using qorl::cores::fail;

namespace {

using field = qorl_hw_register_description;

constexpr uint16_t hardware_id = 60;
constexpr uint8_t required_major = 1;
constexpr uint8_t required_minor = 5;

constexpr uint32_t session_command_timeout_ms = 1000;

// Paging.
constexpr field interface_count{0x10c, 0, 16};
constexpr field interface_select{0x018, 0, 16};
constexpr field interface_flag{0x01c, 0, 1};
constexpr field rx_session_count{0x104, 0, 16};
constexpr field rx_session_select{0x200, 0, 8};
constexpr field rx_session_flag{0x204, 0, 1};
constexpr field tx_session_count{0x108, 0, 16};
constexpr field tx_session_select{0x300, 0, 8};
constexpr field tx_session_flag{0x304, 0, 1};

// Stack fields.
constexpr field arp_client_timeout{0x028, 0, 12};
constexpr field arp_server_disable{0x02c, 0, 1};
constexpr field icmp_server_disable{0x050, 0, 1};
constexpr field igmp_disable{0x054, 0, 1};
constexpr field mtu{0x100, 0, 16};
constexpr field rx_fifo_maximum_packet_count{0x106, 0, 8};
constexpr field tx_fifo_maximum_packet_count{0x10a, 0, 8};
constexpr field etherrx_packet_count{0x118, 0, 32};
constexpr field etherrx_crc_error_count{0x11c, 0, 32};
constexpr field ethertx_packet_count{0x120, 0, 32};
constexpr field name_index{0x124, 0, 16};
constexpr field name_data{0x126, 0, 16};

// Interface fields.
constexpr field interface_mac{0x010, 0, 48};
constexpr field vlan_id{0x016, 0, 12};
constexpr field ipv4_address{0x030, 0, 32};
constexpr field ipv4_netmask{0x034, 0, 32};
constexpr field gateway{0x038, 0, 32};

// Receive-session fields.
constexpr field rx_apply{0x205, 0, 1};
constexpr field rx_mode{0x208, 0, 2};
constexpr field rx_safe_mode{0x209, 0, 1};
constexpr field rx_interface_id{0x20a, 0, 16};
constexpr field rx_status{0x20c, 0, 2};
constexpr field rx_refused{0x20d, 0, 1};
constexpr field rx_source_port{0x210, 0, 16};
constexpr field rx_group_address{0x214, 0, 32};
constexpr field rx_user_packet_count{0x220, 0, 32};
constexpr field rx_user_byte_count{0x224, 0, 32};
constexpr field rx_user_drop_count{0x22c, 0, 32};

// Transmit-session fields.
constexpr field tx_apply{0x305, 0, 1};
constexpr field tx_mode{0x308, 0, 1};
constexpr field tx_interface_id{0x30a, 0, 16};
constexpr field tx_status{0x30c, 0, 1};
constexpr field tx_refused{0x30d, 0, 1};
constexpr field tx_peer_port{0x310, 0, 16};
constexpr field tx_source_port{0x312, 0, 16};
constexpr field tx_peer_address{0x314, 0, 32};
constexpr field tx_user_packet_count{0x320, 0, 32};
constexpr field tx_user_byte_count{0x324, 0, 32};
constexpr field tx_user_error_count{0x328, 0, 32};

constexpr uint64_t rx_mode_closed = 0;
constexpr uint64_t rx_mode_unicast = 1;
constexpr uint64_t rx_mode_multicast = 2;

bool fits(const field& f, uint64_t value) {
    return f.width >= 64 || (value >> f.width) == 0;
}

template <typename T>
int read_field(udp_multi_stack* driver, const field& f, T* out) {
    if (driver == nullptr || out == nullptr) {
        return fail(EINVAL);
    }
    uint64_t value = 0;
    if (qorl_hw_read(driver->core, &f, &value) != 0) {
        return -1;
    }
    *out = static_cast<T>(value);
    return 0;
}

// Refuses a value that the field would cut, so that no other value than the
// caller's reaches the core.
int write_field(udp_multi_stack* driver, const field& f, uint64_t value) {
    if (driver == nullptr) {
        return fail(EINVAL);
    }
    if (!fits(f, value)) {
        return fail(ERANGE);
    }
    return qorl_hw_write(driver->core, &f, value) == 0 ? 0 : -1;
}

// The disable flags: the feature is on while the bit is 0.
bool read_disable_flag(udp_multi_stack* driver, const field& f, bool on_failure) {
    if (driver == nullptr) {
        return on_failure;
    }
    uint64_t value = 0;
    if (qorl_hw_read(driver->core, &f, &value) != 0) {
        return on_failure;
    }
    return value == 0;
}

uint16_t read_count(udp_multi_stack* driver, const field& f) {
    uint16_t count = 0;
    return read_field(driver, f, &count) == 0 ? count : 0;
}

int select_session(udp_multi_stack* driver, const field& count, const field& select,
                   const field& flag, uint16_t index) {
    if (driver == nullptr) {
        return fail(EINVAL);
    }
    // The select register holds 8 bits: cutting the index would bring another
    // session's page into view.
    if (!fits(select, index)) {
        return fail(ERANGE);
    }
    return qorl_hw_change_page(driver->core, &count, &select, &flag, index);
}

int read_status(udp_multi_stack* driver, const field& f, uint32_t* status) {
    if (status == nullptr) {
        return fail(EINVAL);
    }
    if (read_field(driver, f, status) != 0) {
        *status = 0;
        return -1;
    }
    return 0;
}

struct parameter {
    const field& where;
    uint64_t value;
};

// Writes a session's whole parameter set, applies it and reads the refusal.
template <size_t count>
int session_command(udp_multi_stack* driver, const parameter (&parameters)[count],
                    const field& apply, const field& refused) {
    if (driver == nullptr) {
        return fail(EINVAL);
    }
    for (const auto& p : parameters) {
        if (!fits(p.where, p.value)) {
            return fail(ERANGE);
        }
    }
    for (const auto& p : parameters) {
        if (write_field(driver, p.where, p.value) != 0) {
            return -1;
        }
    }
    if (write_field(driver, apply, 1) != 0 ||
        qorl_hw_poll_until_equal_to(driver->core, &apply, 0, session_command_timeout_ms) != 0) {
        return -1;
    }
    uint8_t refused_value = 0;
    if (read_field(driver, refused, &refused_value) != 0) {
        return -1;
    }
    return refused_value != 0 ? fail(EHOSTUNREACH) : 0;
}

}  // namespace

// ---- Driver ---------------------------------------------------------------

udp_multi_stack* udp_multi_stack_create(qorl_hw_core* core) {
    if (core == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const qorl_hw_core_descriptor* descriptor = qorl_hw_core_get_descriptor(core);
    if (descriptor->hardware_id != hardware_id || descriptor->major != required_major ||
        descriptor->minor < required_minor) {
        errno = EINVAL;
        return nullptr;
    }
    auto* driver = static_cast<udp_multi_stack*>(std::calloc(1, sizeof(udp_multi_stack)));
    if (driver == nullptr) {
        return nullptr;
    }
    driver->core = core;
    return driver;
}

void udp_multi_stack_destroy(udp_multi_stack* driver) {
    std::free(driver);
}

uint8_t udp_multi_stack_get_major_version(const udp_multi_stack* driver) {
    return driver == nullptr ? 0 : qorl_hw_core_get_descriptor(driver->core)->major;
}

uint8_t udp_multi_stack_get_minor_version(const udp_multi_stack* driver) {
    return driver == nullptr ? 0 : qorl_hw_core_get_descriptor(driver->core)->minor;
}

uint16_t udp_multi_stack_get_revision(const udp_multi_stack* driver) {
    return driver == nullptr ? 0 : qorl_hw_core_get_descriptor(driver->core)->revision;
}

int udp_multi_stack_lock(udp_multi_stack* driver) {
    return driver == nullptr ? fail(EINVAL) : qorl_hw_core_lock(driver->core);
}

int udp_multi_stack_try_lock(udp_multi_stack* driver) {
    return driver == nullptr ? fail(EINVAL) : qorl_hw_core_try_lock(driver->core);
}

int udp_multi_stack_unlock(udp_multi_stack* driver) {
    return driver == nullptr ? fail(EINVAL) : qorl_hw_core_unlock(driver->core);
}

int udp_multi_stack_reset(udp_multi_stack* driver) {
    return driver == nullptr ? fail(EINVAL) : qorl_hw_core_reset(driver->core);
}

// ---- Paging --------------------------------------------------------------

uint16_t udp_multi_stack_count_interfaces(udp_multi_stack* driver) {
    return read_count(driver, interface_count);
}

uint16_t udp_multi_stack_get_rx_session_count(udp_multi_stack* driver) {
    return read_count(driver, rx_session_count);
}

uint16_t udp_multi_stack_get_tx_session_count(udp_multi_stack* driver) {
    return read_count(driver, tx_session_count);
}

int udp_multi_stack_select_interface(udp_multi_stack* driver, uint16_t index) {
    if (driver == nullptr) {
        return fail(EINVAL);
    }
    return qorl_hw_change_page(driver->core, &interface_count, &interface_select, &interface_flag,
                               index);
}

int udp_multi_stack_select_rx_session(udp_multi_stack* driver, uint16_t index) {
    return select_session(driver, rx_session_count, rx_session_select, rx_session_flag, index);
}

int udp_multi_stack_select_tx_session(udp_multi_stack* driver, uint16_t index) {
    return select_session(driver, tx_session_count, tx_session_select, tx_session_flag, index);
}

// ---- ARP, ICMP, IGMP ----------------------------------------------------------

int udp_multi_stack_get_arp_client_timeout(udp_multi_stack* driver, uint16_t* timeout) {
    return read_field(driver, arp_client_timeout, timeout);
}

int udp_multi_stack_set_arp_client_timeout(udp_multi_stack* driver, uint16_t timeout) {
    return write_field(driver, arp_client_timeout, timeout);
}

int udp_multi_stack_enable_arp_server(udp_multi_stack* driver) {
    return write_field(driver, arp_server_disable, 0);
}

int udp_multi_stack_disable_arp_server(udp_multi_stack* driver) {
    return write_field(driver, arp_server_disable, 1);
}

bool udp_multi_stack_is_arp_server_enabled(udp_multi_stack* driver) {
    return read_disable_flag(driver, arp_server_disable, false);
}

int udp_multi_stack_enable_icmp_server(udp_multi_stack* driver) {
    return write_field(driver, icmp_server_disable, 0);
}

int udp_multi_stack_disable_icmp_server(udp_multi_stack* driver) {
    return write_field(driver, icmp_server_disable, 1);
}

bool udp_multi_stack_is_icmp_server_enabled(udp_multi_stack* driver) {
    return read_disable_flag(driver, icmp_server_disable, true);
}

int udp_multi_stack_enable_igmp(udp_multi_stack* driver) {
    return write_field(driver, igmp_disable, 0);
}

int udp_multi_stack_disable_igmp(udp_multi_stack* driver) {
    return write_field(driver, igmp_disable, 1);
}

bool udp_multi_stack_is_igmp_enabled(udp_multi_stack* driver) {
    return read_disable_flag(driver, igmp_disable, true);
}

// ---- Stack fields --------------------------------------------------------------

int udp_multi_stack_get_mtu(udp_multi_stack* driver, uint16_t* value) {
    return read_field(driver, mtu, value);
}

int udp_multi_stack_get_rx_fifo_maximum_packet_count(udp_multi_stack* driver, uint8_t* count) {
    return read_field(driver, rx_fifo_maximum_packet_count, count);
}

int udp_multi_stack_get_tx_fifo_maximum_packet_count(udp_multi_stack* driver, uint8_t* count) {
    return read_field(driver, tx_fifo_maximum_packet_count, count);
}

int udp_multi_stack_get_etherrx_packet_count(udp_multi_stack* driver, uint32_t* count) {
    return read_field(driver, etherrx_packet_count, count);
}

int udp_multi_stack_get_etherrx_crc_error_count(udp_multi_stack* driver, uint32_t* count) {
    return read_field(driver, etherrx_crc_error_count, count);
}

int udp_multi_stack_get_ethertx_packet_count(udp_multi_stack* driver, uint32_t* count) {
    return read_field(driver, ethertx_packet_count, count);
}

int64_t udp_multi_stack_get_name(udp_multi_stack* driver, char* buffer, size_t size) {
    if (driver == nullptr || buffer == nullptr || size == 0) {
        return fail(EINVAL);
    }
    if (qorl_hw_read_str(driver->core, &name_index, &name_data, buffer, size) != 0) {
        return -1;
    }
    // Terminated here too: callers print the buffer, and a text filling it
    // without a terminator would take them past its end.
    buffer[size - 1] = '\0';
    return static_cast<int64_t>(std::strlen(buffer)) + 1;
}

// ---- Interface fields ----------------------------------------------------------

int udp_multi_stack_get_mac(udp_multi_stack* driver, uint64_t* mac) {
    return read_field(driver, interface_mac, mac);
}

int udp_multi_stack_set_mac(udp_multi_stack* driver, uint64_t mac) {
    return write_field(driver, interface_mac, mac);
}

int udp_multi_stack_get_vlan(udp_multi_stack* driver, uint16_t* id) {
    return read_field(driver, vlan_id, id);
}

int udp_multi_stack_set_vlan(udp_multi_stack* driver, uint16_t id) {
    return write_field(driver, vlan_id, id);
}

int udp_multi_stack_set_address(udp_multi_stack* driver, uint32_t address, uint32_t netmask) {
    if (write_field(driver, ipv4_address, address) != 0 ||
        write_field(driver, ipv4_netmask, netmask) != 0) {
        return -1;
    }
    return 0;
}

int udp_multi_stack_get_address(udp_multi_stack* driver, uint32_t* address, uint32_t* netmask) {
    if (address == nullptr || netmask == nullptr) {
        return fail(EINVAL);
    }
    uint32_t address_value = 0;
    uint32_t netmask_value = 0;
    if (read_field(driver, ipv4_address, &address_value) != 0 ||
        read_field(driver, ipv4_netmask, &netmask_value) != 0) {
        return -1;
    }
    *address = address_value;
    *netmask = netmask_value;
    return 0;
}

int udp_multi_stack_get_gateway(udp_multi_stack* driver, uint32_t* value) {
    return read_field(driver, gateway, value);
}

int udp_multi_stack_set_gateway(udp_multi_stack* driver, uint32_t value) {
    return write_field(driver, gateway, value);
}

// ---- Receive sessions ----------------------------------------------------------

int udp_multi_stack_open_rx_session(udp_multi_stack* driver, uint8_t multicast, uint8_t safe_mode,
                                    uint16_t interface_id, uint16_t port, uint32_t group_address) {
    const parameter parameters[] = {
        {rx_mode, multicast != 0 ? rx_mode_multicast : rx_mode_unicast},
        {rx_safe_mode, safe_mode},
        {rx_interface_id, interface_id},
        {rx_source_port, port},
        {rx_group_address, group_address},
    };
    return session_command(driver, parameters, rx_apply, rx_refused);
}

int udp_multi_stack_close_rx_session(udp_multi_stack* driver) {
    const parameter parameters[] = {
        {rx_mode, rx_mode_closed}, {rx_safe_mode, 0},     {rx_interface_id, 0},
        {rx_source_port, 0},       {rx_group_address, 0},
    };
    return session_command(driver, parameters, rx_apply, rx_refused);
}

int udp_multi_stack_get_rx_session_status(udp_multi_stack* driver, uint32_t* status) {
    return read_status(driver, rx_status, status);
}

int udp_multi_stack_get_rx_source_port(udp_multi_stack* driver, uint16_t* port) {
    return read_field(driver, rx_source_port, port);
}

int udp_multi_stack_get_rx_user_packet_count(udp_multi_stack* driver, uint32_t* count) {
    return read_field(driver, rx_user_packet_count, count);
}

int udp_multi_stack_get_rx_user_byte_count(udp_multi_stack* driver, uint32_t* count) {
    return read_field(driver, rx_user_byte_count, count);
}

int udp_multi_stack_get_rx_user_drop_count(udp_multi_stack* driver, uint32_t* count) {
    return read_field(driver, rx_user_drop_count, count);
}

// ---- Transmit sessions ---------------------------------------------------------

int udp_multi_stack_open_tx_session(udp_multi_stack* driver, uint16_t interface_id,
                                    uint16_t source_port, uint16_t peer_port,
                                    uint32_t peer_address) {
    const parameter parameters[] = {
        {tx_mode, 1},
        {tx_interface_id, interface_id},
        {tx_peer_port, peer_port},
        {tx_source_port, source_port},
        {tx_peer_address, peer_address},
    };
    return session_command(driver, parameters, tx_apply, tx_refused);
}

int udp_multi_stack_close_tx_session(udp_multi_stack* driver) {
    const parameter parameters[] = {
        {tx_mode, 0},        {tx_interface_id, 0}, {tx_peer_port, 0},
        {tx_source_port, 0}, {tx_peer_address, 0},
    };
    return session_command(driver, parameters, tx_apply, tx_refused);
}

int udp_multi_stack_get_tx_session_status(udp_multi_stack* driver, uint32_t* status) {
    return read_status(driver, tx_status, status);
}

int udp_multi_stack_get_tx_peer_port(udp_multi_stack* driver, uint16_t* port) {
    return read_field(driver, tx_peer_port, port);
}

int udp_multi_stack_get_tx_source_port(udp_multi_stack* driver, uint16_t* port) {
    return read_field(driver, tx_source_port, port);
}

int udp_multi_stack_get_tx_peer_address(udp_multi_stack* driver, uint32_t* address) {
    return read_field(driver, tx_peer_address, address);
}

int udp_multi_stack_get_tx_user_packet_count(udp_multi_stack* driver, uint32_t* count) {
    return read_field(driver, tx_user_packet_count, count);
}

int udp_multi_stack_get_tx_user_byte_count(udp_multi_stack* driver, uint32_t* count) {
    return read_field(driver, tx_user_byte_count, count);
}

int udp_multi_stack_get_tx_user_error_count(udp_multi_stack* driver, uint32_t* count) {
    return read_field(driver, tx_user_error_count, count);
}
