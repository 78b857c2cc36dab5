// ARP on a ULL stack: the ARP sub-core (505) below the stack core.
#include "arp/arp_object.h"
#include "cores/qrarp_10g_ull/qrarp_10g_ull.h"
#include "driver_slots.h"
#include "hardware_ids.h"
#include "utils/utils.h"

using qorl::cores::call_driver;

namespace {

// Minor 0: every part, none of them announced.
constexpr qorl_arp ull_slots{
    .destroy = qorl::cores::destroy_with_driver<qrarp_10g_ull_destroy, qorl_arp>,
    .lock = call_driver<qrarp_10g_ull_lock>,
    .unlock = call_driver<qrarp_10g_ull_unlock>,
    .server_available = arp_part_always_available,
    .client_available = arp_part_always_available,
    .server_enabled = call_driver<qrarp_10g_ull_is_arp_server_enabled>,
    .enable_server = call_driver<qrarp_10g_ull_enable_arp_server>,
    .disable_server = call_driver<qrarp_10g_ull_disable_arp_server>,
    .get_client_timeout = call_driver<qrarp_10g_ull_get_arp_client_timeout>,
    .set_client_timeout = call_driver<qrarp_10g_ull_set_arp_client_timeout>,
    .get_dynamic_lifetime = call_driver<qrarp_10g_ull_get_dynamic_lifetime>,
    .set_dynamic_lifetime = call_driver<qrarp_10g_ull_set_dynamic_lifetime>,
    .max_entries = call_driver<qrarp_10g_ull_read_max_arp_entry_count>,
    .read_entry = call_driver<qrarp_10g_ull_read_arp_position>,
    .add_entry = call_driver<qrarp_10g_ull_add_arp_entry>,
    .delete_entry = call_driver<qrarp_10g_ull_delete_arp_entry>,
    .flush_dynamic_entries = call_driver<qrarp_10g_ull_flush_dynamic_arp_entries>,
    .driver = nullptr,  // set at creation
};

// Minor 1 and later: the core says which parts it has; a part it lacks
// leaves its slots empty.
constexpr qorl_arp ull_minor_1_slots(bool has_server, bool has_client) {
    qorl_arp slots = ull_slots;
    slots.server_available = call_driver<qrarp_10g_ull_is_arp_server_available>;
    slots.client_available = call_driver<qrarp_10g_ull_is_arp_client_available>;
    if (!has_server) {
        slots.server_enabled = nullptr;
        slots.enable_server = nullptr;
        slots.disable_server = nullptr;
    }
    if (!has_client) {
        slots.get_client_timeout = nullptr;
        slots.set_client_timeout = nullptr;
        slots.get_dynamic_lifetime = nullptr;
        slots.set_dynamic_lifetime = nullptr;
        slots.max_entries = nullptr;
        slots.read_entry = nullptr;
        slots.add_entry = nullptr;
        slots.delete_entry = nullptr;
        slots.flush_dynamic_entries = nullptr;
    }
    return slots;
}

}  // namespace

qorl_arp* qorl_arp_create_from_10g_ull_stack(qorl_hw_core* stack) {
    qorl_hw_core* sub_core = only_sub_core(stack, qorl::cores::hardware_ids::ull_arp);
    if (sub_core == nullptr) {
        return nullptr;
    }
    // A failed read of the parts fails the creation: empty slots would later
    // say ENOSYS for a part the core has.
    int read_error = 0;
    qorl_arp* arp = qorl::cores::create_with_slots<qrarp_10g_ull_create>(
        sub_core, [&read_error](const qrarp_10g_ull* driver) {
            bool server = false;
            bool client = false;
            if (driver->minor < 1) {
                return ull_slots;
            }
            if (qrarp_10g_ull_read_availability(driver, &server, &client) != 0) {
                read_error = errno;
                return ull_slots;
            }
            return ull_minor_1_slots(server, client);
        });
    if (arp != nullptr && read_error != 0) {
        arp->destroy(arp);
        errno = read_error;
        return nullptr;
    }
    return arp;
}
