// ARP server, client and table of a stack.
#pragma once

#include <cstdint>
#include <optional>

#include "qorl/cores_c/arp.h"
#include "qorl/v6/address.h"
#include "qorl/v6/config_core.h"

namespace qorl::v6::arp {

// Default-made with both addresses zero; fetch relies on this when it makes an empty entry for the
// C call to fill.
struct arp_entry {
    ipv4_address ip;
    mac_address mac;
};

// Methods forward to the C library through get(), which is null once the object is moved from, so
// call them only on an object that still owns its handle. A failed creation throws at once, while
// a failed command or fetch comes back as a result that throws only when accessed.
class arp : public detail::config_core<qorl_arp, &qorl_arp_create, &qorl_arp_destroy> {
  public:
    explicit arp(hw::v5::core const& stack) : config_core(stack, "Failed to create arp") {}

    bool server_enabled() const { return qorl_arp_server_enabled(get()); }
    // The C call runs first, as the argument; command() then captures errno before anything else
    // can change it.
    hw::v5::result<void> server_enable() { return detail::command(qorl_arp_server_enable(get())); }
    hw::v5::result<void> server_disable() {
        return detail::command(qorl_arp_server_disable(get()));
    }

    hw::v5::result<std::uint16_t> get_client_timeout() const {
        return detail::fetch<std::uint16_t>(
            [this](std::uint16_t* value) { return qorl_arp_get_client_timeout(get(), value); });
    }
    hw::v5::result<void> set_client_timeout(std::uint16_t timeout_ms) {
        return detail::command(qorl_arp_set_client_timeout(get(), timeout_ms));
    }

    std::uint16_t table_get_max_entry() const { return qorl_arp_table_get_max_entry(get()); }
    // index goes to the library unchecked here. An error return becomes a failed result, and
    // whatever was written to the entry is dropped.
    hw::v5::result<arp_entry> table_get_entry(std::uint16_t index) const {
        return detail::fetch<arp_entry>([this, index](arp_entry* entry) {
            return qorl_arp_table_get_entry(get(), index, entry->ip.get(), entry->mac.get());
        });
    }
    // The entry at index, none for an empty position; a failed read fails.
    hw::v5::result<std::optional<arp_entry>> table_read_position(std::uint16_t index) const {
        // There are three outcomes: 0 with used true gives the entry, 0 with used false is a
        // success holding an empty optional, and a negative outcome is a failure. A caller
        // therefore tests the result first, then the optional.
        return detail::fetch<std::optional<arp_entry>>([this,
                                                        index](std::optional<arp_entry>* position) {
            // The C call needs real storage to write to, which an empty optional does not offer.
            arp_entry entry;
            bool used = false;
            int const outcome =
                qorl_arp_table_read_position(get(), index, &used, entry.ip.get(), entry.mac.get());
            if (outcome == 0 && used) {
                *position = entry;
            }
            return outcome;
        });
    }
    hw::v5::result<void> table_add_entry(ipv4_address const& ip, mac_address const& mac) {
        return detail::command(qorl_arp_table_add_entry(get(), ip.get(), mac.get()));
    }
    hw::v5::result<void> table_delete_entry(ipv4_address const& ip) {
        return detail::command(qorl_arp_table_delete_entry(get(), ip.get()));
    }
    hw::v5::result<mac_address> table_find_mac(ipv4_address const& ip) const {
        // Capturing ip by reference is enough because fetch runs the lambda before it returns.
        return detail::fetch<mac_address>([this, &ip](mac_address* mac) {
            return qorl_arp_table_find_mac(get(), ip.get(), mac->get());
        });
    }
    hw::v5::result<void> table_flush_dynamic_entries() {
        return detail::command(qorl_arp_table_flush_dynamic_entries(get()));
    }

    hw::v5::result<std::uint16_t> table_get_dynamic_lifetime() const {
        return detail::fetch<std::uint16_t>([this](std::uint16_t* value) {
            return qorl_arp_table_get_dynamic_lifetime(get(), value);
        });
    }
    // Takes seconds, unlike the client timeout, which is in milliseconds.
    hw::v5::result<void> table_set_dynamic_lifetime(std::uint16_t seconds) {
        return detail::command(qorl_arp_table_set_dynamic_lifetime(get(), seconds));
    }
};

}  // namespace qorl::v6::arp
