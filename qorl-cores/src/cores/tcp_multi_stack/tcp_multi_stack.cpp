/*
 * Maps the registers of a TCP stack core to C functions that read or write one setting, counter or
 * session value. Fields belonging to this stack are described by constants here and go through the
 * generic driver helpers, while fields of the TCP engine are forwarded to tcp_engine with the same
 * driver. Two pieces of state live in the core and are shared by its users: the selected interface
 * and session pages, and the single ARP command block. So a page must be selected before its
 * fields are used, and an ARP command must run from parameters to results without another one in
 * between.
 */
#include "cores/tcp_multi_stack/tcp_multi_stack.h"

#include <cerrno>
#include <cstdlib>

#include "cores/register_field.h"
#include "cores/tcp_engine_map.h"
#include "hardware_ids.h"

using namespace qorl::cores;

namespace {

using field = register_field;

constexpr uint8_t required_major = 2;
constexpr uint8_t required_minor = 3;

// Bounds the wait for the start bit to clear, so a core that does not answer cannot hold the
// caller, and the lock it keeps, forever.
constexpr uint32_t arp_command_timeout_ms = 100;

// Paging.
constexpr field interface_count{0x110, 0, 16};
// Picks the interface that the interface fields further down refer to. The choice stays in the
// core between calls, which is why the accessors of those fields take no index.
constexpr field interface_select{0x018, 0, 16};
constexpr field interface_flag{0x01c, 0, 1};

// Stack fields (the TCP engine's are in tcp_engine_map.h).
constexpr field arp_client_timeout{0x028, 0, 12};
// The three disable bits have inverted sense: 0 means the function is on, 1 means it is off. The
// enable functions therefore write 0, and the is_..._enabled functions look for a clear bit.
constexpr field arp_server_disable{0x02c, 0, 1};
constexpr field checksum_verification_disable{0x03c, 0, 1};
constexpr field icmp_server_disable{0x050, 0, 1};
// Sixteen bits wide, so the value fits the uint16_t that both of its readers return without being
// cut.
constexpr field max_arp_entry_count{0x09c, 0, 16};
constexpr field dynamic_lifetime{0x0a0, 0, 16};
// The four packet and error counters fill a whole 32-bit register, matching the uint32_t their
// getters fill in.
constexpr field etherrx_packet_count{0x118, 0, 32};
constexpr field etherrx_crc_error_count{0x11c, 0, 32};
constexpr field ethertx_packet_count{0x120, 0, 32};
constexpr field ipv4_rx_checksum_error_count{0x140, 0, 32};
// The name is not one wide field: it is fetched through this index register and the 16-bit data
// register next to it, which read_driver_name is given together.
constexpr field name_index{0x308, 0, 16};
constexpr field name_data{0x30a, 0, 16};

// ARP table command block.
constexpr field arp_start{0x080, 0, 1};
// Two bits hold exactly the four codes of arp_command_code, 0 to 3; a fifth command would not fit
// this field.
constexpr field arp_command{0x081, 0, 2};
// Has a meaning for a command that has ended, so it is read after the start bit has cleared.
constexpr field arp_error{0x082, 0, 1};
// Offsets count bytes: this 48-bit field takes six of them, 0x084 to 0x089, and the index
// parameter follows at 0x08a.
constexpr field arp_mac_parameter{0x084, 0, 48};
constexpr field arp_index_parameter{0x08a, 0, 16};
constexpr field arp_ipv4_parameter{0x08c, 0, 32};
// Results have registers of their own, apart from the parameters, so reading an entry does not
// depend on what was last written at 0x084 or 0x08c.
constexpr field arp_mac_result{0x090, 0, 48};
constexpr field arp_ipv4_result{0x098, 0, 32};

// The values are what is written into arp_command, so they must keep the core's numbering. The
// 64-bit underlying type matches the command parameter of the functions below.
enum arp_command_code : uint64_t { arp_add = 0, arp_delete = 1, arp_read = 2, arp_flush = 3 };

// Interface fields.
constexpr field interface_mac{0x010, 0, 48};
// The identifier and the two fields after it share 16 bits: the identifier fills byte 0x016 and
// the low four bits of 0x017, the priority bits 4 to 6 of 0x017, the drop-eligible flag bit 7.
// Identifier 100, priority 5 and flag 1 give 0x64 at 0x016 and 0xD0 at 0x017.
constexpr field vlan_id{0x016, 0, 12};
constexpr field vlan_priority{0x017, 4, 3};
constexpr field vlan_drop_eligible{0x017, 7, 1};
// Like the MAC and VLAN fields, these have one register address for every interface; the page
// selected last decides whose value is reached.
constexpr field ipv4_address{0x030, 0, 32};
constexpr field ipv4_netmask{0x034, 0, 32};
constexpr field gateway{0x038, 0, 32};

// Session fields.
constexpr field session_safe_mode{0x20d, 0, 1};
// Kept here and not in the engine's map, so its getter reads it directly instead of going through
// tcp_engine.
constexpr field congestion_control_send_fast_retransmit{0x2f0, 0, 8};

// 0 done, 1 refused by the core (its error flag), -1 with errno when a step
// failed: a refusal is the core's answer, a failed step is no answer.
int arp_command_outcome(tcp_multi_stack* driver, uint64_t command, uint64_t mac, uint16_t index,
                        uint32_t address, uint32_t* address_out, uint64_t* mac_out) {
    // Tested before the MAC, so a call that has both a null driver and a MAC that is too wide
    // reports EINVAL.
    if (driver == nullptr) {
        return fail(EINVAL);
    }
    // The MAC is the one operand whose type is wider than its field: 0xFFFFFFFFFFFF passes,
    // 0x1000000000000 does not. Checking it here keeps the command code from being written for a
    // call that will be refused.
    if (!fits(arp_mac_parameter, mac)) {
        return fail(ERANGE);
    }
    // The order matters: the start bit comes last, when the command and its operands are in place.
    // The || chain stops at the first failure, so a command is never started with a parameter that
    // could not be written.
    if (write_driver_field(driver, arp_command, command) != 0 ||
        write_driver_field(driver, arp_mac_parameter, mac) != 0 ||
        write_driver_field(driver, arp_index_parameter, index) != 0 ||
        write_driver_field(driver, arp_ipv4_parameter, address) != 0 ||
        run_driver_command(driver, arp_start, arp_command_timeout_ms) != 0) {
        // Also reached when the command times out. The result registers are not read then, and the
        // caller's outputs keep their old values.
        return -1;
    }
    // Read into locals first, so that a failure in the second or third read leaves both outputs
    // untouched.
    uint64_t error = 0;
    uint64_t mac_result = 0;
    uint64_t address_result = 0;
    // These reads happen for every command, also for those whose results nobody wants. A failure
    // here therefore gives -1 although the command itself has already run: after such an error an
    // entry may well have been added or deleted.
    if (read_driver_field(driver, arp_error, &error) != 0 ||
        read_driver_field(driver, arp_mac_result, &mac_result) != 0 ||
        read_driver_field(driver, arp_ipv4_result, &address_result) != 0) {
        return -1;
    }
    // The results are handed back even when the core flags an error: callers
    // report what was read.
    if (address_out != nullptr) {
        *address_out = static_cast<uint32_t>(address_result);
    }
    // A null output means the caller does not want that value; add, delete and flush pass null for
    // both.
    if (mac_out != nullptr) {
        *mac_out = mac_result;
    }
    // The flag is turned into 1 here and not into an errno, so that each caller can choose whether
    // a refusal counts as an error.
    return error != 0 ? 1 : 0;
}

// Folds the refusal into the usual 0 or -1 convention: outcome 1 becomes -1 with EBUSY, while 0
// and -1 pass through with the errno already set. Callers that must tell a refusal from a failed
// step use arp_command_outcome itself.
int arp_table_command(tcp_multi_stack* driver, uint64_t command, uint64_t mac, uint16_t index,
                      uint32_t address, uint32_t* address_out, uint64_t* mac_out) {
    const int outcome =
        arp_command_outcome(driver, command, mac, index, address, address_out, mac_out);
    return outcome == 1 ? fail(EBUSY) : outcome;
}

}  // namespace

// ---- Driver ---------------------------------------------------------------

tcp_multi_stack* tcp_multi_stack_create(qorl_hw_core* core) {
    // The new driver is bound to the core passed in, and the helper compares the core's identifier
    // and version with the constants above before handing it out.
    return create_driver<tcp_multi_stack>(core, hardware_ids::tcp_std, required_major,
                                          required_minor);
}

// ---- Paging --------------------------------------------------------------

uint16_t tcp_multi_stack_count_interfaces(tcp_multi_stack* driver) {
    // A failed read also gives 0, so 0 does not prove that the core has no interfaces.
    return read_driver_count(driver, interface_count);
}

uint16_t tcp_multi_stack_get_session_count(tcp_multi_stack* driver) {
    // The session count and session selection use fields from the engine's map, unlike the
    // interface ones, whose fields are defined in this file.
    return tcp_engine::get_session_count(driver);
}

// The interface count limits the index: with 4 interfaces, 3 is the last one accepted and 4 gives
// ERANGE. The selection is shared by everyone using the core, so it has to stay under the same
// lock as the accesses that rely on it.
int tcp_multi_stack_select_interface(tcp_multi_stack* driver, uint16_t index) {
    return select_driver_page(driver, interface_count, interface_select, interface_flag, index);
}

// Sets the page for the session functions, a selection separate from that of the interface.
// Selecting session 7 and then calling tcp_multi_stack_close_session closes session 7.
int tcp_multi_stack_select_session(tcp_multi_stack* driver, uint16_t index) {
    return tcp_engine::select_session(driver, index);
}

// ---- ARP ----------------------------------------------------------------

int tcp_multi_stack_get_arp_client_timeout(tcp_multi_stack* driver, uint16_t* timeout) {
    return read_driver_field(driver, arp_client_timeout, timeout);
}

// The parameter has 16 bits but the field 12, so the width check matters: 4095 is stored, 4096 is
// refused and the old timeout stays.
int tcp_multi_stack_set_arp_client_timeout(tcp_multi_stack* driver, uint16_t timeout) {
    return write_driver_field(driver, arp_client_timeout, timeout);
}

// Writes 0 because the register bit means disabled.
int tcp_multi_stack_enable_arp_server(tcp_multi_stack* driver) {
    return write_driver_field(driver, arp_server_disable, 0);
}

int tcp_multi_stack_disable_arp_server(tcp_multi_stack* driver) {
    return write_driver_field(driver, arp_server_disable, 1);
}

// The first false makes a clear disable bit count as enabled; the second is the answer when the
// read fails. Swapping them would change both meanings without a compile error.
bool tcp_multi_stack_is_arp_server_enabled(tcp_multi_stack* driver) {
    return read_driver_bit(driver, arp_server_disable, false, false);
}

// Convenient where 0 is an acceptable answer to a failed read. Where a failure must not look like
// a table without entries, use tcp_multi_stack_read_max_arp_entry_count, which reads the same
// field but reports the error.
uint16_t tcp_multi_stack_get_max_arp_entry_count(tcp_multi_stack* driver) {
    return read_driver_count(driver, max_arp_entry_count);
}

int tcp_multi_stack_read_max_arp_entry_count(tcp_multi_stack* driver, uint16_t* count) {
    return read_driver_field(driver, max_arp_entry_count, count);
}

int tcp_multi_stack_get_dynamic_lifetime(tcp_multi_stack* driver, uint16_t* lifetime) {
    return read_driver_field(driver, dynamic_lifetime, lifetime);
}

// The field is as wide as the parameter, so no value from 0 to 65535 is refused for its size.
int tcp_multi_stack_set_dynamic_lifetime(tcp_multi_stack* driver, uint16_t lifetime) {
    return write_driver_field(driver, dynamic_lifetime, lifetime);
}

// The index of 0 is a filler that still gets written to its register; the entry is described by
// address and MAC.
int tcp_multi_stack_add_arp_entry(tcp_multi_stack* driver, uint32_t address, uint64_t mac) {
    return arp_table_command(driver, arp_add, mac, 0, address, nullptr, nullptr);
}

// Takes the MAC as well as the address, and both are written as operands of the command.
int tcp_multi_stack_delete_arp_entry(tcp_multi_stack* driver, uint32_t address, uint64_t mac) {
    return arp_table_command(driver, arp_delete, mac, 0, address, nullptr, nullptr);
}

// Treats a refused position as an error: it returns -1 with EBUSY, yet the outputs have by then
// been set from the result registers. Use them only after a return of 0.
int tcp_multi_stack_read_arp_entry(tcp_multi_stack* driver, uint16_t index, uint32_t* address,
                                   uint64_t* mac) {
    // Needed here because the shared command code takes a null output as not wanted and would run
    // the command without handing the value back.
    if (address == nullptr || mac == nullptr) {
        return fail(EINVAL);
    }
    return arp_table_command(driver, arp_read, 0, index, 0, address, mac);
}

// Runs the same read as tcp_multi_stack_read_arp_entry but keeps the refusal as 1. A loop over the
// table can thus step over an empty position and stop on -1, without having to inspect errno.
int tcp_multi_stack_read_arp_position(tcp_multi_stack* driver, uint16_t index, uint32_t* address,
                                      uint64_t* mac) {
    if (address == nullptr || mac == nullptr) {
        return fail(EINVAL);
    }
    return arp_command_outcome(driver, arp_read, 0, index, 0, address, mac);
}

// Has no operands; the zeros overwrite whatever an earlier command left in the parameter
// registers.
int tcp_multi_stack_flush_dynamic_arp_entries(tcp_multi_stack* driver) {
    return arp_table_command(driver, arp_flush, 0, 0, 0, nullptr, nullptr);
}

// ---- ICMP, checksum verification ------------------------------------------

int tcp_multi_stack_enable_icmp_server(tcp_multi_stack* driver) {
    return write_driver_field(driver, icmp_server_disable, 0);
}

int tcp_multi_stack_disable_icmp_server(tcp_multi_stack* driver) {
    return write_driver_field(driver, icmp_server_disable, 1);
}

// Differs from the ARP and checksum queries in its last argument: a failed read is answered with
// true, so true alone does not prove that the server is running.
bool tcp_multi_stack_is_icmp_server_enabled(tcp_multi_stack* driver) {
    return read_driver_bit(driver, icmp_server_disable, false, true);
}

int tcp_multi_stack_enable_checksum_verification(tcp_multi_stack* driver) {
    return write_driver_field(driver, checksum_verification_disable, 0);
}

// As with the two servers, the bit is inverted, so 1 turns verification off.
int tcp_multi_stack_disable_checksum_verification(tcp_multi_stack* driver) {
    return write_driver_field(driver, checksum_verification_disable, 1);
}

bool tcp_multi_stack_is_checksum_verification_enabled(tcp_multi_stack* driver) {
    return read_driver_bit(driver, checksum_verification_disable, false, false);
}

// ---- TCP engine settings and capabilities ---------------------------------

int tcp_multi_stack_get_syn_retry_timeout(tcp_multi_stack* driver, uint8_t* timeout) {
    return tcp_engine::get_syn_retry_timeout(driver, timeout);
}

// The field has 4 bits while the parameter has 8: 15 is the largest value taken, and 16 gives
// ERANGE.
int tcp_multi_stack_set_syn_retry_timeout(tcp_multi_stack* driver, uint8_t timeout) {
    return tcp_engine::set_syn_retry_timeout(driver, timeout);
}

int tcp_multi_stack_enable_passive_close(tcp_multi_stack* driver) {
    return tcp_engine::enable_passive_close(driver);
}

int tcp_multi_stack_disable_passive_close(tcp_multi_stack* driver) {
    return tcp_engine::disable_passive_close(driver);
}

// A bool leaves no room for an error code, so the answer to a failed read is settled inside
// tcp_engine. The same holds for the other yes-or-no queries in this section.
bool tcp_multi_stack_is_passive_close_enabled(tcp_multi_stack* driver) {
    return tcp_engine::is_passive_close_enabled(driver);
}

int tcp_multi_stack_get_maximum_segment_lifetime(tcp_multi_stack* driver, uint32_t* lifetime) {
    return tcp_engine::get_maximum_segment_lifetime(driver, lifetime);
}

int tcp_multi_stack_set_maximum_segment_lifetime(tcp_multi_stack* driver, uint32_t lifetime) {
    return tcp_engine::set_maximum_segment_lifetime(driver, lifetime);
}

int tcp_multi_stack_get_mtu(tcp_multi_stack* driver, uint16_t* mtu) {
    return tcp_engine::get_mtu(driver, mtu);
}

int tcp_multi_stack_get_mss(tcp_multi_stack* driver, uint16_t* mss) {
    return tcp_engine::get_mss(driver, mss);
}

int tcp_multi_stack_get_rx_fifo_size(tcp_multi_stack* driver, uint8_t* size) {
    return tcp_engine::get_rx_fifo_size(driver, size);
}

bool tcp_multi_stack_drop_tx_packets_if_not_established_enabled(tcp_multi_stack* driver) {
    return tcp_engine::drop_tx_packets_if_not_established_enabled(driver);
}

bool tcp_multi_stack_has_instant_ack(tcp_multi_stack* driver) {
    return tcp_engine::has_instant_ack(driver);
}

bool tcp_multi_stack_oos_seqnum_enabled(tcp_multi_stack* driver) {
    return tcp_engine::oos_seqnum_enabled(driver);
}

bool tcp_multi_stack_has_status_events(tcp_multi_stack* driver) {
    return tcp_engine::has_status_events(driver);
}

bool tcp_multi_stack_status_events_enabled(tcp_multi_stack* driver) {
    return tcp_engine::status_events_enabled(driver);
}

bool tcp_multi_stack_has_credit_events(tcp_multi_stack* driver) {
    return tcp_engine::has_credit_events(driver);
}

bool tcp_multi_stack_credit_events_enabled(tcp_multi_stack* driver) {
    return tcp_engine::credit_events_enabled(driver);
}

bool tcp_multi_stack_retransmission_external_memory_enabled(tcp_multi_stack* driver) {
    return tcp_engine::retransmission_external_memory_enabled(driver);
}

bool tcp_multi_stack_retransmission_full_duplex_external_memory_enabled(tcp_multi_stack* driver) {
    return tcp_engine::retransmission_full_duplex_external_memory_enabled(driver);
}

int tcp_multi_stack_get_retransmission_external_memory_latency(tcp_multi_stack* driver,
                                                               uint8_t* latency) {
    return tcp_engine::get_retransmission_external_memory_latency(driver, latency);
}

int tcp_multi_stack_get_retransmission_memory_address_width(tcp_multi_stack* driver,
                                                            uint8_t* width) {
    return tcp_engine::get_retransmission_memory_address_width(driver, width);
}

// Returned in 16 bits where the address width needs 8, which leaves room for data widths above 255
// bits.
int tcp_multi_stack_get_retransmission_memory_data_width(tcp_multi_stack* driver, uint16_t* width) {
    return tcp_engine::get_retransmission_memory_data_width(driver, width);
}

bool tcp_multi_stack_reordering_enabled(tcp_multi_stack* driver) {
    return tcp_engine::reordering_enabled(driver);
}

int tcp_multi_stack_get_reordering_memory_address_width(tcp_multi_stack* driver, uint8_t* width) {
    return tcp_engine::get_reordering_memory_address_width(driver, width);
}

int tcp_multi_stack_get_reordering_memory_data_width(tcp_multi_stack* driver, uint16_t* width) {
    return tcp_engine::get_reordering_memory_data_width(driver, width);
}

// The result counts the terminating NUL: a name of 8 characters gives 9. It is signed so that -1
// can report a failure.
int64_t tcp_multi_stack_get_name(tcp_multi_stack* driver, char* buffer, size_t size) {
    return read_driver_name(driver, name_index, name_data, buffer, size);
}

// ---- Stack counters ----------------------------------------------------------

int tcp_multi_stack_get_etherrx_packet_count(tcp_multi_stack* driver, uint32_t* count) {
    return read_driver_field(driver, etherrx_packet_count, count);
}

int tcp_multi_stack_get_etherrx_crc_error_count(tcp_multi_stack* driver, uint32_t* count) {
    return read_driver_field(driver, etherrx_crc_error_count, count);
}

int tcp_multi_stack_get_ethertx_packet_count(tcp_multi_stack* driver, uint32_t* count) {
    return read_driver_field(driver, ethertx_packet_count, count);
}

int tcp_multi_stack_get_ipv4_rx_checksum_error_count(tcp_multi_stack* driver, uint32_t* count) {
    return read_driver_field(driver, ipv4_rx_checksum_error_count, count);
}

// From here to the end of the section the counters belong to the TCP engine, so their register
// fields are not found in this file.
int tcp_multi_stack_get_rx_tcp_checksum_errors(tcp_multi_stack* driver, uint32_t* count) {
    return tcp_engine::get_rx_tcp_checksum_errors(driver, count);
}

int tcp_multi_stack_get_rx_fifo_backressure(tcp_multi_stack* driver, uint32_t* count) {
    return tcp_engine::get_rx_fifo_backressure(driver, count);
}

int tcp_multi_stack_get_rx_fifo_maximum_packet_count(tcp_multi_stack* driver, uint32_t* count) {
    return tcp_engine::get_rx_fifo_maximum_packet_count(driver, count);
}

int tcp_multi_stack_get_rx_fifo_used_packet_count(tcp_multi_stack* driver, uint32_t* count) {
    return tcp_engine::get_rx_fifo_used_packet_count(driver, count);
}

int tcp_multi_stack_get_rx_fifo_max_available_words(tcp_multi_stack* driver, uint32_t* count) {
    return tcp_engine::get_rx_fifo_max_available_words(driver, count);
}

int tcp_multi_stack_get_rx_fifo_used_words(tcp_multi_stack* driver, uint32_t* count) {
    return tcp_engine::get_rx_fifo_used_words(driver, count);
}

int tcp_multi_stack_get_rx_reordering_count(tcp_multi_stack* driver, uint32_t* count) {
    return tcp_engine::get_rx_reordering_count(driver, count);
}

int tcp_multi_stack_get_rx_reordering_recovered_packet_count(tcp_multi_stack* driver,
                                                             uint32_t* count) {
    return tcp_engine::get_rx_reordering_recovered_packet_count(driver, count);
}

int tcp_multi_stack_get_rx_reordering_stored_packet_count(tcp_multi_stack* driver,
                                                          uint32_t* count) {
    return tcp_engine::get_rx_reordering_stored_packet_count(driver, count);
}

int tcp_multi_stack_get_rx_reordering_out_of_buffer_packet_count(tcp_multi_stack* driver,
                                                                 uint32_t* count) {
    return tcp_engine::get_rx_reordering_out_of_buffer_packet_count(driver, count);
}

int tcp_multi_stack_get_rx_reordering_multigap_packet_count(tcp_multi_stack* driver,
                                                            uint32_t* count) {
    return tcp_engine::get_rx_reordering_multigap_packet_count(driver, count);
}

// ---- Interface fields ----------------------------------------------------------

int tcp_multi_stack_get_mac(tcp_multi_stack* driver, uint64_t* mac) {
    return read_driver_field(driver, interface_mac, mac);
}

// Changes the interface selected last. The parameter has 64 bits, and a value with any of the
// upper 16 set is refused.
int tcp_multi_stack_set_mac(tcp_multi_stack* driver, uint64_t mac) {
    return write_driver_field(driver, interface_mac, mac);
}

int tcp_multi_stack_set_vlan(tcp_multi_stack* driver, uint16_t id, uint8_t priority,
                             uint8_t drop_eligible) {
    // All checked first: a half-written VLAN setting would be worse than none.
    if (!fits(vlan_id, id) || !fits(vlan_priority, priority) ||
        !fits(vlan_drop_eligible, drop_eligible)) {
        // Range is tested before the pointer, so this picks the errno: a null driver wins over a
        // value out of range, the same priority as in arp_command_outcome.
        return fail(driver == nullptr ? EINVAL : ERANGE);
    }
    // Three separate writes, identifier first; the first one that fails ends the chain with -1.
    if (write_driver_field(driver, vlan_id, id) != 0 ||
        write_driver_field(driver, vlan_priority, priority) != 0 ||
        write_driver_field(driver, vlan_drop_eligible, drop_eligible) != 0) {
        return -1;
    }
    return 0;
}

// Gathers the three fields in locals and hands them over together, so a failed read never leaves
// the caller with a mix of new and old values.
int tcp_multi_stack_get_vlan(tcp_multi_stack* driver, uint16_t* id, uint32_t* priority,
                             bool* drop_eligible) {
    // The outputs are written directly at the end and not through a helper, so they have to be
    // checked here.
    if (driver == nullptr || id == nullptr || priority == nullptr || drop_eligible == nullptr) {
        return fail(EINVAL);
    }
    uint16_t id_value = 0;
    uint32_t priority_value = 0;
    uint8_t flag_value = 0;
    if (read_driver_field(driver, vlan_id, &id_value) != 0 ||
        read_driver_field(driver, vlan_priority, &priority_value) != 0 ||
        read_driver_field(driver, vlan_drop_eligible, &flag_value) != 0) {
        return -1;
    }
    *id = id_value;
    *priority = priority_value;
    *drop_eligible = flag_value != 0;
    return 0;
}

// Both values are passed on as given, with no change of byte order here;
// tcp_multi_stack_get_address returns them in the same form.
int tcp_multi_stack_set_address(tcp_multi_stack* driver, uint32_t address, uint32_t netmask) {
    return write_driver_pair(driver, ipv4_address, address, ipv4_netmask, netmask);
}

int tcp_multi_stack_get_address(tcp_multi_stack* driver, uint32_t* address, uint32_t* netmask) {
    return read_driver_pair(driver, ipv4_address, address, ipv4_netmask, netmask);
}

// The parameter is called value because gateway is the name of the register field: a parameter of
// that name would hide the constant and the call would no longer reach the register description.
int tcp_multi_stack_get_gateway(tcp_multi_stack* driver, uint32_t* value) {
    return read_driver_field(driver, gateway, value);
}

int tcp_multi_stack_set_gateway(tcp_multi_stack* driver, uint32_t value) {
    return write_driver_field(driver, gateway, value);
}

// ---- Session fields ------------------------------------------------------------

int tcp_multi_stack_open_session(tcp_multi_stack* driver, uint8_t active, uint8_t safe_mode,
                                 uint8_t instant_ack, uint8_t extra_flag, uint16_t interface_id,
                                 uint16_t source_port, uint16_t peer_port, uint32_t peer_address,
                                 uint16_t mss, uint16_t window, uint8_t option_byte,
                                 uint8_t option_flag, uint32_t initial_sequence_number,
                                 uint16_t retry_timeout) {
    // Safe mode is a field of this stack that the engine's parameter list does not have, so it
    // travels as an extra pair of field and value. The array is local and valid only until this
    // call returns. Another field specific to this stack would be added here.
    const field_value own[] = {{session_safe_mode, safe_mode}};
    // The braces fill the engine's parameters by position. Neighbours such as source_port and
    // peer_port have the same type, so exchanging them would compile and open the wrong
    // connection; keep the order in step with the engine's structure.
    return tcp_engine::open_session(
        driver,
        {active, instant_ack, extra_flag, interface_id, source_port, peer_port, peer_address, mss,
         window, option_byte, option_flag, initial_sequence_number, retry_timeout},
        own);
}

// Acts on the session selected last and takes no index, so a selection changed by someone else in
// between would close a different session. The same goes for tcp_multi_stack_reset_session.
int tcp_multi_stack_close_session(tcp_multi_stack* driver) {
    return tcp_engine::close_session(driver);
}

int tcp_multi_stack_reset_session(tcp_multi_stack* driver) {
    return tcp_engine::reset_session(driver);
}

int tcp_multi_stack_get_source_port(tcp_multi_stack* driver, uint16_t* port) {
    return tcp_engine::get_source_port(driver, port);
}

int tcp_multi_stack_get_peer_port(tcp_multi_stack* driver, uint16_t* port) {
    return tcp_engine::get_peer_port(driver, port);
}

int tcp_multi_stack_get_peer_address(tcp_multi_stack* driver, uint32_t* address) {
    return tcp_engine::get_peer_address(driver, address);
}

int tcp_multi_stack_set_session_window_size(tcp_multi_stack* driver, uint16_t window) {
    return tcp_engine::set_session_window_size(driver, window);
}

int tcp_multi_stack_get_session_window_size(tcp_multi_stack* driver, uint16_t* window) {
    return tcp_engine::get_session_window_size(driver, window);
}

int tcp_multi_stack_get_session_init_seqnum(tcp_multi_stack* driver, uint32_t* seqnum) {
    return tcp_engine::get_session_init_seqnum(driver, seqnum);
}

int tcp_multi_stack_get_session_status(tcp_multi_stack* driver, uint32_t* status) {
    return tcp_engine::get_session_status(driver, status);
}

// Gives the same value as tcp_multi_stack_get_session_status; both names lead to one engine call,
// so a change to one should be made to the other.
int tcp_multi_stack_get_status(tcp_multi_stack* driver, uint32_t* status) {
    return tcp_engine::get_session_status(driver, status);
}

// ---- Session values ------------------------------------------------------------

int tcp_multi_stack_get_retry_memory_mask(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_retry_memory_mask(driver, value);
}

// TCP sequence numbers wrap at 2^32, so compare two of them by their unsigned difference and not
// by size: from 0xFFFFFFF0 to 0x00000010 is 0x20, or 32 bytes. This applies to the acknowledgement
// values too.
int tcp_multi_stack_get_rx_next_sequence_number(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_rx_next_sequence_number(driver, value);
}

int tcp_multi_stack_get_rx_last_ack(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_rx_last_ack(driver, value);
}

int tcp_multi_stack_get_tx_next_sequence_number(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_tx_next_sequence_number(driver, value);
}

int tcp_multi_stack_get_tx_last_ack(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_tx_last_ack(driver, value);
}

int tcp_multi_stack_get_rx_out_of_sequence_max(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_rx_out_of_sequence_max(driver, value);
}

int tcp_multi_stack_get_retry_current_seqnum(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_retry_current_seqnum(driver, value);
}

int tcp_multi_stack_get_retry_current_count(tcp_multi_stack* driver, uint8_t* value) {
    return tcp_engine::get_retry_current_count(driver, value);
}

int tcp_multi_stack_get_retry_current_date(tcp_multi_stack* driver, uint16_t* value) {
    return tcp_engine::get_retry_current_date(driver, value);
}

// The write and read pointers come from separate calls, so on a running session the two may belong
// to slightly different moments.
int tcp_multi_stack_get_retry_memory_write_pointer(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_retry_memory_write_pointer(driver, value);
}

int tcp_multi_stack_get_retry_memory_read_pointer(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_retry_memory_read_pointer(driver, value);
}

int tcp_multi_stack_get_tx_split_size(tcp_multi_stack* driver, uint16_t* value) {
    return tcp_engine::get_tx_split_size(driver, value);
}

int tcp_multi_stack_get_remote_mss(tcp_multi_stack* driver, uint16_t* value) {
    return tcp_engine::get_remote_mss(driver, value);
}

int tcp_multi_stack_get_remote_window_size(tcp_multi_stack* driver, uint16_t* value) {
    return tcp_engine::get_remote_window_size(driver, value);
}

int tcp_multi_stack_get_remote_window_scale_factor(tcp_multi_stack* driver, uint8_t* value) {
    return tcp_engine::get_remote_window_scale_factor(driver, value);
}

// Returned as a number through the pointer, not as a bool, so a failed read can be told from a
// disabled option.
int tcp_multi_stack_get_remote_timestamp_enabled(tcp_multi_stack* driver, uint8_t* value) {
    return tcp_engine::get_remote_timestamp_enabled(driver, value);
}

int tcp_multi_stack_get_remote_timestamp_value(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_remote_timestamp_value(driver, value);
}

int tcp_multi_stack_get_rx_segment_count(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_rx_segment_count(driver, value);
}

int tcp_multi_stack_get_rx_dropped_segment_count(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_rx_dropped_segment_count(driver, value);
}

int tcp_multi_stack_get_rx_out_of_sequence_segment_count(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_rx_out_of_sequence_segment_count(driver, value);
}

int tcp_multi_stack_get_tx_split_count(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_tx_split_count(driver, value);
}

int tcp_multi_stack_get_tx_ack_only_count(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_tx_ack_only_count(driver, value);
}

int tcp_multi_stack_get_rx_discarded_count(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_rx_discarded_count(driver, value);
}

int tcp_multi_stack_get_retry_count(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_retry_count(driver, value);
}

int tcp_multi_stack_get_rx_user_packet_count(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_rx_user_packet_count(driver, value);
}

// A 32-bit value cannot express more than 4294967295 bytes, an amount that a 10 Gbit/s stream
// carries in about 3.4 seconds.
int tcp_multi_stack_get_rx_user_byte_count(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_rx_user_byte_count(driver, value);
}

int tcp_multi_stack_get_tx_user_packet_count(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_tx_user_packet_count(driver, value);
}

int tcp_multi_stack_get_tx_user_byte_count(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_tx_user_byte_count(driver, value);
}

int tcp_multi_stack_get_tx_user_drop_count(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_tx_user_drop_count(driver, value);
}

int tcp_multi_stack_get_rx_user_reordering_packet_count(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_rx_user_reordering_packet_count(driver, value);
}

// The one getter in this section that reads a field defined in this file; the others go to
// tcp_engine.
int tcp_multi_stack_get_congestion_control_send_fast_retransmit(tcp_multi_stack* driver,
                                                                uint8_t* value) {
    return read_driver_field(driver, congestion_control_send_fast_retransmit, value);
}

// The spelling of the name is shared with the header and with tcp_engine, so a rename has to cover
// all of them.
int tcp_multi_stack_get_congestion_control_dupplicate_ack_count(tcp_multi_stack* driver,
                                                                uint8_t* value) {
    return tcp_engine::get_congestion_control_dupplicate_ack_count(driver, value);
}

int tcp_multi_stack_get_congestion_control_state(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_congestion_control_state(driver, value);
}

int tcp_multi_stack_get_congestion_window(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_congestion_window(driver, value);
}

int tcp_multi_stack_get_congestion_threshold(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_congestion_threshold(driver, value);
}

// A sequence number as well, so it needs the same wrapping comparison as the others.
int tcp_multi_stack_get_congestion_recover_seqnum(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_congestion_recover_seqnum(driver, value);
}

int tcp_multi_stack_get_credit_event_sent(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_credit_event_sent(driver, value);
}

int tcp_multi_stack_get_tx_user_byte_count_sent(tcp_multi_stack* driver, uint32_t* value) {
    return tcp_engine::get_tx_user_byte_count_sent(driver, value);
}
