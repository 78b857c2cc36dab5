// What the UDP and TCP steps of the measurement share: the stack wrapper and
// the interfaces wrapper on the stack_index-th stack core of the protocol,
// with the stack's safe mode off; the interface ids of both sessions; the
// server interface's address, where the client sends; the largest payload
// the framing carries.
#pragma once

#include <cstdint>
#include <iostream>
#include <string>
#include <system_error>
#include <utility>

#include "configuration.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/v6/address.h"
#include "qorl/v6/net_interface.h"
#include "session_opening.h"

namespace qorl::v6::latency {

template <typename Stack, hw::v5::core (*find_stack)(hw::v5::core_tree&, std::uint32_t)>
class StackProtocol {
  public:
    // The framing header's 16-bit length counts its own 8 bytes.
    static constexpr std::uint64_t largest_payload = 65535 - 8;

  protected:
    StackProtocol(hw::v5::core_tree& tree, ApplicationConfiguration const& config,
                  std::string stack_name)
        : stack_name_(std::move(stack_name)),
          config_(config),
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

    // Where a session of the test opens, in the words of a refused open.
    open_place place_of(std::string const& session, std::uint16_t interface_id,
                        std::uint16_t listen_port, bool held) const {
        open_place place;
        place.session = session;
        place.stack = stack_name_ + " stack " + std::to_string(config_.stack_index);
        place.interface_id = interface_id;
        place.listen_port = listen_port;
        place.held = held;
        return place;
    }

    // An open's outcome: a refusal says what to set up first.
    void check_open(hw::v5::result<void> const& opened, open_place const& place) const {
        try {
            opened.access_value_or_throw();
        } catch (std::system_error const& error) {
            throw_open_failure(error, stack_.core(), place, "\n");
        }
    }

    // A close is best effort (the next run takes over a session left open),
    // but one the card failed is told, not passed over.
    static void report_close(hw::v5::result<void> const& closed, char const* session) {
        if (closed.failed) {
            std::cerr << "Could not close " << session << ": " << closed.error.message()
                      << std::endl;
        }
    }

    ipv4_address server_address() {
        auto ip = interfaces_.get_ip_config(server_interface());
        net_interface::ip_config const& server = ip.access_value_or_throw();
        return server.address;
    }

    std::string stack_name_;
    ApplicationConfiguration const& config_;
    Stack stack_;
    net_interface::net_interfaces interfaces_;
};

}  // namespace qorl::v6::latency
