// IGMP on a UDP STD stack: a disable flag of the stack core, turned around by
// the driver's accessors.
#include "cores/udp_multi_stack/udp_multi_stack.h"
#include "driver_slots.h"
#include "igmp/igmp_object.h"

using qorl::cores::call_driver;

namespace {

constexpr qorl_igmp udp_multi_stack_slots{
    .destroy = qorl::cores::destroy_with_driver<udp_multi_stack_destroy, qorl_igmp>,
    .enabled = call_driver<udp_multi_stack_is_igmp_enabled>,
    .enable = call_driver<udp_multi_stack_enable_igmp>,
    .disable = call_driver<udp_multi_stack_disable_igmp>,
    .driver = nullptr,  // set at creation
};

}  // namespace

qorl_igmp* qorl_igmp_create_from_udp_multi_stack(qorl_hw_core* stack) {
    return qorl::cores::create_with_slots<udp_multi_stack_slots, udp_multi_stack_create>(stack);
}
