// ICMP on a UDP STD stack: a disable flag of the stack core, turned around
// by the driver's accessors.
#include <cerrno>
#include <cstdlib>

#include "cores/udp_multi_stack/udp_multi_stack.h"
#include "icmp/icmp_object.h"

namespace {

udp_multi_stack* driver_of(const qorl_icmp* icmp) {
    return static_cast<udp_multi_stack*>(icmp->driver);
}

void destroy(qorl_icmp* icmp) {
    udp_multi_stack_destroy(driver_of(icmp));
    std::free(icmp);
}

bool enabled(const qorl_icmp* icmp) {
    return udp_multi_stack_is_icmp_server_enabled(driver_of(icmp));
}
int enable(const qorl_icmp* icmp) {
    return udp_multi_stack_enable_icmp_server(driver_of(icmp));
}
int disable(const qorl_icmp* icmp) {
    return udp_multi_stack_disable_icmp_server(driver_of(icmp));
}

}  // namespace

qorl_icmp* qorl_icmp_create_from_udp_multi_stack(qorl_hw_core* stack) {
    auto* icmp = static_cast<qorl_icmp*>(std::calloc(1, sizeof(qorl_icmp)));
    if (icmp == nullptr) {
        return nullptr;
    }
    udp_multi_stack* driver = udp_multi_stack_create(stack);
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
