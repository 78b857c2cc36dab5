// ARP on a ULL stack: the ARP sub-core (505) below the stack core.
#include "arp/arp_object.h"
#include "cores/qrarp_10g_ull/qrarp_10g_ull.h"
#include "driver_slots.h"
#include "utils/utils.h"

using qorl::cores::call_driver;

namespace {

constexpr uint16_t arp_sub_core = 505;

}  // namespace

qorl_arp* qorl_arp_create_from_10g_ull_stack(qorl_hw_core* stack) {
    qorl_hw_core* sub_core = only_sub_core(stack, arp_sub_core);
    if (sub_core == nullptr) {
        return nullptr;
    }
    auto* arp =
        qorl::cores::create_with_driver<qorl_arp, qrarp_10g_ull_create, qrarp_10g_ull_destroy>(
            sub_core);
    if (arp == nullptr) {
        return nullptr;
    }
    const auto* driver = static_cast<const qrarp_10g_ull*>(arp->driver);
    arp->lock = call_driver<qrarp_10g_ull_lock>;
    arp->unlock = call_driver<qrarp_10g_ull_unlock>;

    // Minor-0 cores have every part; later ones say which they have.
    bool has_server = true;
    bool has_client = true;
    if (driver->minor >= 1) {
        arp->server_available = call_driver<qrarp_10g_ull_is_arp_server_available>;
        arp->client_available = call_driver<qrarp_10g_ull_is_arp_client_available>;
        has_server = qrarp_10g_ull_is_arp_server_available(driver);
        has_client = qrarp_10g_ull_is_arp_client_available(driver);
    } else {
        arp->server_available = arp_part_always_available;
        arp->client_available = arp_part_always_available;
    }
    if (has_server) {
        arp->server_enabled = call_driver<qrarp_10g_ull_is_arp_server_enabled>;
        arp->enable_server = call_driver<qrarp_10g_ull_enable_arp_server>;
        arp->disable_server = call_driver<qrarp_10g_ull_disable_arp_server>;
    }
    if (has_client) {
        arp->get_client_timeout = call_driver<qrarp_10g_ull_get_arp_client_timeout>;
        arp->set_client_timeout = call_driver<qrarp_10g_ull_set_arp_client_timeout>;
        arp->get_dynamic_lifetime = call_driver<qrarp_10g_ull_get_dynamic_lifetime>;
        arp->set_dynamic_lifetime = call_driver<qrarp_10g_ull_set_dynamic_lifetime>;
        arp->max_entries = call_driver<qrarp_10g_ull_get_max_arp_entry_count>;
        arp->read_entry = call_driver<qrarp_10g_ull_read_arp_entry>;
        arp->add_entry = call_driver<qrarp_10g_ull_add_arp_entry>;
        arp->delete_entry = call_driver<qrarp_10g_ull_delete_arp_entry>;
        arp->flush_dynamic_entries = call_driver<qrarp_10g_ull_flush_dynamic_arp_entries>;
    }
    return arp;
}
