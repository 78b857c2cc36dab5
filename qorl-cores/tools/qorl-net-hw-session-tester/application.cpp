/*
 * Drives a list of TCP sessions on one stack from opening to closed, in a single thread. run()
 * opens them in index order, then watch() polls the monitor and passes each event to handle().
 * open_count_ holds how many have still to report closed; when it falls to zero, handle() raises
 * the exit flag that ends watch(). open_ marks the sessions to reset on the way out, and held_
 * those claimed by another program, which that reset leaves alone.
 */
#include "application.h"

#include <qorl/cores_c/address.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>

#include "exit_flag.h"
#include "qorl/v6/lookup.h"
#include "session_opening.h"

namespace qorl::v6 {

namespace {

// Call straight after the failing call: errno is read here, and another call in between may change
// it.
[[noreturn]] void throw_errno() {
    throw std::system_error(errno, std::generic_category());
}

void check(int outcome) {
    if (outcome < 0) {
        throw_errno();
    }
}

// The caller owns the result; the constructor hands it to monitor_, whose deleter destroys it.
qorl_tcp_session_monitor* create_monitor(tcp::tcp const& stack) {
    qorl_tcp_session_monitor* monitor = qorl_tcp_session_monitor_create(stack.get());
    if (monitor == nullptr) {
        throw std::system_error(errno, std::generic_category(), "Failed to create session_monitor");
    }
    return monitor;
}

// The leading space is part of each text, as handle() writes it right after the session number.
// Null stands for a state not listed here, and handle() then prints the number alone.
char const* state_text(qorl_tcp_state state) {
    switch (state) {
        case QORL_TCP_STATE_OPENING:
            return " half open";
        case QORL_TCP_STATE_ESTABLISHED:
            return " established";
        case QORL_TCP_STATE_CLOSING:
            return " half closed";
        case QORL_TCP_STATE_CLOSED:
            return " closed";
    }
    return nullptr;
}

}  // namespace

// Members are built in the order the header declares them, each from an earlier one, so moving a
// declaration there can break this chain. The configuration is kept by reference and must outlive
// the object.
Application::Application(ApplicationConfiguration const& configuration)
    : configuration_(configuration),
      accelerator_(create_accelerator(configuration.accelerator)),
      mmio_(get_first_mmio(accelerator_)),
      tree_(mmio_),
      tcp_(find_tcp_core(tree_, configuration.stack_index)),
      monitor_(create_monitor(tcp_)) {}

void Application::open_sessions() {
    auto const& sessions = configuration_.sessions;
    open_.assign(sessions.size(), false);
    held_.assign(sessions.size(), false);
    // A session left open by a run that is gone is taken over before
    // anything opens.
    for (std::size_t index = 0; index < sessions.size(); ++index) {
        held_[index] = claim_tcp_slot(tcp_, static_cast<std::uint16_t>(index)) == slot_claim::held;
    }
    // Entry 0 of the list goes to session 0, and so on. A throw ends the loop, and the sessions
    // already marked in open_ are reset by run().
    for (std::size_t index = 0; index < sessions.size(); ++index) {
        open_session(static_cast<std::uint16_t>(index), sessions[index]);
    }
}

void Application::open_session(std::uint16_t index, SessionConfiguration const& session) {
    // The size checks allow a call before open_sessions() has sized the tables: the session then
    // counts as not held and is not tracked for reset.
    bool const held = index < held_.size() && held_[index];
    if (index < open_.size()) {
        // Set first: the card may open it before a call fails.
        open_[index] = !held;
    }
    try {
        if (session.type == SessionConfiguration::client) {
            connect_session(index, session);
        } else {
            listen_on_session(index, session);
        }
    } catch (std::system_error const& error) {
        open_place place;
        place.session = "Session " + std::to_string(index) + " (line " + std::to_string(index + 1) +
                        " of the session file)";
        place.stack = "TCP stack " + std::to_string(configuration_.stack_index);
        place.interface_id = static_cast<std::uint16_t>(session.interface_id);
        // Reading the port again cannot throw here: listen_on_session() had already accepted the
        // same word before any call that raises a system_error.
        place.listen_port =
            session.type == SessionConfiguration::server ? server_port(session.endpoint) : 0;
        place.held = held;
        throw_open_failure(error, tcp_.core(), place, ".\n");
    }
    ++open_count_;
}

void Application::listen_on_session(std::uint16_t index, SessionConfiguration const& session) {
    qorl_tcp_session_parameters parameters{};
    parameters.interface_id = static_cast<std::uint16_t>(session.interface_id);
    parameters.source_port = server_port(session.endpoint);
    auto hardware = tcp_.get_session(index);
    tcp::session const& handle = hardware.access_value_or_throw();
    // Added to the monitor before the session starts, so that no state change can come before the
    // monitor knows it.
    check(qorl_tcp_session_monitor_add_session(monitor_.get(), handle.get()));
    check(qorl_tcp_session_listen(handle.get(), &parameters));
}

void Application::connect_session(std::uint16_t index, SessionConfiguration const& session) {
    qorl_ipv4_endpoint peer{};
    // A client's address is first parsed here, not with its line, so a malformed one shows only
    // when its turn to open comes.
    if (qorl_parse_ipv4_endpoint(session.endpoint.c_str(), &peer) != 0) {
        throw std::system_error(errno, std::generic_category(), "ipv4_endpoint::ipv4_endpoint()");
    }
    qorl_tcp_session_parameters parameters{};
    parameters.interface_id = static_cast<std::uint16_t>(session.interface_id);
    auto hardware = tcp_.get_session(index);
    tcp::session const& handle = hardware.access_value_or_throw();
    check(qorl_tcp_session_monitor_add_session(monitor_.get(), handle.get()));
    check(qorl_tcp_session_connect(handle.get(), &peer.address, peer.port, &parameters));
}

void Application::handle(qorl_tcp_session_monitor_event const& event) {
    char const* text = state_text(event.state);
    std::cout << "session " << event.session_id << (text != nullptr ? text : "") << std::endl;
    // Being established is all that is tested, so the close follows at once. The session stays
    // counted until its closed event arrives in a later call.
    if (event.state == QORL_TCP_STATE_ESTABLISHED) {
        auto hardware = tcp_.get_session(event.session_id);
        hardware.access_value_or_throw().close().access_value_or_throw();
    } else if (event.state == QORL_TCP_STATE_CLOSED) {
        if (event.session_id < open_.size()) {
            open_[event.session_id] = false;
        }
        // The first test keeps the unsigned count from wrapping from 0 to 65535. With three
        // sessions open it goes 2, 1, 0, and the third closed event asks for exit.
        if (open_count_ > 0 && --open_count_ == 0) {
            request_exit();
        }
    }
}

void Application::close_left_open() noexcept {
    for (std::size_t index = 0; index < open_.size(); ++index) {
        if (open_[index]) {
            auto hardware = tcp_.get_session(static_cast<std::uint16_t>(index));
            // This also runs while an error is on its way out of run(), so a failed lookup is
            // skipped and the outcome of the reset is dropped.
            if (!hardware.failed) {
                (void)hardware.access_value_or_throw().reset();
            }
            open_[index] = false;
        }
    }
}

void Application::run() {
    std::cout << "Started." << std::endl;
    try {
        open_sessions();
        watch();
    } catch (...) {
        // Covers a failure halfway through opening as well as one while watching; the first error
        // is what the caller gets.
        close_left_open();
        throw;
    }
    // Stopped by a signal: what is still open goes too.
    close_left_open();
}

void Application::watch() {
    std::vector<qorl_tcp_session_monitor_event> events;
    while (!is_exit_requested()) {
        // Read again on each round, as it sizes the event buffer for the poll.
        std::size_t const count = qorl_tcp_session_monitor_count(monitor_.get());
        if (count == 0) {
            // Nothing to watch: wait for a signal without taking a whole CPU.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        events.assign(count, qorl_tcp_session_monitor_event{});
        ssize_t const changed =
            qorl_tcp_session_monitor_poll_events(monitor_.get(), events.data(), events.size());
        if (changed < 0) {
            throw_errno();
        }
        // Bounded by count too, so that the loop never reads past the buffer whatever the poll
        // returns.
        for (ssize_t i = 0; i < changed && static_cast<std::size_t>(i) < count; ++i) {
            handle(events[static_cast<std::size_t>(i)]);
        }
    }
}

}  // namespace qorl::v6
