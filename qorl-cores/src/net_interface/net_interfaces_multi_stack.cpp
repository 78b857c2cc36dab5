// Network interfaces of the STD stacks (TCP 59, UDP 60): each interface holds
// its own values in the stack core, written at any time; there is no
// configured bit, so an interface counts as configured when its MAC is set.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cores/tcp_multi_stack/tcp_multi_stack.h"
#include "cores/udp_multi_stack/udp_multi_stack.h"
#include "frame.h"
#include "net_interface/net_interfaces_object.h"

using qorl::cores::fail;

namespace {

// The 802.1Q tag has 12 bits for the VLAN id, hence 0 to 4095.
constexpr uint16_t vlan_id_max = 0xfff;
// The priority field of the same tag has 3 bits, hence 0 to 7.
constexpr uint32_t vlan_pcp_max = 7;

// The accessors of the two drivers, under one set of names.
struct tcp_driver {
    using type = tcp_multi_stack;
    // These static functions are bound at compile time through the template parameter of backend,
    // so a driver struct must offer each name that backend calls.
    static type* create(qorl_hw_core* core) { return tcp_multi_stack_create(core); }
    static void destroy(type* d) { tcp_multi_stack_destroy(d); }
    static int lock(type* d) { return tcp_multi_stack_lock(d); }
    static int unlock(type* d) { return tcp_multi_stack_unlock(d); }
    static int get_mtu(type* d, uint16_t* v) { return tcp_multi_stack_get_mtu(d, v); }
    static uint16_t count(type* d) { return tcp_multi_stack_count_interfaces(d); }
    // The driver's result is passed on unchanged; backend::select() reduces it to 0 or -1.
    static int select(type* d, uint16_t id) { return tcp_multi_stack_select_interface(d, id); }
    static int set_mac(type* d, uint64_t v) { return tcp_multi_stack_set_mac(d, v); }
    static int get_mac(type* d, uint64_t* v) { return tcp_multi_stack_get_mac(d, v); }
    static int set_address(type* d, uint32_t a, uint32_t m) {
        return tcp_multi_stack_set_address(d, a, m);
    }
    static int get_address(type* d, uint32_t* a, uint32_t* m) {
        return tcp_multi_stack_get_address(d, a, m);
    }
    static int set_gateway(type* d, uint32_t v) { return tcp_multi_stack_set_gateway(d, v); }
    static int get_gateway(type* d, uint32_t* v) { return tcp_multi_stack_get_gateway(d, v); }
    static int set_vlan(type* d, const qorl_net_interfaces_vlan_config& c) {
        // Checked before narrowing the priority to the driver's byte.
        if (c.id > vlan_id_max || c.pcp > vlan_pcp_max) {
            return fail(ERANGE);
        }
        // The cast loses nothing after the check above. Without it, a priority of 256 would be cut
        // to 0 and written as if it were valid.
        return tcp_multi_stack_set_vlan(d, c.id, static_cast<uint8_t>(c.pcp), c.dei ? 1 : 0);
    }
    static int get_vlan(type* d, qorl_net_interfaces_vlan_config* c) {
        return tcp_multi_stack_get_vlan(d, &c->id, &c->pcp, &c->dei);
    }
    // Writes id, priority and drop flag as zero; unconfigure() uses it as its last step.
    static int clear_vlan(type* d) { return tcp_multi_stack_set_vlan(d, 0, 0, 0); }
    static int rx_packets(type* d, uint32_t* v) {
        return tcp_multi_stack_get_etherrx_packet_count(d, v);
    }
    static int rx_crc_errors(type* d, uint32_t* v) {
        return tcp_multi_stack_get_etherrx_crc_error_count(d, v);
    }
    static int tx_packets(type* d, uint32_t* v) {
        return tcp_multi_stack_get_ethertx_packet_count(d, v);
    }
    // Read at compile time when the slot table is built: true puts the counter function in its
    // slot, false puts null there.
    static constexpr bool has_ipv4_checksum_errors = true;
    static int ipv4_checksum_errors(type* d, uint32_t* v) {
        return tcp_multi_stack_get_ipv4_rx_checksum_error_count(d, v);
    }
};

// Offers the same names as tcp_driver, so backend needs no special case for the core behind it.
// The two differ in the VLAN calls and in the checksum counter.
struct udp_driver {
    using type = udp_multi_stack;
    static type* create(qorl_hw_core* core) { return udp_multi_stack_create(core); }
    static void destroy(type* d) { udp_multi_stack_destroy(d); }
    static int lock(type* d) { return udp_multi_stack_lock(d); }
    static int unlock(type* d) { return udp_multi_stack_unlock(d); }
    static int get_mtu(type* d, uint16_t* v) { return udp_multi_stack_get_mtu(d, v); }
    static uint16_t count(type* d) { return udp_multi_stack_count_interfaces(d); }
    static int select(type* d, uint16_t id) { return udp_multi_stack_select_interface(d, id); }
    static int set_mac(type* d, uint64_t v) { return udp_multi_stack_set_mac(d, v); }
    static int get_mac(type* d, uint64_t* v) { return udp_multi_stack_get_mac(d, v); }
    static int set_address(type* d, uint32_t a, uint32_t m) {
        return udp_multi_stack_set_address(d, a, m);
    }
    static int get_address(type* d, uint32_t* a, uint32_t* m) {
        return udp_multi_stack_get_address(d, a, m);
    }
    static int set_gateway(type* d, uint32_t v) { return udp_multi_stack_set_gateway(d, v); }
    static int get_gateway(type* d, uint32_t* v) { return udp_multi_stack_get_gateway(d, v); }
    // This core keeps the id alone: the priority and drop flag are not its.
    static int set_vlan(type* d, const qorl_net_interfaces_vlan_config& c) {
        // Only the id is checked, as it is the only field passed on: id 100 with priority 5 is
        // written as plain 100.
        if (c.id > vlan_id_max) {
            return fail(ERANGE);
        }
        return udp_multi_stack_set_vlan(d, c.id);
    }
    static int get_vlan(type* d, qorl_net_interfaces_vlan_config* c) {
        // Fills in the id alone; pcp and dei keep whatever the caller's config held before.
        return udp_multi_stack_get_vlan(d, &c->id);
    }
    static int clear_vlan(type* d) { return udp_multi_stack_set_vlan(d, 0); }
    static int rx_packets(type* d, uint32_t* v) {
        return udp_multi_stack_get_etherrx_packet_count(d, v);
    }
    static int rx_crc_errors(type* d, uint32_t* v) {
        return udp_multi_stack_get_etherrx_crc_error_count(d, v);
    }
    static int tx_packets(type* d, uint32_t* v) {
        return udp_multi_stack_get_ethertx_packet_count(d, v);
    }
    static constexpr bool has_ipv4_checksum_errors = false;
    // Has to exist although its slot is null for this driver, because the slot table's conditional
    // names the wrapper that calls it and both must compile.
    static int ipv4_checksum_errors(type*, uint32_t*) { return fail(ENOSYS); }
};

// Adapts one driver struct to the slot table. Its functions are static, so they have ordinary
// function pointer types and can fill the slots directly, with one separate set per driver.
template <typename Driver>
struct backend {
    // base must remain the first member, because the casts in driver() and destroy() turn a base
    // pointer back into this object.
    struct object {
        qorl_net_interfaces base;
        typename Driver::type* driver;
    };

    // Holds only for objects created by the same instantiation: a TCP object passed to the UDP
    // backend would yield a pointer of the wrong type.
    static typename Driver::type* driver(qorl_net_interfaces* interfaces) {
        return reinterpret_cast<object*>(interfaces)->driver;
    }

    static int lock(qorl_net_interfaces* i) { return Driver::lock(driver(i)); }

    // A failed unlock goes to unlock_or_abort(), so the result is 0 in each case. errno survives,
    // which lets the caller unlock first and examine an earlier failure afterwards.
    static int unlock(qorl_net_interfaces* i) {
        const int saved = errno;
        qorl::cores::unlock_or_abort(Driver::unlock(driver(i)),
                                     "Failed to unlock NET_INTERFACE core: %s");
        errno = saved;
        return 0;
    }

    static int get_mtu(qorl_net_interfaces* i, uint16_t* mtu) {
        return Driver::get_mtu(driver(i), mtu);
    }

    static uint16_t count(qorl_net_interfaces* i) { return Driver::count(driver(i)); }

    // The MAC alone decides: an interface with an address and gateway but MAC 0 counts as not
    // configured. If the read fails, the answer is left unset.
    static int configured(qorl_net_interfaces* i, bool* answer) {
        uint64_t mac = 0;
        if (Driver::get_mac(driver(i), &mac) != 0) {
            return -1;
        }
        *answer = mac != 0;
        return 0;
    }

    // Every value back to zero. The first write that fails fails the call: the
    // caller must learn that the interface may still hold its values.
    static int unconfigure(qorl_net_interfaces* i) {
        typename Driver::type* d = driver(i);
        // The MAC is cleared first, so from then on the interface counts as not configured even if
        // a later write fails. The || chain stops at that failure, leaving the remaining values as
        // they were.
        if (Driver::set_mac(d, 0) != 0 || Driver::set_address(d, 0, 0) != 0 ||
            Driver::set_gateway(d, 0) != 0 || Driver::clear_vlan(d) != 0) {
            return -1;
        }
        return 0;
    }

    static int select(qorl_net_interfaces* i, uint16_t id) {
        // The driver signals failure with a negative value. Zero and positive results both become
        // 0, so callers can test for nonzero.
        return Driver::select(driver(i), id) < 0 ? -1 : 0;
    }

    // Needs no unconfigured interface. Writing 0 makes configured() answer false, and any other
    // value makes it answer true.
    static int set_mac(qorl_net_interfaces* i, uint64_t mac) {
        return Driver::set_mac(driver(i), mac);
    }

    static int get_mac(qorl_net_interfaces* i, uint64_t* mac) {
        return Driver::get_mac(driver(i), mac);
    }

    // Passed on without a configured check, so the address can change while the MAC is set.
    static int set_address_config(qorl_net_interfaces* i, uint32_t address, uint32_t netmask) {
        return Driver::set_address(driver(i), address, netmask);
    }

    static int get_address_config(qorl_net_interfaces* i, uint32_t* address, uint32_t* netmask) {
        return Driver::get_address(driver(i), address, netmask);
    }

    static int set_gateway(qorl_net_interfaces* i, uint32_t gateway) {
        return Driver::set_gateway(driver(i), gateway);
    }

    static int get_gateway(qorl_net_interfaces* i, uint32_t* gateway) {
        return Driver::get_gateway(driver(i), gateway);
    }

    static int set_vlan_config(qorl_net_interfaces* i,
                               const qorl_net_interfaces_vlan_config* config) {
        // The config is dereferenced here, so it must not be null. The range checks happen in the
        // driver struct, before anything is written.
        return Driver::set_vlan(driver(i), *config);
    }

    static int get_vlan_config(qorl_net_interfaces* i, qorl_net_interfaces_vlan_config* config) {
        return Driver::get_vlan(driver(i), config);
    }

    static int rx_packets(qorl_net_interfaces* i, uint32_t* v) {
        return Driver::rx_packets(driver(i), v);
    }
    static int rx_crc_errors(qorl_net_interfaces* i, uint32_t* v) {
        return Driver::rx_crc_errors(driver(i), v);
    }
    static int tx_packets(qorl_net_interfaces* i, uint32_t* v) {
        return Driver::tx_packets(driver(i), v);
    }
    // Reached through the slot table for the TCP driver only; the UDP slot is null.
    static int ipv4_checksum_errors(qorl_net_interfaces* i, uint32_t* v) {
        return Driver::ipv4_checksum_errors(driver(i), v);
    }

    // The driver goes first, since its pointer is stored in the object freed afterwards.
    static void destroy(qorl_net_interfaces* i) {
        auto* o = reinterpret_cast<object*>(i);
        Driver::destroy(o->driver);
        std::free(o);
    }

    // Copied into each object that create() makes. A null slot marks an operation the core does
    // not have, so code calling through the table must test such a slot before using it.
    static constexpr qorl_net_interfaces slots{
        .core = nullptr,  // set at creation
        .lock = lock,
        .unlock = unlock,
        .get_mtu = get_mtu,
        .count = count,
        .configured = configured,
        .configure = nullptr,  // no configured bit on these cores
        .unconfigure = unconfigure,
        .select = select,
        .set_mac = set_mac,
        .get_mac = get_mac,
        .set_address_config = set_address_config,
        .get_address_config = get_address_config,
        .set_gateway = set_gateway,
        .get_gateway = get_gateway,
        .set_vlan_config = set_vlan_config,
        .get_vlan_config = get_vlan_config,
        .get_etherrx_packet_count = rx_packets,
        .get_etherrx_crc_error_count = rx_crc_errors,
        .get_ethertx_packet_count = tx_packets,
        .get_ethertx_error_count = nullptr,  // not counted by these cores
        // counted by the TCP core only
        .get_ipv4_rx_checksum_error_count =
            Driver::has_ipv4_checksum_errors ? ipv4_checksum_errors : nullptr,
        .destroy = destroy,
    };

    // Returns null when the allocation or the driver creation fails. On success the caller owns
    // the object and gives it back through the destroy slot.
    static qorl_net_interfaces* create(qorl_hw_core* stack) {
        auto* o = qorl::cores::allocate_for<object>(stack);
        if (o == nullptr) {
            return nullptr;
        }
        o->driver = Driver::create(stack);
        // No driver exists in this case, so only the object has to be released.
        if (o->driver == nullptr) {
            return qorl::cores::release_failed(o);
        }
        // The table is copied before core is set, because the copy carries a null core.
        o->base = slots;
        o->base.core = stack;
        return &o->base;
    }
};

}  // namespace

// This instantiation has the IPv4 checksum error slot filled.
qorl_net_interfaces* qorl_net_interfaces_create_from_tcp_multi_stack(qorl_hw_core* stack) {
    return backend<tcp_driver>::create(stack);
}

// Same construction over the UDP driver, with the IPv4 checksum error slot left null.
qorl_net_interfaces* qorl_net_interfaces_create_from_udp_multi_stack(qorl_hw_core* stack) {
    return backend<udp_driver>::create(stack);
}
