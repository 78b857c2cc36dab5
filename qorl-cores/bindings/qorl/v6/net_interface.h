// Network interfaces of a stack: state, IPv4 configuration, gateway, MAC and
// VLAN of each.
#pragma once

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

#include "qorl/cores_c/net_interfaces.h"
#include "qorl/v6/address.h"
#include "qorl/v6/config_core.h"

namespace qorl::v6::net_interface {

// Moves per-interface settings between callers and the C library, which is given the stack's
// handle and an interface id on each call. IP settings are converted between this struct and the C
// one, gateway and MAC are exchanged through the pointers of their address wrappers, and the VLAN
// settings are the C struct itself. The class reports failed reads and writes in results, whereas
// the two VLAN text functions at the end throw.
struct ip_config {
    ipv4_address address;
    ipv4_address netmask;
};

class net_interfaces : public detail::config_core<qorl_net_interfaces, &qorl_net_interfaces_create,
                                                  &qorl_net_interfaces_destroy> {
  public:
    using vlan_config = qorl_net_interfaces_vlan_config;

    explicit net_interfaces(hw::v5::core const& stack)
        : config_core(stack, "Failed to create net_interfaces") {}

    std::uint16_t count() const { return qorl_net_interfaces_count(get()); }
    // The id is not checked against count() here, and a bare bool cannot tell a bad id from an
    // unconfigured interface.
    bool configured(std::uint16_t id) const { return qorl_net_interfaces_configured(get(), id); }
    hw::v5::result<void> configure(std::uint16_t id) {
        return detail::command(qorl_net_interfaces_configure(get(), id));
    }
    hw::v5::result<void> unconfigure(std::uint16_t id) {
        return detail::command(qorl_net_interfaces_unconfigure(get(), id));
    }

    hw::v5::result<ip_config> get_ip_config(std::uint16_t id) const {
        return detail::fetch<ip_config>([this, id](ip_config* config) {
            // Zeroed because the conversion below runs even when the call fails; it then still
            // reads defined bytes.
            qorl_net_interfaces_ip_config raw{};
            // Kept until after the conversion so that fetch still receives the status of the call.
            int outcome = qorl_net_interfaces_get_ip_config(get(), id, &raw);
            *config = ip_config{ipv4_address(raw.address), ipv4_address(raw.netmask)};
            return outcome;
        });
    }
    hw::v5::result<void> set_ip_config(std::uint16_t id, ip_config const& config) {
        // Values are matched by position, so address must stay before netmask; both have the same
        // type, and a swap would still compile.
        qorl_net_interfaces_ip_config raw{*config.address.get(), *config.netmask.get()};
        return detail::command(qorl_net_interfaces_set_ip_config(get(), id, &raw));
    }

    hw::v5::result<ipv4_address> get_gateway(std::uint16_t id) const {
        // The library writes straight into the wrapper's own storage, so no raw copy is needed as
        // in get_ip_config.
        return detail::fetch<ipv4_address>([this, id](ipv4_address* gateway) {
            return qorl_net_interfaces_get_gateway(get(), id, gateway->get());
        });
    }
    hw::v5::result<void> set_gateway(std::uint16_t id, ipv4_address const& gateway) {
        return detail::command(qorl_net_interfaces_set_gateway(get(), id, gateway.get()));
    }

    hw::v5::result<mac_address> get_mac(std::uint16_t id) const {
        return detail::fetch<mac_address>([this, id](mac_address* mac) {
            return qorl_net_interfaces_get_mac(get(), id, mac->get());
        });
    }
    hw::v5::result<void> set_mac(std::uint16_t id, mac_address const& mac) {
        return detail::command(qorl_net_interfaces_set_mac(get(), id, mac.get()));
    }

    hw::v5::result<vlan_config> get_vlan_config(std::uint16_t id) const {
        return detail::fetch<vlan_config>([this, id](vlan_config* config) {
            return qorl_net_interfaces_get_vlan_config(get(), id, config);
        });
    }
    hw::v5::result<void> set_vlan_config(std::uint16_t id, vlan_config const& config) {
        return detail::command(qorl_net_interfaces_set_vlan_config(get(), id, &config));
    }
};

// "id 100 pcp voice dei false".
inline std::string print_vlan_config(qorl_net_interfaces_vlan_config const& config) {
    char buffer[64];
    int length = qorl_net_interfaces_print_vlan_config(&config, buffer, sizeof buffer);
    // A negative length is a failed call, whose reason is taken from errno.
    if (length < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "qorl_net_interfaces_print_vlan_config()");
    }
    // The 64-byte buffer holds 63 characters and the terminator, so a longer text cannot have
    // fitted. The sample above takes 26. errno plays no part here, hence a different exception
    // type.
    if (length > 63) {
        throw std::logic_error("qorl_net_interfaces_print_vlan_config()");
    }
    // Builds a std::string from the local array, so the caller gets its own copy.
    return buffer;
}

// A priority by its name ("voice": 5).
inline std::uint32_t parse_vlan_pcp(std::string const& name) {
    std::uint32_t pcp = 0;
    // On failure the zero in pcp never reaches the caller, who would otherwise take it for a real
    // priority.
    if (qorl_net_interfaces_parse_vlan_pcp(name.c_str(), &pcp) < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "qorl_net_interfaces_parse_vlan_pcp()");
    }
    return pcp;
}

}  // namespace qorl::v6::net_interface
