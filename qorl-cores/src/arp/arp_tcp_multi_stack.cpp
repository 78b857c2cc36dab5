// ARP on a TCP STD stack: the table and switches live in the stack core (59).
#include "arp/arp_object.h"
#include "cores/tcp_multi_stack/tcp_multi_stack.h"
#include "driver_slots.h"

using qorl::cores::call_driver;

namespace {

// Every operation slot is filled, so no operation on this backend counts as lacking. Server and
// client report themselves available without a register read, since both are taken as present on
// each of these cores. Table calls, switch calls and lock calls all go to the one stack driver.
// The table is a shared constant, so the driver pointer stays null here and belongs to the created
// object.
constexpr qorl_arp tcp_multi_stack_slots{
    .destroy = qorl::cores::destroy_with_driver<tcp_multi_stack_destroy, qorl_arp>,
    .lock = call_driver<tcp_multi_stack_lock>,
    .unlock = call_driver<tcp_multi_stack_unlock>,
    .server_available = arp_part_always_available,
    .client_available = arp_part_always_available,
    .server_enabled = call_driver<tcp_multi_stack_is_arp_server_enabled>,
    .enable_server = call_driver<tcp_multi_stack_enable_arp_server>,
    .disable_server = call_driver<tcp_multi_stack_disable_arp_server>,
    .get_client_timeout = call_driver<tcp_multi_stack_get_arp_client_timeout>,
    .set_client_timeout = call_driver<tcp_multi_stack_set_arp_client_timeout>,
    .get_dynamic_lifetime = call_driver<tcp_multi_stack_get_dynamic_lifetime>,
    .set_dynamic_lifetime = call_driver<tcp_multi_stack_set_dynamic_lifetime>,
    .max_entries = call_driver<tcp_multi_stack_read_max_arp_entry_count>,
    .read_entry = call_driver<tcp_multi_stack_read_arp_position>,
    .add_entry = call_driver<tcp_multi_stack_add_arp_entry>,
    .delete_entry = call_driver<tcp_multi_stack_delete_arp_entry>,
    .flush_dynamic_entries = call_driver<tcp_multi_stack_flush_dynamic_arp_entries>,
    .driver = nullptr,  // set at creation
};

}  // namespace

qorl_arp* qorl_arp_create_from_tcp_multi_stack(qorl_hw_core* stack) {
    // The slots can be a template argument because they do not depend on the core, while the ULL
    // backend picks its slots after reading the core's parts.
    return qorl::cores::create_with_slots<tcp_multi_stack_slots, tcp_multi_stack_create>(stack);
}
