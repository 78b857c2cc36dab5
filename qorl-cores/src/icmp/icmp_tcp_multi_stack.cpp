// ICMP on a TCP STD stack: a disable flag of the stack core, turned around
// by the driver's accessors.
#include "cores/tcp_multi_stack/tcp_multi_stack.h"
#include "driver_slots.h"
#include "icmp/icmp_object.h"

using qorl::cores::call_driver;

namespace {

constexpr qorl_icmp tcp_multi_stack_slots{
    .destroy = qorl::cores::destroy_with_driver<tcp_multi_stack_destroy, qorl_icmp>,
    .enabled = call_driver<tcp_multi_stack_is_icmp_server_enabled>,
    .enable = call_driver<tcp_multi_stack_enable_icmp_server>,
    .disable = call_driver<tcp_multi_stack_disable_icmp_server>,
    .driver = nullptr,  // set at creation
};

}  // namespace

qorl_icmp* qorl_icmp_create_from_tcp_multi_stack(qorl_hw_core* stack) {
    return qorl::cores::create_with_slots<tcp_multi_stack_slots, tcp_multi_stack_create>(stack);
}
