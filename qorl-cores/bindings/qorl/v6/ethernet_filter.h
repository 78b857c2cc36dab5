// Receive filter of a ULL stack.
#pragma once

#include <cstdint>

#include "qorl/cores_c/ethernet_filter.h"
#include "qorl/v6/config_core.h"

namespace qorl::v6::ethernet_filter {

// Wraps the C handle of one stack's filter: the base class is given the create and destroy
// functions, and the methods pass the handle from get() to the C library. Switching methods hand
// the return code to detail::command, so a failure shows only in the result the caller gets back.
// The class adds no fields, so every query asks the library again instead of a cached copy.
class ethernet_filter
    : public detail::config_core<qorl_ethernet_filter, &qorl_ethernet_filter_create,
                                 &qorl_ethernet_filter_destroy> {
  public:
    explicit ethernet_filter(hw::v5::core const& stack)
        : config_core(stack, "Failed to create ethernet_filter") {}

    bool is_enabled() const { return qorl_ethernet_filter_is_enabled(get()); }
    hw::v5::result<void> enable() { return detail::command(qorl_ethernet_filter_enable(get())); }
    hw::v5::result<void> disable() { return detail::command(qorl_ethernet_filter_disable(get())); }

    // A bare bool has no room for an error, unlike the result of udp_session_copy_enabled.
    bool unicast_promiscuous_enabled() const {
        return qorl_ethernet_filter_unicast_promiscuous_enabled(get());
    }
    hw::v5::result<void> enable_unicast_promiscuous() {
        return detail::command(qorl_ethernet_filter_enable_unicast_promiscuous(get()));
    }
    hw::v5::result<void> disable_unicast_promiscuous() {
        return detail::command(qorl_ethernet_filter_disable_unicast_promiscuous(get()));
    }

    // The answer arrives through the out-parameter and the return value carries the status, which
    // keeps "off" apart from "could not be read". session_id is passed on without a range check
    // here.
    hw::v5::result<bool> udp_session_copy_enabled(std::uint16_t session_id) const {
        return detail::fetch<bool>([this, session_id](bool* enabled) {
            return qorl_ethernet_filter_udp_session_copy_enabled(get(), session_id, enabled);
        });
    }
    hw::v5::result<void> enable_udp_session_copy(std::uint16_t session_id) {
        return detail::command(qorl_ethernet_filter_enable_udp_session_copy(get(), session_id));
    }
    hw::v5::result<void> disable_udp_session_copy(std::uint16_t session_id) {
        return detail::command(qorl_ethernet_filter_disable_udp_session_copy(get(), session_id));
    }
};

}  // namespace qorl::v6::ethernet_filter
