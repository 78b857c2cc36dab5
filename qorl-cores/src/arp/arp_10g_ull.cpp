// ARP on a ULL stack: the ARP sub-core (505) below the stack core.
#include <cerrno>
#include <cstdlib>

#include "arp/arp_object.h"
#include "cores/qrarp_10g_ull/qrarp_10g_ull.h"

namespace {

constexpr uint16_t arp_sub_core = 505;

const qrarp_10g_ull* driver_of(const qorl_arp* arp) {
    return static_cast<const qrarp_10g_ull*>(arp->driver);
}

void destroy(qorl_arp* arp) {
    qrarp_10g_ull_destroy(static_cast<qrarp_10g_ull*>(arp->driver));
    std::free(arp);
}

int lock(const qorl_arp* arp) {
    return qrarp_10g_ull_lock(driver_of(arp));
}
int unlock(const qorl_arp* arp) {
    return qrarp_10g_ull_unlock(driver_of(arp));
}

bool always(const qorl_arp*) {
    return true;
}

bool server_available(const qorl_arp* arp) {
    return qrarp_10g_ull_is_arp_server_available(driver_of(arp));
}

bool client_available(const qorl_arp* arp) {
    return qrarp_10g_ull_is_arp_client_available(driver_of(arp));
}

bool server_enabled(const qorl_arp* arp) {
    return qrarp_10g_ull_is_arp_server_enabled(driver_of(arp));
}

int enable_server(const qorl_arp* arp) {
    return qrarp_10g_ull_enable_arp_server(driver_of(arp));
}

int disable_server(const qorl_arp* arp) {
    return qrarp_10g_ull_disable_arp_server(driver_of(arp));
}

int get_client_timeout(const qorl_arp* arp, uint16_t* value) {
    return qrarp_10g_ull_get_arp_client_timeout(driver_of(arp), value);
}

int set_client_timeout(const qorl_arp* arp, uint16_t value) {
    return qrarp_10g_ull_set_arp_client_timeout(driver_of(arp), value);
}

int get_dynamic_lifetime(const qorl_arp* arp, uint16_t* value) {
    return qrarp_10g_ull_get_dynamic_lifetime(driver_of(arp), value);
}

int set_dynamic_lifetime(const qorl_arp* arp, uint16_t value) {
    return qrarp_10g_ull_set_dynamic_lifetime(driver_of(arp), value);
}

uint16_t max_entries(const qorl_arp* arp) {
    return qrarp_10g_ull_get_max_arp_entry_count(driver_of(arp));
}

int read_entry(const qorl_arp* arp, uint16_t index, uint32_t* ip, uint64_t* mac) {
    return qrarp_10g_ull_read_arp_entry(driver_of(arp), index, ip, mac);
}

int add_entry(const qorl_arp* arp, uint32_t ip, uint64_t mac) {
    return qrarp_10g_ull_add_arp_entry(driver_of(arp), ip, mac);
}

int delete_entry(const qorl_arp* arp, uint32_t ip, uint64_t mac) {
    return qrarp_10g_ull_delete_arp_entry(driver_of(arp), ip, mac);
}

int flush_dynamic_entries(const qorl_arp* arp) {
    return qrarp_10g_ull_flush_dynamic_arp_entries(driver_of(arp));
}

}  // namespace

qorl_arp* qorl_arp_create_from_10g_ull_stack(qorl_hw_core* stack) {
    qorl_hw_core* sub_core = nullptr;
    if (stack == nullptr || qorl_hw_core_enumerate(stack, arp_sub_core, &sub_core, 1) != 1) {
        errno = EINVAL;
        return nullptr;
    }
    auto* arp = static_cast<qorl_arp*>(std::calloc(1, sizeof(qorl_arp)));
    if (arp == nullptr) {
        return nullptr;
    }
    qrarp_10g_ull* driver = qrarp_10g_ull_create(sub_core);
    if (driver == nullptr) {
        int error = errno;
        std::free(arp);
        errno = error;
        return nullptr;
    }
    arp->driver = driver;
    arp->destroy = destroy;
    arp->lock = lock;
    arp->unlock = unlock;

    // Minor-0 cores have every part; later ones say which they have.
    bool has_server = true;
    bool has_client = true;
    if (driver->minor >= 1) {
        arp->server_available = server_available;
        arp->client_available = client_available;
        has_server = qrarp_10g_ull_is_arp_server_available(driver);
        has_client = qrarp_10g_ull_is_arp_client_available(driver);
    } else {
        arp->server_available = always;
        arp->client_available = always;
    }
    if (has_server) {
        arp->server_enabled = server_enabled;
        arp->enable_server = enable_server;
        arp->disable_server = disable_server;
    }
    if (has_client) {
        arp->get_client_timeout = get_client_timeout;
        arp->set_client_timeout = set_client_timeout;
        arp->get_dynamic_lifetime = get_dynamic_lifetime;
        arp->set_dynamic_lifetime = set_dynamic_lifetime;
        arp->max_entries = max_entries;
        arp->read_entry = read_entry;
        arp->add_entry = add_entry;
        arp->delete_entry = delete_entry;
        arp->flush_dynamic_entries = flush_dynamic_entries;
    }
    return arp;
}
