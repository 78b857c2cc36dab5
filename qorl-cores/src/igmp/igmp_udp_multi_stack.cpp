// IGMP on a UDP STD stack: a disable flag of the stack core, turned around by
// the driver's accessors.
#include <cerrno>
#include <cstdlib>

#include "cores/udp_multi_stack/udp_multi_stack.h"
#include "igmp/igmp_object.h"

namespace {

udp_multi_stack* driver_of(const qorl_igmp* igmp) {
    return static_cast<udp_multi_stack*>(igmp->data);
}

void destroy(qorl_igmp* igmp) {
    udp_multi_stack_destroy(driver_of(igmp));
    std::free(igmp);
}

bool enabled(const qorl_igmp* igmp) {
    return udp_multi_stack_is_igmp_enabled(driver_of(igmp));
}
int enable(const qorl_igmp* igmp) {
    return udp_multi_stack_enable_igmp(driver_of(igmp));
}
int disable(const qorl_igmp* igmp) {
    return udp_multi_stack_disable_igmp(driver_of(igmp));
}

}  // namespace

qorl_igmp* qorl_igmp_create_from_udp_multi_stack(qorl_hw_core* stack) {
    auto* igmp = static_cast<qorl_igmp*>(std::calloc(1, sizeof(qorl_igmp)));
    if (igmp == nullptr) {
        return nullptr;
    }
    udp_multi_stack* driver = udp_multi_stack_create(stack);
    if (driver == nullptr) {
        const int error = errno;
        std::free(igmp);
        errno = error;
        return nullptr;
    }
    igmp->data = driver;
    igmp->destroy = destroy;
    igmp->enabled = enabled;
    igmp->enable = enable;
    igmp->disable = disable;
    return igmp;
}
