/*
 * Opens, connects and closes the sessions of one UDP stack from their configuration lines. Slots
 * are claimed first, then each open takes the server, multicast or client path. A client connects
 * its transmit side at once, while the other two wait until poll_source sees a first datagram. The
 * atomic flags of a session carry its state between the parts: tx_connected tells senders they may
 * start, and open tells the cleanup what it still has to close. The close that brings the open
 * count to zero requests the exit.
 */
#include "udp_runtime.h"

#include <algorithm>
#include <string>

#include "application.h"
#include "exit_flag.h"
#include "slots.h"

namespace qorl::v6 {

// The members are initialised in declaration order, and this chain depends on it: udp yields
// session_count, which sizes sessions and senders. A slot needs both directions, so the smaller
// count wins: 64 receive and 32 transmit sessions give 32 slots. first_line_ points into the
// configuration's vector, which must stay alive and unmoved.
UdpRuntime::UdpRuntime(ApplicationConfiguration const& configuration,
                       hw::v5::accelerator& accelerator, hw::v5::core_tree& core_tree)
    : sources(get_sources<UdpSource>(accelerator, configuration.stack_index, "UDP")),
      sinks(get_sinks<UdpSink>(accelerator, configuration.stack_index, "UDP")),
      udp(find_udp_core(core_tree, configuration.stack_index)),
      session_count(std::min(udp.get_rx_session_count(), udp.get_tx_session_count())),
      sessions(session_count),
      senders(sinks.size(), share_of(session_count, static_cast<std::uint32_t>(sinks.size()))),
      first_line_(configuration.sessions.data()),
      stack_index_(configuration.stack_index) {}

// The braces zero every field not set here. The port is passed in because a client connects with 0
// before its port is known.
qorl_udp_session_parameters UdpRuntime::parameters_of(Session const& session,
                                                      std::uint16_t port) const {
    qorl_udp_session_parameters parameters{};
    parameters.interface_id = static_cast<std::uint16_t>(session.configuration->interface_id);
    parameters.port = port;
    return parameters;
}

void UdpRuntime::claim_slots(std::vector<std::uint32_t> const& slots) {
    for (std::uint32_t const slot : slots) {
        if (claim_udp_slot(udp, static_cast<std::uint16_t>(slot)) == slot_claim::held) {
            held_slots_.push_back(slot);
        }
    }
}

void UdpRuntime::open_session(std::uint32_t slot, Session& session) {
    // Decides two things: whether the cleanup may close this slot, and what a failure message says
    // about it.
    bool const held = std::find(held_slots_.begin(), held_slots_.end(), slot) != held_slots_.end();
    // Set first: a slot whose open fails half way is closed too, unless
    // another program holds it.
    session.open.store(!held);
    try {
        open_as_configured(slot, session);
    } catch (std::system_error const& error) {
        open_place place;
        place.session = "Session " + std::to_string(slot) + " (line " +
                        std::to_string(session.configuration - first_line_ + 1) +
                        " of the session file)";
        place.stack = "UDP stack " + std::to_string(stack_index_);
        place.interface_id = static_cast<std::uint16_t>(session.configuration->interface_id);
        place.listen_port = session.configuration->type == SessionConfiguration::client
                                ? std::uint16_t{0}
                                : session.port;
        place.held = held;
        throw_open_failure(error, udp.core(), place, ".\n");
    }
    open_count.fetch_add(1);
}

void UdpRuntime::open_as_configured(std::uint32_t slot, Session& session) {
    switch (session.configuration->type) {
        case SessionConfiguration::server:
            listen_on_session(slot, session);
            break;
        case SessionConfiguration::multicast:
            multicast_listen_on_session(slot, session);
            break;
        case SessionConfiguration::client:
            connect_session(slot, session);
            break;
    }
}

void UdpRuntime::listen_on_session(std::uint32_t slot, Session& session) {
    auto rx = udp.get_rx_session(static_cast<std::uint16_t>(slot));
    auto& receive = rx.access_value_or_throw();
    // Kept in the session because connect_to_sender passes the same port when the transmit side
    // connects.
    session.port = server_port(session.configuration->endpoint);
    receive.listen(parameters_of(session, session.port)).access_value_or_throw();
    session.connect_on_first_datagram = true;
    print_line("session " + std::to_string(slot) + " rx configured");
}

void UdpRuntime::multicast_listen_on_session(std::uint32_t slot, Session& session) {
    auto rx = udp.get_rx_session(static_cast<std::uint16_t>(slot));
    auto& receive = rx.access_value_or_throw();
    ipv4_endpoint const group(session.configuration->endpoint);
    session.port = group.port();
    receive.listen_multicast(*group.address().get(), parameters_of(session, session.port))
        .access_value_or_throw();
    session.connect_on_first_datagram = true;
    print_line("session " + std::to_string(slot) + " rx configured");
}

// The transmit side goes first: the receive side must listen on the source port, which can be read
// only after the connect.
void UdpRuntime::connect_session(std::uint32_t slot, Session& session) {
    auto tx = udp.get_tx_session(static_cast<std::uint16_t>(slot));
    auto& transmit = tx.access_value_or_throw();
    auto rx = udp.get_rx_session(static_cast<std::uint16_t>(slot));
    auto& receive = rx.access_value_or_throw();
    ipv4_endpoint const peer(session.configuration->endpoint);
    transmit.connect(*peer.address().get(), peer.port(), parameters_of(session, 0))
        .access_value_or_throw();
    // Reset before the release store, so a thread that sees get_tx_state() return true also sees
    // the new rate and start time.
    session.throttle.reset(session.configuration->send_bandwidth.bytes);
    session.tx_connected.store(true, std::memory_order_release);
    auto source_port = transmit.get_source_port();
    session.port = source_port.access_value_or_throw();
    // The peer's answers to the client's source port arrive on this slot.
    receive.listen(parameters_of(session, session.port)).access_value_or_throw();
    print_line("session " + std::to_string(slot) + " rx configured");
    print_line("session " + std::to_string(slot) + " tx configured");
}

// poll_source calls this only while tx_connected is false, so datagrams from later senders do not
// change the peer.
void UdpRuntime::connect_to_sender(std::uint32_t slot, Session& session,
                                   std::uint32_t source_address, std::uint16_t source_port) {
    auto tx = udp.get_tx_session(static_cast<std::uint16_t>(slot));
    auto& transmit = tx.access_value_or_throw();
    ipv4_address const sender(source_address);
    transmit.connect(*sender.get(), source_port, parameters_of(session, session.port))
        .access_value_or_throw();
    session.throttle.reset(session.configuration->send_bandwidth.bytes);
    session.tx_connected.store(true, std::memory_order_release);
    // Comes after the store, so a woken sender finds the session connected.
    senders.notify(slot);
}

// Close results are dropped and exceptions swallowed, so close_open_sessions can go on to the next
// slot.
void UdpRuntime::abandon_session(std::uint32_t slot) noexcept {
    try {
        auto rx = udp.get_rx_session(static_cast<std::uint16_t>(slot));
        (void)rx.access_value_or_throw().close();
        auto tx = udp.get_tx_session(static_cast<std::uint16_t>(slot));
        (void)tx.access_value_or_throw().close();
    } catch (...) {
    }
}

void UdpRuntime::discard_waiting() {
    for (auto const& source : sources) {
        source.discard_waiting();
    }
}

void UdpRuntime::close_open_sessions() noexcept {
    for (std::uint32_t slot = 0; slot < sessions.size(); ++slot) {
        // A null configuration marks a slot the run does not use. The exchange reads and clears
        // the flag in one step, so a second call does not close the slot again.
        if (sessions[slot].configuration != nullptr && sessions[slot].open.exchange(false)) {
            abandon_session(slot);
        }
    }
}

void UdpRuntime::close_session(std::uint32_t slot) {
    // Cleared before the closes, so close_open_sessions leaves this slot alone from here on.
    sessions.at(slot).open.store(false);
    auto rx = udp.get_rx_session(static_cast<std::uint16_t>(slot));
    rx.access_value_or_throw().close().access_value_or_throw();
    auto tx = udp.get_tx_session(static_cast<std::uint16_t>(slot));
    tx.access_value_or_throw().close().access_value_or_throw();
    print_line("session " + std::to_string(slot) + " rx closed");
    print_line("session " + std::to_string(slot) + " tx closed");
    // fetch_sub returns the count before the subtraction: with three slots open the closes see 3,
    // 2 and 1, and the last one requests the exit.
    if (open_count.fetch_sub(1) == 1) {
        request_exit();
    }
}

}  // namespace qorl::v6
