/*
 * Looks up a stack's interface count and addresses, reading the cores afresh on each call and
 * keeping no state. The caller's ull flag picks the path: a ULL session core is followed through
 * its parent to sibling sub-cores, while a STD core is read from its own registers and pages. An
 * id out of range, an unconfigured interface and a zero address all give the same empty result.
 */
#include "sim/models/stack_interfaces.h"

#include "sim/hardware_ids.h"
#include "sim/models/eth_ull.h"
#include "sim/models/ipv4_ull.h"

namespace qorl::sim {

namespace {

struct siblings {
    core_context* ipv4 = nullptr;
    core_context* ethernet = nullptr;
};

// The first IPv4 and Ethernet sub-cores beside the session core.
siblings siblings_of(core_context& session_core) {
    siblings found;
    core_context* top = session_core.parent();
    // Without a parent both pointers stay null, which callers turn into a count of 0 or no
    // address.
    if (top == nullptr) {
        return found;
    }
    for (core_context* child : top->children()) {
        if (child->config().hardware_id == hardware_id::ipv4_ull && found.ipv4 == nullptr) {
            found.ipv4 = child;
        } else if (child->config().hardware_id == hardware_id::ethernet_ull &&
                   found.ethernet == nullptr) {
            found.ethernet = child;
        }
    }
    return found;
}

}  // namespace

uint32_t ull_interface_count(core_context& session_core) {
    const siblings found = siblings_of(session_core);
    return found.ipv4 == nullptr ? 0 : ipv4_ull::interfaces(*found.ipv4);
}

std::optional<uint32_t> ull_interface_address(core_context& session_core, uint32_t id) {
    const siblings found = siblings_of(session_core);
    if (found.ipv4 == nullptr) {
        return std::nullopt;
    }
    const core_context& ipv4 = *found.ipv4;
    // The range test runs first, so is_configured only sees ids below the count: with 4
    // interfaces, id 4 stops here.
    if (id >= ipv4_ull::interfaces(ipv4) || !ipv4_ull::is_configured(ipv4, id)) {
        return std::nullopt;
    }
    const uint32_t address = ipv4_ull::address_of(ipv4, id);
    // Without an Ethernet sub-core the IPv4 side alone decides; with one, the MAC index is bounded
    // before mac_is_up uses it.
    if (found.ethernet != nullptr) {
        const uint32_t mac = ipv4_ull::mac_index_of(ipv4, id);
        if (mac >= eth_ull::mac_entries(*found.ethernet) ||
            !eth_ull::mac_is_up(*found.ethernet, mac)) {
            return std::nullopt;
        }
    }
    if (address == 0) {
        return std::nullopt;
    }
    return address;
}

uint32_t stack_interface_count(core_context& core, bool ull,
                               const qorl_hw_register_description& count) {
    return ull ? ull_interface_count(core) : static_cast<uint32_t>(core.get(count));
}

std::optional<uint32_t> stack_interface_address(core_context& core, bool ull,
                                                const qorl_hw_register_description& count,
                                                uint32_t id) {
    if (ull) {
        return ull_interface_address(core, id);
    }
    if (id >= stack_interface_count(core, false, count)) {
        return std::nullopt;
    }
    // The id is the page number, hence the bound above.
    const uint64_t mac = core.get_page(0, id, std_interface::mac);
    const uint32_t address = static_cast<uint32_t>(core.get_page(0, id, std_interface::address));
    if (mac == 0 || address == 0) {
        return std::nullopt;
    }
    return address;
}

}  // namespace qorl::sim
