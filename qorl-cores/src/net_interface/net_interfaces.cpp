/*
 * Gives callers one set of network interface calls over several stack backends, and turns
 * configurations to and from text. Creation picks a backend by the stack's hardware id; after that
 * the handle is a table of function slots. A per-interface call checks that the slots it needs are
 * there, takes the lock, selects the id, runs the slot and unlocks. The operation slots take no id
 * and act on the interface selected last, so selection and operation have to stay under one lock.
 * MAC and IPv4 addresses cross the slots as integers and are converted here.
 */
#include "qorl/cores_c/net_interfaces.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frame.h"
#include "hardware_ids.h"
#include "net_interface/net_interfaces_object.h"

using qorl::cores::fail;
using qorl::cores::given;
using qorl::cores::has_slots;
using qorl::cores::locked;

namespace {

constexpr const char* unlock_message = "Failed to unlock NET_INTERFACE core: %s";

// The index is the PCP value itself, which both parsing and printing rely on: "voice" is 5.
// Reordering the list would change the value behind each name.
constexpr const char* pcp_names[] = {
    "best_effort", "background", "excellent_effort",     "critical_application",
    "video",       "voice",      "internetwork_control", "network_control",
};
constexpr uint32_t pcp_count = sizeof(pcp_names) / sizeof(pcp_names[0]);

// Getters take a const handle; the hardware state they walk is not the
// handle's.
qorl_net_interfaces* writable(const qorl_net_interfaces* interfaces) {
    return const_cast<qorl_net_interfaces*>(interfaces);
}

// Lock, select the interface, run steps, unlock. The backends' unlock aborts by
// itself when the hardware refuses.
template <typename Steps>
int on_interface(qorl_net_interfaces* interfaces, uint16_t id, Steps&& steps) {
    // Another user who selected a different id between the two calls would send the steps to the
    // wrong interface, so both run inside one hold of the lock. When the selection fails, the
    // steps are skipped.
    return locked(interfaces, unlock_message, [&] {
        if (interfaces->select(interfaces, id) != 0) {
            return -1;
        }
        return steps();
    });
}

// The slots test of a per-interface operation: lock, unlock, select and its own.
template <typename Slot>
int has_interface_slots(const qorl_net_interfaces* interfaces, Slot slot) {
    // Tested before the lock is taken, so an operation the backend lacks leaves the lock and the
    // selection untouched.
    return has_slots(interfaces, &qorl_net_interfaces::lock, &qorl_net_interfaces::unlock,
                     &qorl_net_interfaces::select, slot);
}

// steps(self) on the selected interface, once argument is given and the
// interface slots and slot are there.
template <typename Argument, typename Slot, typename Steps>
int with_argument(const qorl_net_interfaces* interfaces, uint16_t id, const Argument* argument,
                  Slot slot, Steps&& steps) {
    // A null argument is refused here, which is why the steps passed in can use it without a test
    // of their own.
    if (given(interfaces, argument) != 0 || has_interface_slots(interfaces, slot) != 0) {
        return -1;
    }
    qorl_net_interfaces* self = writable(interfaces);
    return on_interface(self, id, [&] { return steps(self); });
}

// The result of a read once hand_out() has given the caller what it read,
// with the read's errno.
template <typename HandOut>
int handed_out(int result, HandOut&& hand_out) {
    // The hand-out runs whatever the result: after a failed read that stored nothing, the caller
    // gets the conversion of a local that started at zero. Saving errno keeps the converters from
    // hiding the read's error.
    const int saved = errno;
    hand_out();
    errno = saved;
    return result;
}

}  // namespace

namespace hardware_ids = qorl::cores::hardware_ids;

extern "C" {

qorl_net_interfaces* qorl_net_interfaces_create(qorl_hw_core* stack) {
    // TCP and UDP ULL stacks share one backend, while each STD stack has its own. A new kind of
    // stack needs a row here.
    static constexpr qorl::cores::backend_row<qorl_net_interfaces> backends[] = {
        {hardware_ids::tcp_ull, qorl_net_interfaces_create_from_10g_ull_stack},
        {hardware_ids::udp_ull, qorl_net_interfaces_create_from_10g_ull_stack},
        {hardware_ids::tcp_std, qorl_net_interfaces_create_from_tcp_multi_stack},
        {hardware_ids::udp_std, qorl_net_interfaces_create_from_udp_multi_stack},
    };
    return qorl::cores::create_backend(stack, backends);
}

void qorl_net_interfaces_destroy(qorl_net_interfaces* interfaces) {
    qorl::cores::destroy(interfaces);
}

int qorl_net_interfaces_get_mtu(const qorl_net_interfaces* interfaces, uint16_t* mtu) {
    // The MTU is not tied to an interface: no id is passed and nothing is selected here.
    return qorl::cores::single_step_given(interfaces, &qorl_net_interfaces::get_mtu, mtu);
}

uint16_t qorl_net_interfaces_count(const qorl_net_interfaces* interfaces) {
    return qorl::cores::query(interfaces, &qorl_net_interfaces::count, uint16_t{0});
}

bool qorl_net_interfaces_configured(const qorl_net_interfaces* interfaces, uint16_t id) {
    // False has two meanings in this call: not configured, or no answer. When the slots are
    // missing or the read fails, errno is left as the failure set it.
    if (has_interface_slots(interfaces, &qorl_net_interfaces::configured) != 0) {
        return false;
    }
    qorl_net_interfaces* self = writable(interfaces);
    // Taken after the slot test and put back only on success, since locking and selecting may
    // change errno even when they work.
    const int entry_errno = errno;
    bool answer = false;
    // The answer comes back through a separate variable because the slot's own result says only
    // whether the read worked.
    if (on_interface(self, id, [&] { return self->configured(self, &answer); }) != 0) {
        return false;
    }
    // errno as on entry: a caller that cleared it tells a failure from false.
    errno = entry_errno;
    return answer;
}

int qorl_net_interfaces_configure(qorl_net_interfaces* interfaces, uint16_t id) {
    if (has_interface_slots(interfaces, &qorl_net_interfaces::configure) != 0) {
        return -1;
    }
    return on_interface(interfaces, id, [&] { return interfaces->configure(interfaces); });
}

int qorl_net_interfaces_unconfigure(qorl_net_interfaces* interfaces, uint16_t id) {
    if (has_interface_slots(interfaces, &qorl_net_interfaces::unconfigure) != 0) {
        return -1;
    }
    return on_interface(interfaces, id, [&] { return interfaces->unconfigure(interfaces); });
}

int qorl_net_interfaces_set_mac(qorl_net_interfaces* interfaces, uint16_t id,
                                const qorl_mac_address* mac) {
    return with_argument(interfaces, id, mac, &qorl_net_interfaces::set_mac,
                         [&](qorl_net_interfaces* self) {
                             // Converted inside the steps, after the null test on mac has passed.
                             return self->set_mac(self, qorl_mac_address_to_int(mac));
                         });
}

int qorl_net_interfaces_get_mac(const qorl_net_interfaces* interfaces, uint16_t id,
                                qorl_mac_address* mac) {
    return with_argument(interfaces, id, mac, &qorl_net_interfaces::get_mac,
                         [&](qorl_net_interfaces* self) {
                             uint64_t value = 0;
                             return handed_out(self->get_mac(self, &value),
                                               [&] { qorl_mac_address_from_int(value, mac); });
                         });
}

int qorl_net_interfaces_set_ip_config(qorl_net_interfaces* interfaces, uint16_t id,
                                      const qorl_net_interfaces_ip_config* config) {
    return with_argument(interfaces, id, config, &qorl_net_interfaces::set_address_config,
                         [&](qorl_net_interfaces* self) {
                             // Address and netmask go down in one slot call, so both are set
                             // during the same selection.
                             return self->set_address_config(
                                 self, qorl_ipv4_address_to_int(&config->address),
                                 qorl_ipv4_address_to_int(&config->netmask));
                         });
}

int qorl_net_interfaces_get_ip_config(const qorl_net_interfaces* interfaces, uint16_t id,
                                      qorl_net_interfaces_ip_config* config) {
    return with_argument(interfaces, id, config, &qorl_net_interfaces::get_address_config,
                         [&](qorl_net_interfaces* self) {
                             uint32_t address = 0;
                             uint32_t netmask = 0;
                             return handed_out(
                                 self->get_address_config(self, &address, &netmask), [&] {
                                     qorl_ipv4_address_from_int(address, &config->address);
                                     qorl_ipv4_address_from_int(netmask, &config->netmask);
                                 });
                         });
}

int qorl_net_interfaces_set_gateway(qorl_net_interfaces* interfaces, uint16_t id,
                                    const qorl_ipv4_address* gateway) {
    return with_argument(interfaces, id, gateway, &qorl_net_interfaces::set_gateway,
                         [&](qorl_net_interfaces* self) {
                             return self->set_gateway(self, qorl_ipv4_address_to_int(gateway));
                         });
}

int qorl_net_interfaces_get_gateway(const qorl_net_interfaces* interfaces, uint16_t id,
                                    qorl_ipv4_address* gateway) {
    return with_argument(interfaces, id, gateway, &qorl_net_interfaces::get_gateway,
                         [&](qorl_net_interfaces* self) {
                             uint32_t value = 0;
                             return handed_out(self->get_gateway(self, &value),
                                               [&] { qorl_ipv4_address_from_int(value, gateway); });
                         });
}

int qorl_net_interfaces_set_vlan_config(qorl_net_interfaces* interfaces, uint16_t id,
                                        const qorl_net_interfaces_vlan_config* config) {
    return with_argument(
        interfaces, id, config, &qorl_net_interfaces::set_vlan_config,
        [&](qorl_net_interfaces* self) { return self->set_vlan_config(self, config); });
}

int qorl_net_interfaces_get_vlan_config(const qorl_net_interfaces* interfaces, uint16_t id,
                                        qorl_net_interfaces_vlan_config* config) {
    // The backend fills the caller's structure directly, so handed_out is not needed; what a
    // failed read leaves in it is up to the backend.
    return with_argument(
        interfaces, id, config, &qorl_net_interfaces::get_vlan_config,
        [&](qorl_net_interfaces* self) { return self->get_vlan_config(self, config); });
}

int qorl_net_interface_get_statistics_(const qorl_net_interfaces* interfaces,
                                       qorl_net_interface_statistics* statistics) {
    // Only lock and unlock are required: these counters are read without selecting an interface,
    // and a missing counter slot is no error.
    if (given(interfaces, statistics) != 0 ||
        has_slots(interfaces, &qorl_net_interfaces::lock, &qorl_net_interfaces::unlock) != 0) {
        return -1;
    }
    qorl_net_interfaces* self = writable(interfaces);
    using counter = int (*)(qorl_net_interfaces*, uint32_t*);
    // Pairs each optional slot with the field it fills, so that one loop can skip the absent ones.
    const struct {
        counter read;
        uint32_t* into;
    } counters[] = {
        {self->get_etherrx_packet_count, &statistics->etherrx_packet_count},
        {self->get_etherrx_crc_error_count, &statistics->etherrx_crc_error_count},
        {self->get_ethertx_packet_count, &statistics->ethertx_packet_count},
        {self->get_ethertx_error_count, &statistics->ethertx_error_count},
        {self->get_ipv4_rx_checksum_error_count, &statistics->ipv4_rx_checksum_error_count},
    };
    // The counters are read under one hold of the lock. If one read fails, the fields before it
    // have already been overwritten and those after it keep the caller's values.
    return locked(self, unlock_message, [&] {
        for (const auto& entry : counters) {
            // A counter the stack lacks keeps the caller's value.
            if (entry.read != nullptr && entry.read(self, entry.into) != 0) {
                return -1;
            }
        }
        return 0;
    });
}

int qorl_net_interfaces_print_ip_config(const qorl_net_interfaces_ip_config* config, char* buffer,
                                        size_t size) {
    if (config == nullptr || (buffer == nullptr && size != 0)) {
        return fail(EINVAL);
    }
    char address[16];
    char netmask[16];
    if (qorl_print_ipv4_address(&config->address, address, sizeof(address)) < 0 ||
        qorl_print_ipv4_address(&config->netmask, netmask, sizeof(netmask)) < 0) {
        return -1;
    }
    return std::snprintf(buffer, size, "ip %s netmask %s", address, netmask);
}

int qorl_net_interfaces_parse_vlan_pcp(const char* text, uint32_t* pcp) {
    if (text == nullptr || pcp == nullptr) {
        return fail(EINVAL);
    }
    for (uint32_t value = 0; value < pcp_count; ++value) {
        // The match is exact, so "voice" gives 5 while "Voice" and "5" are refused. The caller's
        // value is written only on a match.
        if (std::strcmp(text, pcp_names[value]) == 0) {
            *pcp = value;
            return 0;
        }
    }
    return fail(EINVAL);
}

const char* qorl_net_interfaces_get_vlan_pcp_string(uint32_t pcp) {
    if (pcp >= pcp_count) {
        errno = EINVAL;
        return nullptr;
    }
    // Points into the static table, so the caller must not free it.
    return pcp_names[pcp];
}

int qorl_net_interfaces_print_vlan_config(const qorl_net_interfaces_vlan_config* config,
                                          char* buffer, size_t size) {
    if (config == nullptr || (buffer == nullptr && size != 0)) {
        return fail(EINVAL);
    }
    const char* dei = config->dei ? "true" : "false";
    // Guards the index into the names. An id of 100 with pcp 5 and dei clear prints "id 100 pcp
    // voice dei false"; a pcp outside the table is printed as its number.
    if (config->pcp < pcp_count) {
        return std::snprintf(buffer, size, "id %u pcp %s dei %s", unsigned{config->id},
                             pcp_names[config->pcp], dei);
    }
    // No name for it: the number still tells the reader what the core holds.
    return std::snprintf(buffer, size, "id %u pcp %u dei %s", unsigned{config->id},
                         static_cast<unsigned>(config->pcp), dei);
}

}  // extern "C"
