// What the UDP and TCP steps of the measurement share: the stack wrapper and
// the interfaces wrapper on the stack_index-th stack core of the protocol,
// with the stack's safe mode off; the interface ids of both sessions; the
// server interface's address, where the client sends; the largest payload
// the framing carries.
#pragma once

#include <cstdint>

#include "configuration.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/v6/address.h"
#include "qorl/v6/net_interface.h"

namespace qorl::v6::latency {

template <typename Stack, hw::v5::core (*find_stack)(hw::v5::core_tree&, std::uint32_t)>
class StackProtocol {
  public:
    // The framing header's 16-bit length counts its own 8 bytes.
    static constexpr std::uint64_t largest_payload = 65535 - 8;

  protected:
    StackProtocol(hw::v5::core_tree& tree, ApplicationConfiguration const& config)
        : config_(config),
          stack_(find_stack(tree, config.stack_index)),
          interfaces_(stack_.core()) {
        stack_.disable_safe_mode().access_value_or_throw();
    }

    // The drivers take the low 16 bits (larger ids are refused earlier).
    std::uint16_t server_interface() const {
        return static_cast<std::uint16_t>(config_.server_interface_id);
    }
    std::uint16_t client_interface() const {
        return static_cast<std::uint16_t>(config_.client_interface_id);
    }

    ipv4_address server_address() {
        auto ip = interfaces_.get_ip_config(server_interface());
        net_interface::ip_config const& server = ip.access_value_or_throw();
        return server.address;
    }

    ApplicationConfiguration const& config_;
    Stack stack_;
    net_interface::net_interfaces interfaces_;
};

}  // namespace qorl::v6::latency
