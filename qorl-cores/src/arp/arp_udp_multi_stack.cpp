// ARP on a UDP STD stack (60): server and client switches, no table.
#include <cerrno>
#include <cstdlib>

#include "arp/arp_object.h"
#include "cores/udp_multi_stack/udp_multi_stack.h"

namespace {

udp_multi_stack* driver_of(const qorl_arp* arp) {
    return static_cast<udp_multi_stack*>(arp->driver);
}

void destroy(qorl_arp* arp) {
    udp_multi_stack_destroy(driver_of(arp));
    std::free(arp);
}

int lock(const qorl_arp* arp) {
    return udp_multi_stack_lock(driver_of(arp));
}
int unlock(const qorl_arp* arp) {
    return udp_multi_stack_unlock(driver_of(arp));
}
bool always(const qorl_arp*) {
    return true;
}

bool server_enabled(const qorl_arp* arp) {
    return udp_multi_stack_is_arp_server_enabled(driver_of(arp));
}

int enable_server(const qorl_arp* arp) {
    return udp_multi_stack_enable_arp_server(driver_of(arp));
}

int disable_server(const qorl_arp* arp) {
    return udp_multi_stack_disable_arp_server(driver_of(arp));
}

int get_client_timeout(const qorl_arp* arp, uint16_t* value) {
    return udp_multi_stack_get_arp_client_timeout(driver_of(arp), value);
}

int set_client_timeout(const qorl_arp* arp, uint16_t value) {
    return udp_multi_stack_set_arp_client_timeout(driver_of(arp), value);
}

}  // namespace

qorl_arp* qorl_arp_create_from_udp_multi_stack(qorl_hw_core* stack) {
    auto* arp = static_cast<qorl_arp*>(std::calloc(1, sizeof(qorl_arp)));
    if (arp == nullptr) {
        return nullptr;
    }
    udp_multi_stack* driver = udp_multi_stack_create(stack);
    if (driver == nullptr) {
        const int error = errno;
        std::free(arp);
        errno = error;
        return nullptr;
    }
    arp->driver = driver;
    arp->destroy = destroy;
    arp->lock = lock;
    arp->unlock = unlock;
    arp->server_available = always;
    arp->client_available = always;
    arp->server_enabled = server_enabled;
    arp->enable_server = enable_server;
    arp->disable_server = disable_server;
    arp->get_client_timeout = get_client_timeout;
    arp->set_client_timeout = set_client_timeout;
    return arp;
}
