// Public IGMP functions: argument checks and the call forms.
#include "qorl/cores_c/igmp.h"

#include <cerrno>

#include "frame.h"
#include "igmp/igmp_object.h"
#include "qorl/cores_c/hardware_id.h"

using qorl::cores::fail;

extern "C" {

qorl_igmp* qorl_igmp_create(qorl_hw_core* stack) {
    if (stack == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const uint16_t kind = qorl_hw_core_get_descriptor(stack)->hardware_id;
    if (kind == QORL_HARDWARE_ID_UDP_ULL) {
        return qorl_igmp_create_from_10g_ull_stack(stack);
    }
    if (kind == QORL_HARDWARE_ID_UDP_STD) {
        return qorl_igmp_create_from_udp_multi_stack(stack);
    }
    errno = EINVAL;
    return nullptr;
}

void qorl_igmp_destroy(qorl_igmp* igmp) {
    if (igmp != nullptr) {
        igmp->destroy(igmp);
    }
}

bool qorl_igmp_enabled(const qorl_igmp* igmp) {
    return igmp != nullptr && igmp->enabled != nullptr && igmp->enabled(igmp);
}

int qorl_igmp_enable(qorl_igmp* igmp) {
    if (igmp == nullptr) {
        return fail(EINVAL);
    }
    if (igmp->enable == nullptr) {
        return fail(ENOSYS);
    }
    return igmp->enable(igmp);
}

int qorl_igmp_disable(qorl_igmp* igmp) {
    if (igmp == nullptr) {
        return fail(EINVAL);
    }
    if (igmp->disable == nullptr) {
        return fail(ENOSYS);
    }
    return igmp->disable(igmp);
}

}  // extern "C"
