// ICMP on a ULL stack: the ICMP sub-core (504) below the stack core.
#include "cores/qricmp_10g_ull/qricmp_10g_ull.h"
#include "driver_slots.h"
#include "hardware_ids.h"
#include "icmp/icmp_object.h"
#include "utils/utils.h"

using qorl::cores::call_driver;

namespace {

constexpr qorl_icmp ull_slots{
    .destroy = qorl::cores::destroy_with_driver<qricmp_10g_ull_destroy, qorl_icmp>,
    .enabled = call_driver<qricmp_10g_ull_is_icmp_server_enabled>,
    .enable = call_driver<qricmp_10g_ull_enable_icmp_server>,
    .disable = call_driver<qricmp_10g_ull_disable_icmp_server>,
    .driver = nullptr,  // set at creation
};

}  // namespace

qorl_icmp* qorl_icmp_create_from_10g_ull_stack(qorl_hw_core* stack) {
    // Unlike the STD backends, which open their driver on the stack itself, this one opens it on
    // the ICMP core found below, so the lookup has to come first.
    qorl_hw_core* sub_core = only_sub_core(stack, qorl::cores::hardware_ids::ull_icmp);
    // Nothing has been allocated yet, so there is nothing to release; errno stays as the lookup
    // left it.
    if (sub_core == nullptr) {
        return nullptr;
    }
    return qorl::cores::create_with_slots<ull_slots, qricmp_10g_ull_create>(sub_core);
}
