// Public ICMP functions: argument checks and the call forms.
#include "qorl/cores_c/icmp.h"

#include <cerrno>

#include "frame.h"
#include "icmp/icmp_object.h"
#include "qorl/cores_c/hardware_id.h"

using qorl::cores::fail;

extern "C" {

qorl_icmp* qorl_icmp_create(qorl_hw_core* stack) {
    if (stack == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const uint16_t kind = qorl_hw_core_get_descriptor(stack)->hardware_id;
    if (kind == QORL_HARDWARE_ID_TCP_ULL || kind == QORL_HARDWARE_ID_UDP_ULL) {
        return qorl_icmp_create_from_10g_ull_stack(stack);
    }
    if (kind == QORL_HARDWARE_ID_TCP_STD) {
        return qorl_icmp_create_from_tcp_multi_stack(stack);
    }
    if (kind == QORL_HARDWARE_ID_UDP_STD) {
        return qorl_icmp_create_from_udp_multi_stack(stack);
    }
    errno = EINVAL;
    return nullptr;
}

void qorl_icmp_destroy(qorl_icmp* icmp) {
    if (icmp != nullptr) {
        icmp->destroy(icmp);
    }
}

bool qorl_icmp_enabled(const qorl_icmp* icmp) {
    return icmp != nullptr && icmp->enabled != nullptr && icmp->enabled(icmp);
}

int qorl_icmp_enable(qorl_icmp* icmp) {
    if (icmp == nullptr) {
        return fail(EINVAL);
    }
    if (icmp->enable == nullptr) {
        return fail(ENOSYS);
    }
    return icmp->enable(icmp);
}

int qorl_icmp_disable(qorl_icmp* icmp) {
    if (icmp == nullptr) {
        return fail(EINVAL);
    }
    if (icmp->disable == nullptr) {
        return fail(ENOSYS);
    }
    return icmp->disable(icmp);
}

}  // extern "C"
