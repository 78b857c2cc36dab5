// ARP on a UDP STD stack (60): server and client switches, no table.
#include "arp/arp_object.h"
#include "cores/udp_multi_stack/udp_multi_stack.h"
#include "driver_slots.h"

using qorl::cores::call_driver;

qorl_arp* qorl_arp_create_from_udp_multi_stack(qorl_hw_core* stack) {
    auto* arp =
        qorl::cores::create_with_driver<qorl_arp, udp_multi_stack_create, udp_multi_stack_destroy>(
            stack);
    if (arp == nullptr) {
        return nullptr;
    }
    arp->lock = call_driver<udp_multi_stack_lock>;
    arp->unlock = call_driver<udp_multi_stack_unlock>;
    arp->server_available = arp_part_always_available;
    arp->client_available = arp_part_always_available;
    arp->server_enabled = call_driver<udp_multi_stack_is_arp_server_enabled>;
    arp->enable_server = call_driver<udp_multi_stack_enable_arp_server>;
    arp->disable_server = call_driver<udp_multi_stack_disable_arp_server>;
    arp->get_client_timeout = call_driver<udp_multi_stack_get_arp_client_timeout>;
    arp->set_client_timeout = call_driver<udp_multi_stack_set_arp_client_timeout>;
    return arp;
}
