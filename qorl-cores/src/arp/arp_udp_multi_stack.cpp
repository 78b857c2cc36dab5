// ARP on a UDP STD stack (60): server and client switches, no table.
#include "arp/arp_object.h"
#include "cores/udp_multi_stack/udp_multi_stack.h"
#include "driver_slots.h"

using qorl::cores::call_driver;

namespace {

constexpr qorl_arp udp_multi_stack_slots{
    .destroy = qorl::cores::destroy_with_driver<udp_multi_stack_destroy, qorl_arp>,
    .lock = call_driver<udp_multi_stack_lock>,
    .unlock = call_driver<udp_multi_stack_unlock>,
    .server_available = arp_part_always_available,
    .client_available = arp_part_always_available,
    .server_enabled = call_driver<udp_multi_stack_is_arp_server_enabled>,
    .enable_server = call_driver<udp_multi_stack_enable_arp_server>,
    .disable_server = call_driver<udp_multi_stack_disable_arp_server>,
    .get_client_timeout = call_driver<udp_multi_stack_get_arp_client_timeout>,
    .set_client_timeout = call_driver<udp_multi_stack_set_arp_client_timeout>,
    .get_dynamic_lifetime = nullptr,  // the UDP STD core has no ARP table
    .set_dynamic_lifetime = nullptr,  // nor a lifetime of its entries
    .max_entries = nullptr,
    .read_entry = nullptr,
    .add_entry = nullptr,
    .delete_entry = nullptr,
    .flush_dynamic_entries = nullptr,
    .driver = nullptr,  // set at creation
};

}  // namespace

qorl_arp* qorl_arp_create_from_udp_multi_stack(qorl_hw_core* stack) {
    return qorl::cores::create_with_slots<udp_multi_stack_slots, udp_multi_stack_create>(stack);
}
