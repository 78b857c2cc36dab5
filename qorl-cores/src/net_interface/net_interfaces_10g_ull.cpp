// Network interfaces of a ULL stack. The interfaces live in the IPv4 sub-core
// and point into two small tables of the Ethernet sub-core (MACs and VLAN
// tags) that they share. Every operation runs with both sub-core locks held
// and the interface selected by the caller.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cores/qreth_10g_ull/qreth_10g_ull.h"
#include "cores/qripv4_10g_ull/qripv4_10g_ull.h"
#include "frame.h"
#include "hardware_ids.h"
#include "net_interface/net_interfaces_object.h"
#include "utils/utils.h"

using qorl::cores::fail;

namespace {

// The base member has to stay first: ull() casts a base pointer straight back to this struct, and
// destroy() frees the block through that same pointer. The object owns both drivers, which are
// made at creation and destroyed with it.
struct ull_interfaces {
    qorl_net_interfaces base;
    qreth_10g_ull* eth;
    qripv4_10g_ull* ipv4;
};

// Valid for objects made by the create function at the end of this file, because the cast relies
// on base sitting at offset 0.
ull_interfaces* ull(qorl_net_interfaces* interfaces) {
    return reinterpret_cast<ull_interfaces*>(interfaces);
}

// A level-1 record of a failed step; errno stays as the step left it.
void log_failure(const char* format) {
    // Formatting and logging may themselves change errno, so the value is taken first and put back
    // last.
    const int saved = errno;
    QORL_LOG(1, format, std::strerror(saved));
    errno = saved;
}

// Reduces any nonzero result to -1 and logs it with the errno text, so the format needs exactly
// one %s. Calls are chained with ||, which stops at the first failed step and keeps that step's
// errno for the caller.
int step(int result, const char* format) {
    if (result != 0) {
        log_failure(format);
        return -1;
    }
    return 0;
}

// The defaults form the zero tag, which stands for an empty entry. Equality compares all three
// fields, so id 0 with pcp 3 is not empty, and two tags with the same id but different priorities
// need two entries.
struct vlan_tag {
    uint16_t id = 0;
    uint32_t pcp = 0;
    bool dei = false;
    bool operator==(const vlan_tag&) const = default;
};

// The messages of a shared table, which differ only in its word.
#define QORL_SHARED_TABLE_MESSAGES(word)                                                        \
    static constexpr const char* select_entry_failed = "Failed to select " word " address: %s"; \
    static constexpr const char* get_entry_failed = "Failed to get " word ": %s";               \
    static constexpr const char* get_index_failed = "Failed to get " word " index: %s";         \
    static constexpr const char* select_failed = "Failed to select " word ": %s";               \
    static constexpr const char* set_down_failed = "Failed to set " word " down: %s";           \
    static constexpr const char* set_up_failed = "Failed to set " word " up: %s";               \
    static constexpr const char* set_value_failed = "Failed to set " word ": %s";               \
    static constexpr const char* get_current_index_failed =                                     \
        "Failed to get current " word " index: %s";                                             \
    static constexpr const char* set_index_failed = "Failed to set " word ": %s";               \
    static constexpr const char* get_own_index_failed =                                         \
        "Failed to get " word " index of net_interface: %s";

// The two shared tables differ only in their accessors and messages.
struct mac_table {
    using value_type = uint64_t;
    // Adjacent string literals are joined at compile time, so get_index_failed becomes "Failed to
    // get mac index: %s" here.
    QORL_SHARED_TABLE_MESSAGES("mac")

    static int count(ull_interfaces* b, uint16_t* n) {
        return qreth_10g_ull_read_mac_count(b->eth, n);
    }
    // Moves the selection inside the Ethernet core. The calls from read to set_down act on
    // whatever entry is selected there, so a select has to come before them.
    static int select(ull_interfaces* b, uint16_t i) { return qreth_10g_ull_select_mac(b->eth, i); }
    static int read(ull_interfaces* b, value_type* v) { return qreth_10g_ull_get_mac(b->eth, v); }
    static int write(ull_interfaces* b, value_type v) { return qreth_10g_ull_set_mac(b->eth, v); }
    static bool up(ull_interfaces* b) { return qreth_10g_ull_is_mac_up(b->eth); }
    static int set_up(ull_interfaces* b) { return qreth_10g_ull_set_mac_up(b->eth); }
    static int set_down(ull_interfaces* b) { return qreth_10g_ull_set_mac_down(b->eth); }
    // The index is kept by the interface in the IPv4 core, not by the table. It therefore follows
    // the interface selection, which is independent of the entry selected in the Ethernet core.
    static int get_index(ull_interfaces* b, uint16_t* i) {
        return qripv4_10g_ull_get_mac(b->ipv4, i);
    }
    static int set_index(ull_interfaces* b, uint16_t i) {
        return qripv4_10g_ull_set_mac(b->ipv4, i);
    }
};

struct vlan_table {
    using value_type = vlan_tag;
    QORL_SHARED_TABLE_MESSAGES("vlan")

    static int count(ull_interfaces* b, uint16_t* n) {
        return qreth_10g_ull_read_vlan_count(b->eth, n);
    }
    static int select(ull_interfaces* b, uint16_t i) {
        return qreth_10g_ull_select_vlan(b->eth, i);
    }
    static int read(ull_interfaces* b, value_type* v) {
        return qreth_10g_ull_get_vlan(b->eth, &v->id, &v->pcp, &v->dei);
    }
    static int write(ull_interfaces* b, const value_type& v) {
        return qreth_10g_ull_set_vlan(b->eth, v.id, v.pcp, v.dei ? 1 : 0);
    }
    static bool up(ull_interfaces* b) { return qreth_10g_ull_is_vlan_up(b->eth); }
    static int set_up(ull_interfaces* b) { return qreth_10g_ull_set_vlan_up(b->eth); }
    static int set_down(ull_interfaces* b) { return qreth_10g_ull_set_vlan_down(b->eth); }
    static int get_index(ull_interfaces* b, uint16_t* i) {
        return qripv4_10g_ull_get_vlan(b->ipv4, i);
    }
    // Only repoints the selected interface; the table entry itself is neither written nor raised
    // by this.
    static int set_index(ull_interfaces* b, uint16_t i) {
        return qripv4_10g_ull_set_vlan(b->ipv4, i);
    }
};

#undef QORL_SHARED_TABLE_MESSAGES

// The selected entry's up bit. The query answers false when its read fails,
// errno then saying why: that is no down entry, but -1 with the read's errno.
template <typename Table>
int read_up(ull_interfaces* b, bool* up) {
    // The caller's errno is set aside and errno cleared, so that a nonzero value after the query
    // can only come from the query itself.
    const int entry_errno = errno;
    errno = 0;
    *up = Table::up(b);
    // Only a false answer is ambiguous. A true answer is accepted whatever errno holds.
    if (!*up && errno != 0) {
        return -1;
    }
    errno = entry_errno;
    return 0;
}

// Reads the value even when the entry is down, because a down entry may keep the value of an
// unconfigured interface. The entry stays selected in the Ethernet core afterwards.
template <typename Table>
int read_entry(ull_interfaces* b, uint16_t index, typename Table::value_type* value, bool* up) {
    if (step(Table::select(b, index), Table::select_entry_failed) != 0 ||
        step(Table::read(b, value), Table::get_entry_failed) != 0) {
        return -1;
    }
    return read_up<Table>(b, up);
}

// Moves the IPv4 selection away from the caller's interface, so the walks that use it need the
// original selected again afterwards.
int select_interface_logged(ull_interfaces* b, uint16_t id) {
    if (qripv4_10g_ull_select_interface(b->ipv4, id) != 0) {
        log_failure("Failed to select net_interface id %s");
        return -1;
    }
    return 0;
}

// Whether the selected interface is configured; -1 with the read's errno.
int read_configured(ull_interfaces* b, bool* configured) {
    return qripv4_10g_ull_read_configured(b->ipv4, configured);
}

// Sets entry m down unless a configured interface other than the selected one
// (which is unconfigured at that moment) still uses it. Changes the selected
// interface: the caller restores it.
template <typename Table>
int release_if_unused_by_configured(ull_interfaces* b, uint16_t m) {
    // A failed read is no interface count of 0: the entry would go down under
    // the interfaces that use it.
    uint16_t n = 0;
    if (qripv4_10g_ull_read_interface_count(b->ipv4, &n) != 0) {
        return -1;
    }
    // The interface being released is not skipped by id. It drops out through the configured check
    // below, which is why its configured bit must already be cleared.
    for (uint16_t id = 0; id < n; ++id) {
        if (select_interface_logged(b, id) != 0) {
            return -1;
        }
        bool configured = false;
        if (read_configured(b, &configured) != 0) {
            return -1;
        }
        if (!configured) {
            continue;
        }
        uint16_t index = 0;
        if (step(Table::get_index(b, &index), Table::get_index_failed) != 0) {
            return -1;
        }
        // One configured user is enough to keep the entry up. The walk ends here with that user
        // still selected in the IPv4 core.
        if (index == m) {
            return 0;
        }
    }
    // Reached only when no configured interface points at m. With m = 2 and configured interfaces
    // at entries 0 and 1, entry 2 goes down; an unconfigured interface at entry 2 does not prevent
    // that.
    if (step(Table::select(b, m), Table::select_failed) != 0 ||
        step(Table::set_down(b), Table::set_down_failed) != 0) {
        return -1;
    }
    return 0;
}

// One entry as read by set_entry(), which copies the whole table into a vector of these before it
// decides which entry to use.
template <typename Table>
struct table_entry {
    typename Table::value_type value{};
    bool up = false;
};

// The entries that interfaces other than `current` use: an entry is used by
// an interface that points at it while that interface is configured or the
// entry holds a value (one it was given, kept for when it is configured
// again). An unconfigured interface pointing at an empty entry uses nothing:
// on a fresh card every interface points at some entry, and counting those
// would leave no entry free on a table smaller than the interface count.
// Leaves `current` selected.
template <typename Table>
int entries_used_by_others(ull_interfaces* b, uint16_t current,
                           const std::vector<table_entry<Table>>& entries,
                           std::vector<bool>& used) {
    // Clears whatever the caller's vector held and gives it one flag per table entry.
    used.assign(entries.size(), false);
    uint16_t n = 0;
    if (qripv4_10g_ull_read_interface_count(b->ipv4, &n) != 0) {
        return -1;
    }
    for (uint16_t id = 0; id < n; ++id) {
        // The current interface must not reserve its own entry, or set_entry() could not reuse
        // that entry for the new value.
        if (id == current) {
            continue;
        }
        if (select_interface_logged(b, id) != 0) {
            return -1;
        }
        uint16_t index = 0;
        bool configured = false;
        if (step(Table::get_index(b, &index), Table::get_index_failed) != 0 ||
            read_configured(b, &configured) != 0) {
            return -1;
        }
        // The bound is tested first because an interface may hold an index beyond the table, which
        // then uses nothing. For example, an unconfigured interface at an entry holding a MAC
        // marks it used, one at a zero entry does not, and a configured one marks it in both
        // cases.
        if (index < entries.size() &&
            (configured || !(entries[index].value == typename Table::value_type{}))) {
            used[index] = true;
        }
    }
    // set_entry() ends by writing the index of the selected interface, so without this restore it
    // would repoint the last interface walked.
    return step(qripv4_10g_ull_select_interface(b->ipv4, current),
                "Failed to select net_interface: %s");
}

// Points the selected (unconfigured) interface at an entry holding value: an
// up entry that already holds it, else a free one (down and used by no other
// interface) written with it. So one value is never held by two up entries,
// and an entry another interface uses is never written under it.
template <typename Table>
int set_entry(ull_interfaces* b, const typename Table::value_type& value) {
    bool configured = false;
    if (read_configured(b, &configured) != 0) {
        return -1;
    }
    // Refused before anything is changed: the entry behind a configured interface cannot be
    // swapped, so the caller has to unconfigure it first.
    if (configured) {
        return fail(EBUSY);
    }
    uint16_t m = 0;
    if (step(Table::get_index(b, &m), Table::get_current_index_failed) != 0) {
        return -1;
    }
    typename Table::value_type held{};
    bool held_up = false;
    if (read_entry<Table>(b, m, &held, &held_up) != 0) {
        return -1;
    }
    // Nothing to do when the present entry is up with this value. A down entry with the same value
    // does not count: it goes through the search below, which raises an entry before the interface
    // points at it.
    if (held_up && held == value) {
        return 0;
    }
    // Kept because the walk over the other interfaces moves the selection and needs to know which
    // one to skip and to restore.
    uint16_t current = 0;
    if (step(qripv4_10g_ull_get_interface_id(b->ipv4, &current),
             "Failed to get current net_interface id: %s") != 0) {
        return -1;
    }
    // A failed read is no empty table.
    uint16_t n = 0;
    if (Table::count(b, &n) != 0) {
        return -1;
    }
    // The choice below works on this copy rather than on fresh reads, so a change made to the
    // table in between has to be repeated in it.
    std::vector<table_entry<Table>> entries(n);
    for (uint16_t index = 0; index < n; ++index) {
        if (read_entry<Table>(b, index, &entries[index].value, &entries[index].up) != 0) {
            return -1;
        }
    }
    std::vector<bool> used;
    if (entries_used_by_others<Table>(b, current, entries, used) != 0) {
        return -1;
    }
    // Lowering the old entry makes it available for the new value. In a table of one entry, up
    // with A and used by nobody else, a request for B lowers entry 0, finds it free, writes B and
    // raises it again. The m < n test guards the lookup in used.
    if (held_up && m < n && !used[m]) {
        // Nobody else uses the old entry any more.
        if (step(Table::select(b, m), Table::select_failed) != 0 ||
            step(Table::set_down(b), Table::set_down_failed) != 0) {
            return -1;
        }
        // Keeps the copy in step with the card. Entry m now counts as free, so once this branch
        // has run the search cannot end in ESRCH.
        entries[m].up = false;
    }
    if (n == 0) {
        return fail(ESRCH);
    }
    bool taken = false;
    bool have_free = false;
    uint16_t chosen = 0;
    uint16_t free_entry = 0;
    // Looks for an up entry with the value across the whole table and remembers the lowest free
    // one on the way. If entry 0 is free and entry 1 is up with the value, entry 1 is chosen and
    // entry 0 stays untouched.
    for (uint16_t index = 0; index < n; ++index) {
        if (entries[index].up && entries[index].value == value) {
            taken = true;
            chosen = index;
            break;
        }
        // Being down is not enough: a down entry marked used keeps a value for an unconfigured
        // interface, and overwriting it would change that interface's setting.
        if (!entries[index].up && !used[index] && !have_free) {
            have_free = true;
            free_entry = index;
        }
    }
    if (!taken) {
        // Neither a match nor a free entry: every entry is up with another value or is used by
        // another interface. The interface keeps its old index.
        if (!have_free) {
            return fail(ESRCH);
        }
        // The value is written while the entry is down and the up bit is set afterwards, so the
        // entry does not come up with its previous value.
        if (step(Table::select(b, free_entry), Table::select_failed) != 0 ||
            step(Table::write(b, value), Table::set_value_failed) != 0 ||
            step(Table::set_up(b), Table::set_up_failed) != 0) {
            return -1;
        }
        chosen = free_entry;
    }
    // Done last, so the interface moves only to an entry that is already up and holds the value.
    // If an earlier step fails, it still points where it did.
    return step(Table::set_index(b, chosen), Table::set_index_failed);
}

// The value of the selected interface's entry, or the zero value when the
// entry is down (not when its up bit cannot be read).
template <typename Table>
int get_entry(ull_interfaces* b, typename Table::value_type* value) {
    // Moves the Ethernet selection to the interface's own entry but leaves the interface selection
    // alone.
    uint16_t index = 0;
    if (step(Table::get_index(b, &index), Table::get_own_index_failed) != 0 ||
        step(Table::select(b, index), Table::select_failed) != 0) {
        return -1;
    }
    *value = typename Table::value_type{};
    bool up = false;
    if (read_up<Table>(b, &up) != 0) {
        return -1;
    }
    // A down entry reads as zero with result 0. After unconfigure() has lowered an entry that
    // nobody else uses, the getters therefore report zero, whatever the entry still holds.
    if (!up) {
        return 0;
    }
    return step(Table::read(b, value), Table::get_entry_failed);
}

// Takes the Ethernet lock first and the IPv4 lock second, and holds either both or neither when it
// returns.
int lock(qorl_net_interfaces* interfaces) {
    ull_interfaces* b = ull(interfaces);
    if (qreth_10g_ull_lock(b->eth) != 0) {
        log_failure("During locking of net_interfaces: Failed to lock eth core: %s");
        return -1;
    }
    if (qripv4_10g_ull_lock(b->ipv4) != 0) {
        // The unlock below may change errno, while the caller needs the reason why the IPv4 lock
        // failed.
        const int saved = errno;
        log_failure("During locking of net_interfaces: Failed to lock ipv4 core: %s");
        qorl::cores::unlock_or_abort(
            qreth_10g_ull_unlock(b->eth),
            "After failing to lock ipv4 core, failed to unlock eth core: %s");
        errno = saved;
        return -1;
    }
    return 0;
}

// Returns 0 in each case, as a failed unlock is handed to unlock_or_abort(). errno is preserved so
// that a caller can unlock after a failed operation and still read that operation's error.
int unlock(qorl_net_interfaces* interfaces) {
    ull_interfaces* b = ull(interfaces);
    const int saved = errno;
    qorl::cores::unlock_or_abort(
        qreth_10g_ull_unlock(b->eth),
        "During unlocking of net_interfaces: Failed to unlock eth core: %s");
    qorl::cores::unlock_or_abort(
        qripv4_10g_ull_unlock(b->ipv4),
        "During unlocking of net_interfaces: Failed to unlock ipv4 core: %s");
    errno = saved;
    return 0;
}

int get_mtu(qorl_net_interfaces* interfaces, uint16_t* mtu) {
    return qreth_10g_ull_get_mtu(ull(interfaces)->eth, mtu);
}

// The plain return value leaves no room for an error. The walks above use
// qripv4_10g_ull_read_interface_count() instead, which reports a failed read separately from a
// count of 0.
uint16_t count(qorl_net_interfaces* interfaces) {
    return qripv4_10g_ull_count_interfaces(ull(interfaces)->ipv4);
}

int configured(qorl_net_interfaces* interfaces, bool* answer) {
    return read_configured(ull(interfaces), answer);
}

// The selection stays in the IPv4 core between calls, and the setters, getters, configure() and
// unconfigure() act on it.
int select_interface(qorl_net_interfaces* interfaces, uint16_t id) {
    return qripv4_10g_ull_select_interface(ull(interfaces)->ipv4, id);
}

// Raises the MAC and VLAN entries the interface points at, then sets its configured bit, and takes
// back its own changes if a later step fails.
int configure(qorl_net_interfaces* interfaces) {
    ull_interfaces* b = ull(interfaces);
    bool configured = false;
    if (read_configured(b, &configured) != 0) {
        return -1;
    }
    // Repeating the call on a configured interface succeeds without touching either table.
    if (configured) {
        return 0;
    }
    // The indexes are taken as they stand. Without an earlier set_mac() or set_vlan_config(), the
    // entries raised are whichever ones the interface happened to point at.
    uint16_t mac_index = 0;
    uint16_t vlan_index = 0;
    if (step(qripv4_10g_ull_get_mac(b->ipv4, &mac_index),
             "Failed to get mac index of net_interface: %s") != 0 ||
        step(qripv4_10g_ull_get_vlan(b->ipv4, &vlan_index),
             "Failed to get vlan index of net_interface: %s") != 0) {
        return -1;
    }
    if (step(qreth_10g_ull_select_mac(b->eth, mac_index),
             "Failed to select mac while setting net_interface up: %s") != 0) {
        return -1;
    }
    // Records whether this call raised the entry. One that was already up may serve another
    // configured interface, and the undo below must not lower it.
    bool mac_raised = false;
    if (!qreth_10g_ull_is_mac_up(b->eth)) {
        if (step(qreth_10g_ull_set_mac_up(b->eth),
                 "Failed to set mac up while setting net_interface up: %s") != 0) {
            return -1;
        }
        mac_raised = true;
    }
    bool vlan_raised = false;
    // From here on a failure may leave a raised MAC entry behind, so errors are collected in
    // result instead of returning at once.
    int result = step(qreth_10g_ull_select_vlan(b->eth, vlan_index),
                      "Failed to select vlan while setting net_interface up: %s");
    if (result == 0 && !qreth_10g_ull_is_vlan_up(b->eth)) {
        result = step(qreth_10g_ull_set_vlan_up(b->eth),
                      "Failed to set vlan up while setting net_interface up: %s");
        vlan_raised = result == 0;
    }
    if (result == 0) {
        // Comes after both entries have been dealt with, so the configured bit is not set when one
        // of them could not be raised.
        result = qripv4_10g_ull_configure(b->ipv4);
    }
    if (result != 0) {
        // Undo what this call raised; the failure's errno is what the caller sees.
        const int saved = errno;
        // Undone in reverse order. Failures of these calls are not reported, because the call
        // already fails with the errno saved above.
        if (vlan_raised && qreth_10g_ull_select_vlan(b->eth, vlan_index) == 0) {
            qreth_10g_ull_set_vlan_down(b->eth);
        }
        if (mac_raised && qreth_10g_ull_select_mac(b->eth, mac_index) == 0) {
            qreth_10g_ull_set_mac_down(b->eth);
        }
        errno = saved;
        return -1;
    }
    return 0;
}

int unconfigure(qorl_net_interfaces* interfaces) {
    ull_interfaces* b = ull(interfaces);
    // The configured bit has to go first: the release walks count configured interfaces, and this
    // one would otherwise keep its own entries up.
    if (qripv4_10g_ull_unconfigure(b->ipv4) != 0) {
        return -1;
    }
    uint16_t mac_index = 0;
    uint16_t vlan_index = 0;
    uint16_t current = 0;
    // Both indexes and the id are read before the walks, which leave some other interface
    // selected.
    if (step(qripv4_10g_ull_get_mac(b->ipv4, &mac_index),
             "Failed to get mac index of net_interface: %s") != 0 ||
        step(qripv4_10g_ull_get_vlan(b->ipv4, &vlan_index),
             "Failed to get vlan index of net_interface: %s") != 0 ||
        step(qripv4_10g_ull_get_interface_id(b->ipv4, &current),
             "Failed to get current net_interface id: %s") != 0) {
        return -1;
    }
    // Each entry is judged separately. If another configured interface shares the MAC but not the
    // VLAN tag, the MAC entry stays up and the VLAN entry goes down.
    if (step(release_if_unused_by_configured<mac_table>(b, mac_index),
             "Failed to down mac after downing net_interface: %s") != 0 ||
        step(release_if_unused_by_configured<vlan_table>(b, vlan_index),
             "Failed to down vlan after downing net_interface: %s") != 0) {
        return -1;
    }
    // On success the caller finds the same interface selected as before the call.
    return step(qripv4_10g_ull_select_interface(b->ipv4, current),
                "Failed to restore net_interface: %s");
}

// Interfaces given the same MAC share one entry as long as that entry is up. Fails with EBUSY on a
// configured interface and with ESRCH when no entry is available.
int set_mac(qorl_net_interfaces* interfaces, uint64_t mac) {
    return set_entry<mac_table>(ull(interfaces), mac);
}

int get_mac(qorl_net_interfaces* interfaces, uint64_t* mac) {
    return get_entry<mac_table>(ull(interfaces), mac);
}

int set_address_config(qorl_net_interfaces* interfaces, uint32_t address, uint32_t netmask) {
    ull_interfaces* b = ull(interfaces);
    bool configured = false;
    if (read_configured(b, &configured) != 0) {
        return -1;
    }
    // The address belongs to the interface itself, so no shared table is involved, but the rule is
    // the same as in set_entry(): no change while configured.
    if (configured) {
        return fail(EBUSY);
    }
    return qripv4_10g_ull_set_address_config(b->ipv4, address, netmask);
}

int get_address_config(qorl_net_interfaces* interfaces, uint32_t* address, uint32_t* netmask) {
    return qripv4_10g_ull_get_address_config(ull(interfaces)->ipv4, address, netmask);
}

int set_gateway(qorl_net_interfaces* interfaces, uint32_t gateway) {
    ull_interfaces* b = ull(interfaces);
    bool configured = false;
    if (read_configured(b, &configured) != 0) {
        return -1;
    }
    // Same rule as for the address: EBUSY until the interface is unconfigured.
    if (configured) {
        return fail(EBUSY);
    }
    return qripv4_10g_ull_set_gateway(b->ipv4, gateway);
}

int get_gateway(qorl_net_interfaces* interfaces, uint32_t* gateway) {
    return qripv4_10g_ull_get_gateway(ull(interfaces)->ipv4, gateway);
}

int set_vlan_config(qorl_net_interfaces* interfaces,
                    const qorl_net_interfaces_vlan_config* config) {
    // Refused before any table change: a cut id or priority would tag the
    // traffic with another VLAN.
    if (config->id > 0xfff || config->pcp > 7) {
        return fail(ERANGE);
    }
    // An all-zero tag takes the same path as any other, but it reserves its entry only while the
    // interface is configured, since a zero entry counts as empty.
    return set_entry<vlan_table>(ull(interfaces), vlan_tag{config->id, config->pcp, config->dei});
}

int get_vlan_config(qorl_net_interfaces* interfaces, qorl_net_interfaces_vlan_config* config) {
    // Read into a local tag first, so the caller's config is left unchanged when the read fails.
    vlan_tag tag;
    const int result = get_entry<vlan_table>(ull(interfaces), &tag);
    if (result == 0) {
        config->id = tag.id;
        config->pcp = tag.pcp;
        config->dei = tag.dei;
    }
    return result;
}

int get_etherrx_packet_count(qorl_net_interfaces* interfaces, uint32_t* count) {
    return qreth_10g_ull_get_etherrx_packet_count(ull(interfaces)->eth, count);
}

int get_etherrx_crc_error_count(qorl_net_interfaces* interfaces, uint32_t* count) {
    return qreth_10g_ull_get_etherrx_crc_error_count(ull(interfaces)->eth, count);
}

int get_ethertx_packet_count(qorl_net_interfaces* interfaces, uint32_t* count) {
    return qreth_10g_ull_get_ethertx_packet_count(ull(interfaces)->eth, count);
}

int get_ethertx_error_count(qorl_net_interfaces* interfaces, uint32_t* count) {
    return qreth_10g_ull_get_ethertx_error_count(ull(interfaces)->eth, count);
}

// The one counter here that comes from the IPv4 driver; the four before it come from the Ethernet
// driver.
int get_ipv4_rx_checksum_error_count(qorl_net_interfaces* interfaces, uint32_t* count) {
    return qripv4_10g_ull_get_ipv4_rx_checksum_error_count(ull(interfaces)->ipv4, count);
}

// Releases in the reverse order of creation, with the object itself last because it holds both
// driver pointers.
void destroy(qorl_net_interfaces* interfaces) {
    ull_interfaces* b = ull(interfaces);
    qripv4_10g_ull_destroy(b->ipv4);
    qreth_10g_ull_destroy(b->eth);
    std::free(b);
}

// A constant pattern that is copied into each new object. Designated initializers must follow the
// declaration order of the struct, and a slot left out would become null.
constexpr qorl_net_interfaces ull_slots{
    .core = nullptr,  // the Ethernet sub-core, set at creation
    .lock = lock,
    .unlock = unlock,
    .get_mtu = get_mtu,
    .count = count,
    .configured = configured,
    .configure = configure,
    .unconfigure = unconfigure,
    .select = select_interface,
    .set_mac = set_mac,
    .get_mac = get_mac,
    .set_address_config = set_address_config,
    .get_address_config = get_address_config,
    .set_gateway = set_gateway,
    .get_gateway = get_gateway,
    .set_vlan_config = set_vlan_config,
    .get_vlan_config = get_vlan_config,
    .get_etherrx_packet_count = get_etherrx_packet_count,
    .get_etherrx_crc_error_count = get_etherrx_crc_error_count,
    .get_ethertx_packet_count = get_ethertx_packet_count,
    .get_ethertx_error_count = get_ethertx_error_count,
    .get_ipv4_rx_checksum_error_count = get_ipv4_rx_checksum_error_count,
    .destroy = destroy,
};

}  // namespace

// Returns null on failure. On success the caller owns the object and releases it through its
// destroy slot.
qorl_net_interfaces* qorl_net_interfaces_create_from_10g_ull_stack(qorl_hw_core* stack) {
    if (stack == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    qorl_hw_core* eth_core = only_sub_core(stack, qorl::cores::hardware_ids::ull_ethernet);
    if (eth_core == nullptr) {
        return nullptr;
    }
    qorl_hw_core* ipv4_core = only_sub_core(stack, qorl::cores::hardware_ids::ull_ipv4);
    if (ipv4_core == nullptr) {
        return nullptr;
    }
    auto* b = static_cast<ull_interfaces*>(std::calloc(1, sizeof(ull_interfaces)));
    if (b == nullptr) {
        return nullptr;
    }
    b->eth = qreth_10g_ull_create(eth_core);
    // Only the object exists at this point, so there is no driver to destroy yet.
    if (b->eth == nullptr) {
        return qorl::cores::release_failed(b);
    }
    b->ipv4 = qripv4_10g_ull_create(ipv4_core);
    if (b->ipv4 == nullptr) {
        // The Ethernet driver exists by now and must be destroyed too. errno is saved because the
        // cleanup could replace the reason for the failure.
        const int saved = errno;
        qreth_10g_ull_destroy(b->eth);
        std::free(b);
        errno = saved;
        return nullptr;
    }
    // The pattern is copied first, since its null core would otherwise overwrite the pointer set
    // on the next line.
    b->base = ull_slots;
    b->base.core = eth_core;
    return &b->base;
}
