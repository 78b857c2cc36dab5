/*
 * Describes the core's registers as named fields and turns each call into reads and writes of them
 * through the helpers of register_field.h. Interface fields have one set of addresses for all
 * interfaces, and session fields one set per direction, so a select call has to come before them.
 * The driver struct holds just the core pointer: nothing here remembers which page is selected,
 * and another caller's selection in between would redirect the access. Opening and closing a
 * session share one path that writes a full parameter list, applies it and reads whether the core
 * refused.
 */
#include "cores/udp_multi_stack/udp_multi_stack.h"

#include <cerrno>
#include <cstdlib>

#include "cores/register_field.h"
#include "hardware_ids.h"

using namespace qorl::cores;

namespace {

using field = register_field;

constexpr uint8_t required_major = 1;
// A lower bound, unlike the major number, which has to match: 1.5 and 1.6 are accepted, 1.4 and
// 2.0 are not.
constexpr uint8_t required_minor = 5;

// The caller holds the core lock during a session command, so a core that never clears its apply
// bit can keep other users of the lock waiting for about this long.
constexpr uint32_t session_command_timeout_ms = 1000;

// Paging.
constexpr field interface_count{0x10c, 0, 16};
// Each field gives its address first and its width in bits last. The select, flag and count fields
// of one kind of page are used together by the select call of that kind.
constexpr field interface_select{0x018, 0, 16};
constexpr field interface_flag{0x01c, 0, 1};
constexpr field rx_session_count{0x104, 0, 16};
// Eight bits, while the session count has 16: the highest index that fits is 255, even if the core
// reports more sessions than that.
constexpr field rx_session_select{0x200, 0, 8};
constexpr field rx_session_flag{0x204, 0, 1};
constexpr field tx_session_count{0x108, 0, 16};
constexpr field tx_session_select{0x300, 0, 8};
constexpr field tx_session_flag{0x304, 0, 1};

// Stack fields.
constexpr field arp_client_timeout{0x028, 0, 12};
// This bit and the two after it switch a function off: 0 means enabled and 1 means disabled, so
// the enable calls write 0.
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
// Follows the MAC directly: 48 bits are 6 bytes, and 0x010 plus 6 is 0x016. The two share a 32-bit
// word, so the widths here must stay exact.
constexpr field vlan_id{0x016, 0, 12};
constexpr field ipv4_address{0x030, 0, 32};
constexpr field ipv4_netmask{0x034, 0, 32};
constexpr field gateway{0x038, 0, 32};

// Receive-session fields.
constexpr field rx_apply{0x205, 0, 1};
// Two bits hold the three receive modes 0 to 2. The transmit mode needs one bit, as it is just
// closed or open.
constexpr field rx_mode{0x208, 0, 2};
constexpr field rx_safe_mode{0x209, 0, 1};
constexpr field rx_interface_id{0x20a, 0, 16};
// Separate from the mode field: the mode is what was requested, the status is what the core
// reports.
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

// Reads a session status so that a failed read leaves 0, the value for closed, in the caller's
// variable instead of old contents. The error is still reported by the return value.
int read_status(udp_multi_stack* driver, const field& f, uint32_t* status) {
    // Has to come first, because the failure path below writes through the pointer.
    if (status == nullptr) {
        return fail(EINVAL);
    }
    if (read_driver_field(driver, f, status) != 0) {
        *status = 0;
        return -1;
    }
    return 0;
}

// Writes a session's whole parameter set, applies it and reads the refusal.
template <size_t count>
int session_command(udp_multi_stack* driver, const field_value (&parameters)[count],
                    const field& apply, const field& refused) {
    // Taking the array by reference keeps its length in the type, so callers cannot pass a wrong
    // count. The command acts on the session page selected last.
    return run_driver_command_with(driver, parameters, apply, refused, session_command_timeout_ms);
}

}  // namespace

// ---- Driver ---------------------------------------------------------------

udp_multi_stack* udp_multi_stack_create(qorl_hw_core* core) {
    return create_driver<udp_multi_stack>(core, hardware_ids::udp_std, required_major,
                                          required_minor);
}

// ---- Paging --------------------------------------------------------------

uint16_t udp_multi_stack_count_interfaces(udp_multi_stack* driver) {
    // A failed read gives 0, just like a core without interfaces, so a loop over the count then
    // simply does nothing.
    return read_driver_count(driver, interface_count);
}

uint16_t udp_multi_stack_get_rx_session_count(udp_multi_stack* driver) {
    return read_driver_count(driver, rx_session_count);
}

uint16_t udp_multi_stack_get_tx_session_count(udp_multi_stack* driver) {
    return read_driver_count(driver, tx_session_count);
}

int udp_multi_stack_select_interface(udp_multi_stack* driver, uint16_t index) {
    // The count field serves as the bound for the index: with 4 interfaces, 3 is the last one
    // accepted and 4 gives ERANGE.
    return select_driver_page(driver, interface_count, interface_select, interface_flag, index);
}

int udp_multi_stack_select_rx_session(udp_multi_stack* driver, uint16_t index) {
    // Two limits apply, the session count and the 8-bit select field. With 300 sessions, index 255
    // is selected but 256 is refused, since its low 8 bits would name session 0.
    return select_driver_page(driver, rx_session_count, rx_session_select, rx_session_flag, index);
}

int udp_multi_stack_select_tx_session(udp_multi_stack* driver, uint16_t index) {
    return select_driver_page(driver, tx_session_count, tx_session_select, tx_session_flag, index);
}

// ---- ARP, ICMP, IGMP ----------------------------------------------------------

int udp_multi_stack_get_arp_client_timeout(udp_multi_stack* driver, uint16_t* timeout) {
    return read_driver_field(driver, arp_client_timeout, timeout);
}

int udp_multi_stack_set_arp_client_timeout(udp_multi_stack* driver, uint16_t timeout) {
    return write_driver_field(driver, arp_client_timeout, timeout);
}

int udp_multi_stack_enable_arp_server(udp_multi_stack* driver) {
    return write_driver_field(driver, arp_server_disable, 0);
}

int udp_multi_stack_disable_arp_server(udp_multi_stack* driver) {
    return write_driver_field(driver, arp_server_disable, 1);
}

bool udp_multi_stack_is_arp_server_enabled(udp_multi_stack* driver) {
    // The third argument is the bit value that counts as enabled, false because the bit disables.
    // The last is the answer when the read fails: false here, but true for ICMP and IGMP, so the
    // three calls are not interchangeable.
    return read_driver_bit(driver, arp_server_disable, false, false);
}

int udp_multi_stack_enable_icmp_server(udp_multi_stack* driver) {
    return write_driver_field(driver, icmp_server_disable, 0);
}

int udp_multi_stack_disable_icmp_server(udp_multi_stack* driver) {
    return write_driver_field(driver, icmp_server_disable, 1);
}

bool udp_multi_stack_is_icmp_server_enabled(udp_multi_stack* driver) {
    return read_driver_bit(driver, icmp_server_disable, false, true);
}

int udp_multi_stack_enable_igmp(udp_multi_stack* driver) {
    return write_driver_field(driver, igmp_disable, 0);
}

int udp_multi_stack_disable_igmp(udp_multi_stack* driver) {
    return write_driver_field(driver, igmp_disable, 1);
}

bool udp_multi_stack_is_igmp_enabled(udp_multi_stack* driver) {
    return read_driver_bit(driver, igmp_disable, false, true);
}

// ---- Stack fields --------------------------------------------------------------

int udp_multi_stack_get_mtu(udp_multi_stack* driver, uint16_t* value) {
    return read_driver_field(driver, mtu, value);
}

int udp_multi_stack_get_rx_fifo_maximum_packet_count(udp_multi_stack* driver, uint8_t* count) {
    return read_driver_field(driver, rx_fifo_maximum_packet_count, count);
}

int udp_multi_stack_get_tx_fifo_maximum_packet_count(udp_multi_stack* driver, uint8_t* count) {
    return read_driver_field(driver, tx_fifo_maximum_packet_count, count);
}

int udp_multi_stack_get_etherrx_packet_count(udp_multi_stack* driver, uint32_t* count) {
    return read_driver_field(driver, etherrx_packet_count, count);
}

int udp_multi_stack_get_etherrx_crc_error_count(udp_multi_stack* driver, uint32_t* count) {
    return read_driver_field(driver, etherrx_crc_error_count, count);
}

int udp_multi_stack_get_ethertx_packet_count(udp_multi_stack* driver, uint32_t* count) {
    return read_driver_field(driver, ethertx_packet_count, count);
}

int64_t udp_multi_stack_get_name(udp_multi_stack* driver, char* buffer, size_t size) {
    // The name is reached through an index field and a data field instead of a register range of
    // its own. A name of 5 characters gives 6, as the terminating NUL is counted.
    return read_driver_name(driver, name_index, name_data, buffer, size);
}

// ---- Interface fields ----------------------------------------------------------

int udp_multi_stack_get_mac(udp_multi_stack* driver, uint64_t* mac) {
    return read_driver_field(driver, interface_mac, mac);
}

int udp_multi_stack_set_mac(udp_multi_stack* driver, uint64_t mac) {
    // The address takes the low 48 bits of the 64-bit argument, so 0xffffffffffff is the largest
    // value accepted.
    return write_driver_field(driver, interface_mac, mac);
}

int udp_multi_stack_get_vlan(udp_multi_stack* driver, uint16_t* id) {
    return read_driver_field(driver, vlan_id, id);
}

int udp_multi_stack_set_vlan(udp_multi_stack* driver, uint16_t id) {
    return write_driver_field(driver, vlan_id, id);
}

int udp_multi_stack_set_address(udp_multi_stack* driver, uint32_t address, uint32_t netmask) {
    // Address and netmask are both plain 32-bit values, so the compiler will not notice if a
    // caller swaps them.
    return write_driver_pair(driver, ipv4_address, address, ipv4_netmask, netmask);
}

int udp_multi_stack_get_address(udp_multi_stack* driver, uint32_t* address, uint32_t* netmask) {
    return read_driver_pair(driver, ipv4_address, address, ipv4_netmask, netmask);
}

int udp_multi_stack_get_gateway(udp_multi_stack* driver, uint32_t* value) {
    return read_driver_field(driver, gateway, value);
}

int udp_multi_stack_set_gateway(udp_multi_stack* driver, uint32_t value) {
    return write_driver_field(driver, gateway, value);
}

// ---- Receive sessions ----------------------------------------------------------

int udp_multi_stack_open_rx_session(udp_multi_stack* driver, uint8_t multicast, uint8_t safe_mode,
                                    uint16_t interface_id, uint16_t port, uint32_t group_address) {
    // Lists every parameter of the page so that nothing from an earlier session stays behind. Any
    // non-zero multicast selects mode 2, while safe_mode is passed on as it is, so 2 is refused by
    // its one-bit field. The group address is written for unicast too.
    const field_value parameters[] = {
        {rx_mode, multicast != 0 ? rx_mode_multicast : rx_mode_unicast},
        {rx_safe_mode, safe_mode},
        {rx_interface_id, interface_id},
        {rx_source_port, port},
        {rx_group_address, group_address},
    };
    return session_command(driver, parameters, rx_apply, rx_refused);
}

int udp_multi_stack_close_rx_session(udp_multi_stack* driver) {
    // Clears the same five fields that opening writes; a parameter added to one list belongs in
    // the other as well. The apply step is still needed for the closed mode to take effect.
    const field_value parameters[] = {
        {rx_mode, rx_mode_closed}, {rx_safe_mode, 0},     {rx_interface_id, 0},
        {rx_source_port, 0},       {rx_group_address, 0},
    };
    return session_command(driver, parameters, rx_apply, rx_refused);
}

int udp_multi_stack_get_rx_session_status(udp_multi_stack* driver, uint32_t* status) {
    return read_status(driver, rx_status, status);
}

int udp_multi_stack_get_rx_source_port(udp_multi_stack* driver, uint16_t* port) {
    // Returns the parameter field that opening and closing write, so it does not tell whether the
    // session is open; the status does.
    return read_driver_field(driver, rx_source_port, port);
}

int udp_multi_stack_get_rx_user_packet_count(udp_multi_stack* driver, uint32_t* count) {
    return read_driver_field(driver, rx_user_packet_count, count);
}

int udp_multi_stack_get_rx_user_byte_count(udp_multi_stack* driver, uint32_t* count) {
    // A 32-bit field holds at most 4294967295 bytes, just under 4 GiB, so it cannot express the
    // total of a longer transfer.
    return read_driver_field(driver, rx_user_byte_count, count);
}

int udp_multi_stack_get_rx_user_drop_count(udp_multi_stack* driver, uint32_t* count) {
    return read_driver_field(driver, rx_user_drop_count, count);
}

// ---- Transmit sessions ---------------------------------------------------------

int udp_multi_stack_open_tx_session(udp_multi_stack* driver, uint16_t interface_id,
                                    uint16_t source_port, uint16_t peer_port,
                                    uint32_t peer_address) {
    // Each value is tied to its field by name, so the peer port standing before the source port
    // here, unlike in the argument list, does no harm. Both ports are 16 bits wide, which makes a
    // mix-up easy to miss.
    const field_value parameters[] = {
        {tx_mode, 1},
        {tx_interface_id, interface_id},
        {tx_peer_port, peer_port},
        {tx_source_port, source_port},
        {tx_peer_address, peer_address},
    };
    return session_command(driver, parameters, tx_apply, tx_refused);
}

int udp_multi_stack_close_tx_session(udp_multi_stack* driver) {
    // Mode 0 closes the session, and the zeros remove the old peer and ports from the page.
    const field_value parameters[] = {
        {tx_mode, 0},        {tx_interface_id, 0}, {tx_peer_port, 0},
        {tx_source_port, 0}, {tx_peer_address, 0},
    };
    return session_command(driver, parameters, tx_apply, tx_refused);
}

int udp_multi_stack_get_tx_session_status(udp_multi_stack* driver, uint32_t* status) {
    // The field has one bit, so the result is 0 or 1; the value 2 exists for receive sessions
    // alone.
    return read_status(driver, tx_status, status);
}

int udp_multi_stack_get_tx_peer_port(udp_multi_stack* driver, uint16_t* port) {
    return read_driver_field(driver, tx_peer_port, port);
}

int udp_multi_stack_get_tx_source_port(udp_multi_stack* driver, uint16_t* port) {
    return read_driver_field(driver, tx_source_port, port);
}

int udp_multi_stack_get_tx_peer_address(udp_multi_stack* driver, uint32_t* address) {
    return read_driver_field(driver, tx_peer_address, address);
}

int udp_multi_stack_get_tx_user_packet_count(udp_multi_stack* driver, uint32_t* count) {
    return read_driver_field(driver, tx_user_packet_count, count);
}

int udp_multi_stack_get_tx_user_byte_count(udp_multi_stack* driver, uint32_t* count) {
    return read_driver_field(driver, tx_user_byte_count, count);
}

int udp_multi_stack_get_tx_user_error_count(udp_multi_stack* driver, uint32_t* count) {
    return read_driver_field(driver, tx_user_error_count, count);
}
