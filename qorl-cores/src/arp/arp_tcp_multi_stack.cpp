// ARP on a TCP STD stack: the table and switches live in the stack core (59).
#include "arp/arp_object.h"
#include "cores/tcp_multi_stack/tcp_multi_stack.h"
#include "driver_slots.h"

using qorl::cores::call_driver;

qorl_arp* qorl_arp_create_from_tcp_multi_stack(qorl_hw_core* stack) {
    auto* arp =
        qorl::cores::create_with_driver<qorl_arp, tcp_multi_stack_create, tcp_multi_stack_destroy>(
            stack);
    if (arp == nullptr) {
        return nullptr;
    }
    arp->lock = call_driver<tcp_multi_stack_lock>;
    arp->unlock = call_driver<tcp_multi_stack_unlock>;
    arp->server_available = arp_part_always_available;
    arp->client_available = arp_part_always_available;
    arp->server_enabled = call_driver<tcp_multi_stack_is_arp_server_enabled>;
    arp->enable_server = call_driver<tcp_multi_stack_enable_arp_server>;
    arp->disable_server = call_driver<tcp_multi_stack_disable_arp_server>;
    arp->get_client_timeout = call_driver<tcp_multi_stack_get_arp_client_timeout>;
    arp->set_client_timeout = call_driver<tcp_multi_stack_set_arp_client_timeout>;
    arp->get_dynamic_lifetime = call_driver<tcp_multi_stack_get_dynamic_lifetime>;
    arp->set_dynamic_lifetime = call_driver<tcp_multi_stack_set_dynamic_lifetime>;
    arp->max_entries = call_driver<tcp_multi_stack_get_max_arp_entry_count>;
    arp->read_entry = call_driver<tcp_multi_stack_read_arp_entry>;
    arp->add_entry = call_driver<tcp_multi_stack_add_arp_entry>;
    arp->delete_entry = call_driver<tcp_multi_stack_delete_arp_entry>;
    arp->flush_dynamic_entries = call_driver<tcp_multi_stack_flush_dynamic_arp_entries>;
    return arp;
}
