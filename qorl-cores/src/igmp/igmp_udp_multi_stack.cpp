// IGMP on a UDP STD stack: a disable flag of the stack core, turned around by
// the driver's accessors.
#include "cores/udp_multi_stack/udp_multi_stack.h"
#include "driver_slots.h"
#include "igmp/igmp_object.h"

using qorl::cores::call_driver;

qorl_igmp* qorl_igmp_create_from_udp_multi_stack(qorl_hw_core* stack) {
    auto* igmp =
        qorl::cores::create_with_driver<qorl_igmp, udp_multi_stack_create, udp_multi_stack_destroy>(
            stack);
    if (igmp == nullptr) {
        return nullptr;
    }
    igmp->enabled = call_driver<udp_multi_stack_is_igmp_enabled>;
    igmp->enable = call_driver<udp_multi_stack_enable_igmp>;
    igmp->disable = call_driver<udp_multi_stack_disable_igmp>;
    return igmp;
}
