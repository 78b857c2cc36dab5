// Answering of ICMP echo requests by a stack.
#pragma once

#include "qorl/cores_c/icmp.h"
#include "qorl/v6/config_core.h"

namespace qorl::v6::icmp {

// Holds one C handle through its base class and switches the answering on and off; enabled()
// returns a bare bool, while the two switches report failure in their result.
class icmp : public detail::config_core<qorl_icmp, &qorl_icmp_create, &qorl_icmp_destroy> {
  public:
    explicit icmp(hw::v5::core const& stack) : config_core(stack, "Failed to create ICMP") {}

    bool enabled() const { return qorl_icmp_enabled(get()); }
    hw::v5::result<void> enable() { return detail::command(qorl_icmp_enable(get())); }
    hw::v5::result<void> disable() { return detail::command(qorl_icmp_disable(get())); }
};

}  // namespace qorl::v6::icmp
