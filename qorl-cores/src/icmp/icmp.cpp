// Public ICMP functions: the call forms over the backends' slots.
#include "qorl/cores_c/icmp.h"

#include "frame.h"
#include "icmp/icmp_object.h"
#include "qorl/cores_c/hardware_id.h"

using qorl::cores::backend_row;

extern "C" {

qorl_icmp* qorl_icmp_create(qorl_hw_core* stack) {
    static const backend_row<qorl_icmp> backends[] = {
        {QORL_HARDWARE_ID_TCP_ULL, qorl_icmp_create_from_10g_ull_stack},
        {QORL_HARDWARE_ID_UDP_ULL, qorl_icmp_create_from_10g_ull_stack},
        {QORL_HARDWARE_ID_TCP_STD, qorl_icmp_create_from_tcp_multi_stack},
        {QORL_HARDWARE_ID_UDP_STD, qorl_icmp_create_from_udp_multi_stack},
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
    return qorl::cores::single_step(icmp, &qorl_icmp::enable);
}

int qorl_icmp_disable(qorl_icmp* icmp) {
    return qorl::cores::single_step(icmp, &qorl_icmp::disable);
}

}  // extern "C"
