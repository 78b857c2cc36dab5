/*
 * Prepares a session slot before an open and explains an open that failed. The claim functions
 * read the slot's state first, count the card's users only when it is in use, and reset or close
 * it only when that count is zero. After a failure, throw_open_failure asks refusal_reason for an
 * explanation and attaches it to the original error, which otherwise goes on unchanged.
 */
#include "session_opening.h"

#include <cerrno>
#include <exception>

#include "qorl/v6/address.h"
#include "qorl/v6/net_interface.h"

namespace qorl::v6 {

namespace {

// A count that cannot be read is taken as other users: a session of a
// program still running is never taken from it.
bool others_use(hw::v5::core const& stack) {
    return qorl_hw_accelerator_count_users(stack.mmio().accelerator().descriptor().get()) != 0;
}

// The text of the address as the tools write it, or empty.
std::string text_of(ipv4_address const& address) {
    char buffer[32] = {};
    return qorl_print_ipv4_address(address.get(), buffer, sizeof buffer) < 0 ? std::string()
                                                                             : std::string(buffer);
}

}  // namespace

slot_claim claim_tcp_slot(tcp::tcp const& stack, std::uint16_t slot) {
    auto made = stack.get_session(slot);
    tcp::session const& session = made.access_value_or_throw();
    auto state = session.get_state();
    if (state.access_value_or_throw() == QORL_TCP_STATE_CLOSED) {
        return slot_claim::free;
    }
    if (others_use(stack.core())) {
        return slot_claim::held;
    }
    // The result is checked, so taken_over is returned only after a reset that succeeded.
    session.reset().access_value_or_throw();
    return slot_claim::taken_over;
}

slot_claim claim_udp_slot(udp::udp const& stack, std::uint16_t slot) {
    auto rx = stack.get_rx_session(slot);
    udp::rx_session const& receive = rx.access_value_or_throw();
    auto tx = stack.get_tx_session(slot);
    udp::tx_session const& transmit = tx.access_value_or_throw();
    // Both states are read before anything is closed, so a failed read leaves the slot untouched.
    // One open half is enough to make the slot count as in use, and only the open halves are
    // closed.
    auto rx_state = receive.get_state();
    auto tx_state = transmit.get_state();
    bool const receiving = rx_state.access_value_or_throw() != 0;
    bool const sending = tx_state.access_value_or_throw() != 0;
    if (!receiving && !sending) {
        return slot_claim::free;
    }
    if (others_use(stack.core())) {
        return slot_claim::held;
    }
    if (receiving) {
        receive.close().access_value_or_throw();
    }
    if (sending) {
        transmit.close().access_value_or_throw();
    }
    return slot_claim::taken_over;
}

std::string refusal_reason(hw::v5::core const& stack, open_place const& place) {
    if (place.held) {
        return place.session +
               " is open already, by another program using the card: stop it "
               "first, or choose another stack";
    }
    std::string const interface =
        "interface " + std::to_string(place.interface_id) + " of " + place.stack;
    try {
        net_interface::net_interfaces const interfaces(stack);
        std::uint16_t const count = interfaces.count();
        // A count of zero is not taken as a limit. With a count of 2, ids 0 and 1 pass and 2 is
        // refused.
        if (count != 0 && place.interface_id >= count) {
            return place.session + " opens on " + interface + ", which has only " +
                   std::to_string(count) + " interface(s)";
        }
        bool const configured = interfaces.configured(place.interface_id);
        auto ip = interfaces.get_ip_config(place.interface_id);
        if (ip.failed) {
            return {};
        }
        ipv4_address const& address = ip.access_value_or_throw().address;
        if (!configured || address.to_int() == 0) {
            return place.session + " opens on " + interface +
                   ", which has no address or no link: configure the interface first";
        }
        // Tried last, once the interface is known to have an address, because it is only a guess;
        // an active open has port 0 and skips it.
        if (place.listen_port != 0) {
            return place.session + " cannot listen on port " + std::to_string(place.listen_port) +
                   " of " + interface + " (" + text_of(address) +
                   "): another program may hold the port";
        }
    } catch (std::exception const&) {
        // The reason stays untold; the refusal itself is reported.
    }
    return {};
}

// Copying the system_error keeps its code(), so handlers that test the code work as before and
// only what() grows.
open_failure::open_failure(std::system_error const& error, std::string const& reason,
                           std::string const& joint)
    : std::system_error(error), text_(std::string(error.what()) + joint + reason) {}

void throw_open_failure(std::system_error const& error, hw::v5::core const& stack,
                        open_place const& place, std::string const& joint) {
    if (error.code() == std::errc::host_unreachable) {
        std::string const reason = refusal_reason(stack, place);
        if (!reason.empty()) {
            throw open_failure(error, reason, joint);
        }
    }
    // Rethrows the exception being handled with its own type; called outside a handler, this would
    // end the program through std::terminate.
    throw;
}

}  // namespace qorl::v6
