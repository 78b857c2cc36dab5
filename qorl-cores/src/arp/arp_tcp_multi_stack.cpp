// ARP on a TCP STD stack: the table and switches live in the stack core (59).
#include <cerrno>
#include <cstdlib>

#include "arp/arp_object.h"
#include "cores/tcp_multi_stack/tcp_multi_stack.h"

namespace {

tcp_multi_stack* driver_of(const qorl_arp* arp) {
    return static_cast<tcp_multi_stack*>(arp->driver);
}

void destroy(qorl_arp* arp) {
    tcp_multi_stack_destroy(driver_of(arp));
    std::free(arp);
}

int lock(const qorl_arp* arp) {
    return tcp_multi_stack_lock(driver_of(arp));
}
int unlock(const qorl_arp* arp) {
    return tcp_multi_stack_unlock(driver_of(arp));
}
bool always(const qorl_arp*) {
    return true;
}

bool server_enabled(const qorl_arp* arp) {
    return tcp_multi_stack_is_arp_server_enabled(driver_of(arp));
}

int enable_server(const qorl_arp* arp) {
    return tcp_multi_stack_enable_arp_server(driver_of(arp));
}

int disable_server(const qorl_arp* arp) {
    return tcp_multi_stack_disable_arp_server(driver_of(arp));
}

int get_client_timeout(const qorl_arp* arp, uint16_t* value) {
    return tcp_multi_stack_get_arp_client_timeout(driver_of(arp), value);
}

int set_client_timeout(const qorl_arp* arp, uint16_t value) {
    return tcp_multi_stack_set_arp_client_timeout(driver_of(arp), value);
}

int get_dynamic_lifetime(const qorl_arp* arp, uint16_t* value) {
    return tcp_multi_stack_get_dynamic_lifetime(driver_of(arp), value);
}

int set_dynamic_lifetime(const qorl_arp* arp, uint16_t value) {
    return tcp_multi_stack_set_dynamic_lifetime(driver_of(arp), value);
}

uint16_t max_entries(const qorl_arp* arp) {
    return tcp_multi_stack_get_max_arp_entry_count(driver_of(arp));
}

int read_entry(const qorl_arp* arp, uint16_t index, uint32_t* ip, uint64_t* mac) {
    return tcp_multi_stack_read_arp_entry(driver_of(arp), index, ip, mac);
}

int add_entry(const qorl_arp* arp, uint32_t ip, uint64_t mac) {
    return tcp_multi_stack_add_arp_entry(driver_of(arp), ip, mac);
}

int delete_entry(const qorl_arp* arp, uint32_t ip, uint64_t mac) {
    return tcp_multi_stack_delete_arp_entry(driver_of(arp), ip, mac);
}

int flush_dynamic_entries(const qorl_arp* arp) {
    return tcp_multi_stack_flush_dynamic_arp_entries(driver_of(arp));
}

}  // namespace

qorl_arp* qorl_arp_create_from_tcp_multi_stack(qorl_hw_core* stack) {
    auto* arp = static_cast<qorl_arp*>(std::calloc(1, sizeof(qorl_arp)));
    if (arp == nullptr) {
        return nullptr;
    }
    tcp_multi_stack* driver = tcp_multi_stack_create(stack);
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
    arp->get_dynamic_lifetime = get_dynamic_lifetime;
    arp->set_dynamic_lifetime = set_dynamic_lifetime;
    arp->max_entries = max_entries;
    arp->read_entry = read_entry;
    arp->add_entry = add_entry;
    arp->delete_entry = delete_entry;
    arp->flush_dynamic_entries = flush_dynamic_entries;
    return arp;
}
