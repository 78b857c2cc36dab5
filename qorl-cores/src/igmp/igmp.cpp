// Public IGMP functions: the call forms over the backends' slots.
#include "qorl/cores_c/igmp.h"

#include "frame.h"
#include "hardware_ids.h"
#include "igmp/igmp_object.h"

using qorl::cores::backend_row;

namespace hardware_ids = qorl::cores::hardware_ids;

extern "C" {

qorl_igmp* qorl_igmp_create(qorl_hw_core* stack) {
    // Only UDP stacks take part in multicast groups.
    static constexpr backend_row<qorl_igmp> backends[] = {
        {hardware_ids::udp_ull, qorl_igmp_create_from_10g_ull_stack},
        {hardware_ids::udp_std, qorl_igmp_create_from_udp_multi_stack},
    };
    return qorl::cores::create_backend(stack, backends);
}

void qorl_igmp_destroy(qorl_igmp* igmp) {
    qorl::cores::destroy(igmp);
}

bool qorl_igmp_enabled(const qorl_igmp* igmp) {
    return qorl::cores::query(igmp, &qorl_igmp::enabled, false);
}

int qorl_igmp_enable(qorl_igmp* igmp) {
    return qorl::cores::single_step(igmp, &qorl_igmp::enable);
}

int qorl_igmp_disable(qorl_igmp* igmp) {
    return qorl::cores::single_step(igmp, &qorl_igmp::disable);
}

}  // extern "C"
