// Public ARP functions: argument checks, the call forms and the table
// operations built on the backends' slots.
#include "qorl/cores_c/arp.h"

#include <cerrno>
#include <cstdlib>

#include "arp/arp_object.h"
#include "frame.h"
#include "hardware_ids.h"

using namespace qorl::cores;

namespace {

// Table calls turn addresses into integers, take the core lock and work through the function
// pointers of the qorl_arp object, which the backend picked at creation supplies. Lookup, addition
// and deletion share scan, which walks the table by index; the two positional reads share
// read_position. Both helpers take a read_entry result of 1 as an empty position and 0 as an
// entry. Addition and deletion keep the scan and the change in one locked section, so no other
// holder of the lock can alter the table between them.
constexpr const char* unlock_message = "Failed to unlock ARP core: %s";

// Entries holding ip, in index order: the first capacity MACs go to macs,
// count gets them all. Empty positions (the core refuses their read) are
// skipped; a read that failed ends the scan, whatever its errno, since going
// on would take an unread entry for an absent one.
int scan(const qorl_arp* arp, uint32_t ip, uint64_t* macs, size_t capacity, size_t& count) {
    // Zeroed before the first exit, so the caller's count is defined even when the table size
    // cannot be read.
    count = 0;
    uint16_t entries = 0;
    if (arp->max_entries(arp, &entries) != 0) {
        return -1;
    }
    // entries is at most 65535, so index ends at 65534 or lower and the cast to 16 bits loses
    // nothing.
    for (uint32_t index = 0; index < entries; ++index) {
        uint32_t entry_ip = 0;
        uint64_t entry_mac = 0;
        const int read = arp->read_entry(arp, static_cast<uint16_t>(index), &entry_ip, &entry_mac);
        if (read == 1) {
            continue;
        }
        if (read != 0) {
            return -1;
        }
        if (entry_ip == ip) {
            // Counting goes on past capacity: with capacity 1 and three matches, macs[0] holds the
            // lowest-index MAC and count is 3, which is how a lookup notices duplicates.
            if (count < capacity) {
                macs[count] = entry_mac;
            }
            ++count;
        }
    }
    return 0;
}

// Reads one position under the core lock: 0 read, 1 refused by the core (an
// empty position), -1 with errno. The caller gets what was read, also after a
// failed read.
int read_position(const qorl_arp* arp, uint16_t index, qorl_ipv4_address* ip,
                  qorl_mac_address* mac) {
    uint32_t entry_ip = 0;
    uint64_t entry_mac = 0;
    // Stays false when the lambda never ran, in which case ip and mac are left untouched.
    bool read = false;
    int outcome = 0;
    const int result = locked(arp, unlock_message, [&] {
        read = true;
        outcome = arp->read_entry(arp, index, &entry_ip, &entry_mac);
        // An empty position is no failure of the locked step, so 1 becomes 0 here while outcome
        // keeps the distinction for the caller.
        return outcome == 1 ? 0 : outcome;
    });
    if (read) {
        // The conversions may change errno, which must still describe the failed read.
        const int error = errno;
        qorl_ipv4_address_from_int(entry_ip, ip);
        qorl_mac_address_from_int(entry_mac, mac);
        errno = error;
    }
    // result is tested first: if the lambda never ran, outcome is still 0 and would pass for a
    // successful read.
    return result != 0 ? -1 : outcome;
}

}  // namespace

namespace hardware_ids = qorl::cores::hardware_ids;

extern "C" {

qorl_arp* qorl_arp_create(qorl_hw_core* stack) {
    // Both ULL stacks share one backend creator, while each STD stack has its own. Another kind of
    // stack needs a row here.
    static constexpr backend_row<qorl_arp> backends[] = {
        {hardware_ids::tcp_ull, qorl_arp_create_from_10g_ull_stack},
        {hardware_ids::udp_ull, qorl_arp_create_from_10g_ull_stack},
        {hardware_ids::tcp_std, qorl_arp_create_from_tcp_multi_stack},
        {hardware_ids::udp_std, qorl_arp_create_from_udp_multi_stack},
    };
    return create_backend(stack, backends);
}

void qorl_arp_destroy(qorl_arp* arp) {
    destroy(arp);
}

bool qorl_arp_server_available(const qorl_arp* arp) {
    return query(arp, &qorl_arp::server_available, false);
}

bool qorl_arp_client_available(const qorl_arp* arp) {
    return query(arp, &qorl_arp::client_available, false);
}

bool qorl_arp_server_enabled(const qorl_arp* arp) {
    return query(arp, &qorl_arp::server_enabled, false);
}

int qorl_arp_server_enable(qorl_arp* arp) {
    return single_step(arp, &qorl_arp::enable_server);
}

int qorl_arp_server_disable(qorl_arp* arp) {
    return single_step(arp, &qorl_arp::disable_server);
}

int qorl_arp_get_client_timeout(const qorl_arp* arp, uint16_t* timeout_ms) {
    return single_step_into(arp, &qorl_arp::get_client_timeout, timeout_ms);
}

int qorl_arp_set_client_timeout(qorl_arp* arp, uint16_t timeout_ms) {
    return single_step(arp, &qorl_arp::set_client_timeout, timeout_ms);
}

int qorl_arp_table_get_dynamic_lifetime(const qorl_arp* arp, uint16_t* seconds) {
    return single_step_into(arp, &qorl_arp::get_dynamic_lifetime, seconds);
}

int qorl_arp_table_set_dynamic_lifetime(qorl_arp* arp, uint16_t seconds) {
    return single_step(arp, &qorl_arp::set_dynamic_lifetime, seconds);
}

uint16_t qorl_arp_table_get_max_entry(const qorl_arp* arp) {
    // A query: 0 also when the read fails.
    uint16_t count = 0;
    // Only a result of 0 lets count through, so callers cannot tell a failed read from a table of
    // size 0.
    return query(arp, &qorl_arp::max_entries, -1, &count) == 0 ? count : 0;
}

int qorl_arp_table_get_entry(const qorl_arp* arp, uint16_t index, qorl_ipv4_address* ip,
                             qorl_mac_address* mac) {
    // read_position calls the slot and fills both addresses unchecked, so all three are verified
    // first.
    if (has_slots(arp, &qorl_arp::read_entry) != 0 || given(ip, mac) != 0) {
        return -1;
    }
    const int outcome = read_position(arp, index, ip, mac);
    // An empty position is an error in this call, though ip and mac have been written by then.
    return outcome == 1 ? fail(EBUSY) : outcome;
}

int qorl_arp_table_read_position(const qorl_arp* arp, uint16_t index, bool* used,
                                 qorl_ipv4_address* ip, qorl_mac_address* mac) {
    if (has_slots(arp, &qorl_arp::read_entry) != 0 || given(used, ip, mac) != 0) {
        return -1;
    }
    const int outcome = read_position(arp, index, ip, mac);
    // On failure used is left unwritten, while ip and mac may already hold what was read.
    if (outcome < 0) {
        return -1;
    }
    *used = outcome == 0;
    return 0;
}

int qorl_arp_table_find_mac(const qorl_arp* arp, const qorl_ipv4_address* ip,
                            qorl_mac_address* mac) {
    if (has_slots(arp, &qorl_arp::read_entry, &qorl_arp::max_entries) != 0 || given(ip, mac) != 0) {
        return -1;
    }
    const uint32_t wanted = qorl_ipv4_address_to_int(ip);
    uint64_t found = 0;
    size_t count = 0;
    // Capacity 1 suffices: found takes the first match and count still shows whether there are
    // more.
    if (locked(arp, unlock_message, [&] { return scan(arp, wanted, &found, 1, count); }) != 0) {
        return -1;
    }
    const int error = errno;
    if (count == 0) {
        // A failed lookup still overwrites mac, with the all-zero address.
        qorl_mac_address_from_int(0, mac);
        return fail(ESRCH);
    }
    // Duplicates are logged but not refused; the entry at the lowest index wins.
    if (count > 1) {
        QORL_LOG(1, "More than one MAC address associated with an IPv4 Address");
    }
    qorl_mac_address_from_int(found, mac);
    errno = error;
    return 0;
}

int qorl_arp_table_add_entry(qorl_arp* arp, const qorl_ipv4_address* ip,
                             const qorl_mac_address* mac) {
    if (has_slots(arp, &qorl_arp::read_entry, &qorl_arp::max_entries, &qorl_arp::add_entry) != 0 ||
        given(ip, mac) != 0) {
        return -1;
    }
    const uint32_t entry_ip = qorl_ipv4_address_to_int(ip);
    const uint64_t entry_mac = qorl_mac_address_to_int(mac);
    return locked(arp, unlock_message, [&] {
        uint64_t present = 0;
        size_t count = 0;
        // Only count matters here; present merely gives scan a place to store the first match.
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
    if (has_slots(arp, &qorl_arp::read_entry, &qorl_arp::max_entries, &qorl_arp::delete_entry) !=
            0 ||
        given(ip) != 0) {
        return -1;
    }
    const uint32_t entry_ip = qorl_ipv4_address_to_int(ip);
    return locked(arp, unlock_message, [&] {
        uint16_t entries = 0;
        if (arp->max_entries(arp, &entries) != 0) {
            return -1;
        }
        // On the heap: a table can be far larger than a thread's stack.
        auto* macs =
            static_cast<uint64_t*>(std::calloc(entries == 0 ? 1 : entries, sizeof(uint64_t)));
        // At least one element is requested even for an empty table, since calloc may return null
        // for size 0; null therefore means the allocation failed.
        if (macs == nullptr) {
            return -1;
        }
        size_t count = 0;
        int result = scan(arp, entry_ip, macs, entries, count);
        // Matches are collected before any is deleted, so removals cannot disturb the walk. The
        // first failure ends the loop and earlier deletions stay done. No match means no pass and
        // a result of 0. Since scan reads the table size again, the bound on entries keeps i
        // inside the buffer.
        for (size_t i = 0; result == 0 && i < count && i < entries; ++i) {
            if (arp->delete_entry(arp, entry_ip, macs[i]) != 0) {
                const int error = errno;
                QORL_LOG(1, "Failed to delete arp entry");
                errno = error;
                result = -1;
            }
        }
        // Freeing the buffer may change errno, which the caller needs when scan or a deletion
        // failed.
        const int error = errno;
        std::free(macs);
        errno = error;
        return result;
    });
}

int qorl_arp_table_flush_dynamic_entries(qorl_arp* arp) {
    // The lambda calls the slot without a check of its own; the last argument names that slot to
    // multi_step, so the two must stay in step.
    return multi_step(
        arp, unlock_message, [arp] { return arp->flush_dynamic_entries(arp); },
        &qorl_arp::flush_dynamic_entries);
}

}  // extern "C"
