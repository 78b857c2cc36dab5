// Public ARP functions: argument checks, the call forms and the table
// operations built on the backends' slots.
#include "qorl/cores_c/arp.h"

#include <cerrno>
#include <cstdlib>

#include "arp/arp_object.h"
#include "frame.h"
#include "qorl/cores_c/hardware_id.h"

using qorl::cores::fail;

namespace {

constexpr const char* unlock_message = "Failed to unlock ARP core: %s";

template <typename Steps>
int with_lock(const qorl_arp* arp, Steps&& steps) {
    return qorl::cores::locked(
        unlock_message, [arp] { return arp->lock(arp); }, [arp] { return arp->unlock(arp); },
        steps);
}

// Entries holding ip, in index order: the first capacity MACs go to macs,
// count gets them all. Empty positions (the core refuses their read with
// EBUSY) are skipped; any other failed read ends the scan, since going on
// would take an unread entry for an absent one.
int scan(const qorl_arp* arp, uint32_t ip, uint64_t* macs, size_t capacity, size_t& count) {
    count = 0;
    const uint16_t entries = arp->max_entries(arp);
    for (uint32_t index = 0; index < entries; ++index) {
        uint32_t entry_ip = 0;
        uint64_t entry_mac = 0;
        if (arp->read_entry(arp, static_cast<uint16_t>(index), &entry_ip, &entry_mac) != 0) {
            if (errno == EBUSY) {
                continue;
            }
            return -1;
        }
        if (entry_ip == ip) {
            if (count < capacity) {
                macs[count] = entry_mac;
            }
            ++count;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

qorl_arp* qorl_arp_create(qorl_hw_core* stack) {
    if (stack == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const uint16_t kind = qorl_hw_core_get_descriptor(stack)->hardware_id;
    if (kind == QORL_HARDWARE_ID_TCP_ULL || kind == QORL_HARDWARE_ID_UDP_ULL) {
        return qorl_arp_create_from_10g_ull_stack(stack);
    }
    if (kind == QORL_HARDWARE_ID_TCP_STD) {
        return qorl_arp_create_from_tcp_multi_stack(stack);
    }
    if (kind == QORL_HARDWARE_ID_UDP_STD) {
        return qorl_arp_create_from_udp_multi_stack(stack);
    }
    errno = EINVAL;
    return nullptr;
}

void qorl_arp_destroy(qorl_arp* arp) {
    if (arp != nullptr) {
        arp->destroy(arp);
    }
}

bool qorl_arp_server_available(const qorl_arp* arp) {
    return arp != nullptr && arp->server_available != nullptr && arp->server_available(arp);
}

bool qorl_arp_client_available(const qorl_arp* arp) {
    return arp != nullptr && arp->client_available != nullptr && arp->client_available(arp);
}

bool qorl_arp_server_enabled(const qorl_arp* arp) {
    return arp != nullptr && arp->server_enabled != nullptr && arp->server_enabled(arp);
}

int qorl_arp_server_enable(qorl_arp* arp) {
    if (arp == nullptr) {
        return fail(EINVAL);
    }
    if (arp->enable_server == nullptr) {
        return fail(ENOSYS);
    }
    return arp->enable_server(arp);
}

int qorl_arp_server_disable(qorl_arp* arp) {
    if (arp == nullptr) {
        return fail(EINVAL);
    }
    if (arp->disable_server == nullptr) {
        return fail(ENOSYS);
    }
    return arp->disable_server(arp);
}

int qorl_arp_get_client_timeout(const qorl_arp* arp, uint16_t* timeout_ms) {
    if (arp == nullptr) {
        return fail(EINVAL);
    }
    if (arp->get_client_timeout == nullptr) {
        return fail(ENOSYS);
    }
    if (timeout_ms == nullptr) {
        return fail(EINVAL);
    }
    return arp->get_client_timeout(arp, timeout_ms);
}

int qorl_arp_set_client_timeout(qorl_arp* arp, uint16_t timeout_ms) {
    if (arp == nullptr) {
        return fail(EINVAL);
    }
    if (arp->set_client_timeout == nullptr) {
        return fail(ENOSYS);
    }
    return arp->set_client_timeout(arp, timeout_ms);
}

int qorl_arp_table_get_dynamic_lifetime(const qorl_arp* arp, uint16_t* seconds) {
    if (arp == nullptr) {
        return fail(EINVAL);
    }
    if (arp->get_dynamic_lifetime == nullptr) {
        return fail(ENOSYS);
    }
    if (seconds == nullptr) {
        return fail(EINVAL);
    }
    return arp->get_dynamic_lifetime(arp, seconds);
}

int qorl_arp_table_set_dynamic_lifetime(qorl_arp* arp, uint16_t seconds) {
    if (arp == nullptr) {
        return fail(EINVAL);
    }
    if (arp->set_dynamic_lifetime == nullptr) {
        return fail(ENOSYS);
    }
    return arp->set_dynamic_lifetime(arp, seconds);
}

uint16_t qorl_arp_table_get_max_entry(const qorl_arp* arp) {
    if (arp == nullptr || arp->max_entries == nullptr) {
        return 0;
    }
    return arp->max_entries(arp);
}

int qorl_arp_table_get_entry(const qorl_arp* arp, uint16_t index, qorl_ipv4_address* ip,
                             qorl_mac_address* mac) {
    if (arp == nullptr) {
        return fail(EINVAL);
    }
    if (arp->read_entry == nullptr) {
        return fail(ENOSYS);
    }
    if (ip == nullptr || mac == nullptr) {
        return fail(EINVAL);
    }
    uint32_t entry_ip = 0;
    uint64_t entry_mac = 0;
    bool read = false;
    const int result = with_lock(arp, [&] {
        read = true;
        return arp->read_entry(arp, index, &entry_ip, &entry_mac);
    });
    if (read) {
        // The caller gets what was read, also after a failed read.
        const int error = errno;
        qorl_ipv4_address_from_int(entry_ip, ip);
        qorl_mac_address_from_int(entry_mac, mac);
        errno = error;
    }
    return result;
}

int qorl_arp_table_find_mac(const qorl_arp* arp, const qorl_ipv4_address* ip,
                            qorl_mac_address* mac) {
    if (arp == nullptr) {
        return fail(EINVAL);
    }
    if (arp->read_entry == nullptr || arp->max_entries == nullptr) {
        return fail(ENOSYS);
    }
    if (ip == nullptr || mac == nullptr) {
        return fail(EINVAL);
    }
    const uint32_t wanted = qorl_ipv4_address_to_int(ip);
    uint64_t found = 0;
    size_t count = 0;
    if (with_lock(arp, [&] { return scan(arp, wanted, &found, 1, count); }) != 0) {
        return -1;
    }
    const int error = errno;
    if (count == 0) {
        qorl_mac_address_from_int(0, mac);
        return fail(ESRCH);
    }
    if (count > 1) {
        QORL_LOG(1, "More than one MAC address associated with an IPv4 Address");
    }
    qorl_mac_address_from_int(found, mac);
    errno = error;
    return 0;
}

int qorl_arp_table_add_entry(qorl_arp* arp, const qorl_ipv4_address* ip,
                             const qorl_mac_address* mac) {
    if (arp == nullptr) {
        return fail(EINVAL);
    }
    if (arp->read_entry == nullptr || arp->max_entries == nullptr || arp->add_entry == nullptr) {
        return fail(ENOSYS);
    }
    if (ip == nullptr || mac == nullptr) {
        return fail(EINVAL);
    }
    const uint32_t entry_ip = qorl_ipv4_address_to_int(ip);
    const uint64_t entry_mac = qorl_mac_address_to_int(mac);
    return with_lock(arp, [&] {
        uint64_t present = 0;
        size_t count = 0;
        if (scan(arp, entry_ip, &present, 1, count) != 0) {
            return -1;
        }
        if (count != 0) {
            QORL_LOG(1, "IP address is already in ARP table");
            return fail(EEXIST);
        }
        return arp->add_entry(arp, entry_ip, entry_mac);
    });
}

int qorl_arp_table_delete_entry(qorl_arp* arp, const qorl_ipv4_address* ip) {
    if (arp == nullptr) {
        return fail(EINVAL);
    }
    if (arp->read_entry == nullptr || arp->max_entries == nullptr || arp->delete_entry == nullptr) {
        return fail(ENOSYS);
    }
    if (ip == nullptr) {
        return fail(EINVAL);
    }
    const uint32_t entry_ip = qorl_ipv4_address_to_int(ip);
    return with_lock(arp, [&] {
        const uint16_t entries = arp->max_entries(arp);
        // On the heap: a table can be far larger than a thread's stack.
        auto* macs =
            static_cast<uint64_t*>(std::calloc(entries == 0 ? 1 : entries, sizeof(uint64_t)));
        if (macs == nullptr) {
            return -1;
        }
        size_t count = 0;
        int result = scan(arp, entry_ip, macs, entries, count);
        for (size_t i = 0; result == 0 && i < count && i < entries; ++i) {
            if (arp->delete_entry(arp, entry_ip, macs[i]) != 0) {
                const int error = errno;
                QORL_LOG(1, "Failed to delete arp entry");
                errno = error;
                result = -1;
            }
        }
        const int error = errno;
        std::free(macs);
        errno = error;
        return result;
    });
}

int qorl_arp_table_flush_dynamic_entries(qorl_arp* arp) {
    if (arp == nullptr) {
        return fail(EINVAL);
    }
    if (arp->flush_dynamic_entries == nullptr) {
        return fail(ENOSYS);
    }
    return with_lock(arp, [arp] { return arp->flush_dynamic_entries(arp); });
}

}  // extern "C"
