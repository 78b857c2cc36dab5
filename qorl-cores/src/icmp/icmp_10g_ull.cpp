// ICMP on a ULL stack: the ICMP sub-core (504) below the stack core.
#include <cerrno>
#include <cstdlib>

#include "cores/qricmp_10g_ull/qricmp_10g_ull.h"
#include "icmp/icmp_object.h"

namespace {

constexpr uint16_t icmp_sub_core = 504;

qricmp_10g_ull* driver_of(const qorl_icmp* icmp) {
    return static_cast<qricmp_10g_ull*>(icmp->driver);
}

void destroy(qorl_icmp* icmp) {
    qricmp_10g_ull_destroy(driver_of(icmp));
    std::free(icmp);
}

bool enabled(const qorl_icmp* icmp) {
    return qricmp_10g_ull_is_icmp_server_enabled(driver_of(icmp));
}
int enable(const qorl_icmp* icmp) {
    return qricmp_10g_ull_enable_icmp_server(driver_of(icmp));
}
int disable(const qorl_icmp* icmp) {
    return qricmp_10g_ull_disable_icmp_server(driver_of(icmp));
}

}  // namespace

qorl_icmp* qorl_icmp_create_from_10g_ull_stack(qorl_hw_core* stack) {
    qorl_hw_core* sub_core = nullptr;
    if (stack == nullptr || qorl_hw_core_enumerate(stack, icmp_sub_core, &sub_core, 1) != 1) {
        errno = EINVAL;
        return nullptr;
    }
    auto* icmp = static_cast<qorl_icmp*>(std::calloc(1, sizeof(qorl_icmp)));
    if (icmp == nullptr) {
        return nullptr;
    }
    qricmp_10g_ull* driver = qricmp_10g_ull_create(sub_core);
    if (driver == nullptr) {
        const int error = errno;
        std::free(icmp);
        errno = error;
        return nullptr;
    }
    icmp->driver = driver;
    icmp->destroy = destroy;
    icmp->enabled = enabled;
    icmp->enable = enable;
    icmp->disable = disable;
    return icmp;
}
