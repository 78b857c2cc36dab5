// IGMP multicast membership of a UDP stack.
#pragma once

#include "qorl/cores_c/igmp.h"
#include "qorl/v6/config_core.h"

namespace qorl::v6::igmp {

// Ties a C handle to a stack through its base class; the two switches return a result to be
// checked, while enabled() queries the library anew on each call.
class igmp : public detail::config_core<qorl_igmp, &qorl_igmp_create, &qorl_igmp_destroy> {
  public:
    explicit igmp(hw::v5::core const& stack) : config_core(stack, "Failed to create IGMP") {}

    bool enabled() const { return qorl_igmp_enabled(get()); }
    hw::v5::result<void> enable() { return detail::command(qorl_igmp_enable(get())); }
    hw::v5::result<void> disable() { return detail::command(qorl_igmp_disable(get())); }
};

}  // namespace qorl::v6::igmp
