// ICMP on a ULL stack: the ICMP sub-core (504) below the stack core.
#include "cores/qricmp_10g_ull/qricmp_10g_ull.h"
#include "driver_slots.h"
#include "icmp/icmp_object.h"
#include "utils/utils.h"

using qorl::cores::call_driver;

namespace {

constexpr uint16_t icmp_sub_core = 504;

}  // namespace

qorl_icmp* qorl_icmp_create_from_10g_ull_stack(qorl_hw_core* stack) {
    qorl_hw_core* sub_core = only_sub_core(stack, icmp_sub_core);
    if (sub_core == nullptr) {
        return nullptr;
    }
    auto* icmp =
        qorl::cores::create_with_driver<qorl_icmp, qricmp_10g_ull_create, qricmp_10g_ull_destroy>(
            sub_core);
    if (icmp == nullptr) {
        return nullptr;
    }
    icmp->enabled = call_driver<qricmp_10g_ull_is_icmp_server_enabled>;
    icmp->enable = call_driver<qricmp_10g_ull_enable_icmp_server>;
    icmp->disable = call_driver<qricmp_10g_ull_disable_icmp_server>;
    return icmp;
}
