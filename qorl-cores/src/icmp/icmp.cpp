// Public ICMP functions: the call forms over the backends' slots.
#include "qorl/cores_c/icmp.h"

#include "frame.h"
#include "hardware_ids.h"
#include "icmp/icmp_object.h"

using qorl::cores::backend_row;

namespace hardware_ids = qorl::cores::hardware_ids;

extern "C" {

qorl_icmp* qorl_icmp_create(qorl_hw_core* stack) {
    // Both ULL ids share one backend, because ICMP there sits in a sub-core that is looked up the
    // same way below either stack; the two STD stacks each need the backend built on their own
    // driver.
    static constexpr backend_row<qorl_icmp> backends[] = {
        {hardware_ids::tcp_ull, qorl_icmp_create_from_10g_ull_stack},
        {hardware_ids::udp_ull, qorl_icmp_create_from_10g_ull_stack},
        {hardware_ids::tcp_std, qorl_icmp_create_from_tcp_multi_stack},
        {hardware_ids::udp_std, qorl_icmp_create_from_udp_multi_stack},
    };
    return qorl::cores::create_backend(stack, backends);
}

void qorl_icmp_destroy(qorl_icmp* icmp) {
    qorl::cores::destroy(icmp);
}

bool qorl_icmp_enabled(const qorl_icmp* icmp) {
    return qorl::cores::query(icmp, &qorl_icmp::enabled, false);
}

int qorl_icmp_enable(qorl_icmp* icmp) {
    // The slot takes a const object although this call does not: the switch is reached through the
    // driver, and no field of the object changes.
    return qorl::cores::single_step(icmp, &qorl_icmp::enable);
}

int qorl_icmp_disable(qorl_icmp* icmp) {
    return qorl::cores::single_step(icmp, &qorl_icmp::disable);
}

}  // extern "C"
