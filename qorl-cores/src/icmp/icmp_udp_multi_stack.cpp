// ICMP on a UDP STD stack: a disable flag of the stack core, turned around
// by the driver's accessors.
#include "cores/udp_multi_stack/udp_multi_stack.h"
#include "driver_slots.h"
#include "icmp/icmp_object.h"

using qorl::cores::call_driver;

qorl_icmp* qorl_icmp_create_from_udp_multi_stack(qorl_hw_core* stack) {
    auto* icmp =
        qorl::cores::create_with_driver<qorl_icmp, udp_multi_stack_create, udp_multi_stack_destroy>(
            stack);
    if (icmp == nullptr) {
        return nullptr;
    }
    icmp->enabled = call_driver<udp_multi_stack_is_icmp_server_enabled>;
    icmp->enable = call_driver<udp_multi_stack_enable_icmp_server>;
    icmp->disable = call_driver<udp_multi_stack_disable_icmp_server>;
    return icmp;
}
