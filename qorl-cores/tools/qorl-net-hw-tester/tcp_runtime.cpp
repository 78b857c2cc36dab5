#include "tcp_runtime.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "application.h"
#include "exit_flag.h"
#include "qorl/v6/address.h"
#include "slots.h"

namespace qorl::v6 {

namespace {

// Read when the program starts, like the hardware identifiers.
const std::uint16_t zero_window = QORL_TCP_ZERO_WINDOW;

// How long the bytes of a session its peer ended may take to be counted, and
// how long the sessions of a run that stops may take to close.
constexpr auto end_grace = std::chrono::milliseconds(200);
constexpr auto closing_time = std::chrono::seconds(1);

// The event task after its last event: it polls on for a while (longer
// while a sender waits for credit, which the card sends within microseconds
// when it keeps up), then naps credit_nap at a time while a sender waits,
// else sleeps until one does, at most events_sleep (a state change or the
// end of the run wakes nobody). With processors to spare it polls long
// enough that a steady transfer never waits for its wake; on two or fewer
// its polling would take the card's processor.
constexpr auto events_spin_time = std::chrono::microseconds(500);
constexpr auto events_spin_time_few = std::chrono::microseconds(20);
constexpr auto credit_spin_time = std::chrono::microseconds(500);
constexpr auto credit_spin_time_few = std::chrono::microseconds(50);
constexpr auto credit_nap = std::chrono::microseconds(20);
constexpr auto events_sleep = std::chrono::milliseconds(1);

[[noreturn]] void throw_errno() {
    throw std::system_error(errno, std::generic_category());
}

}  // namespace

TcpRuntime::TcpRuntime(ApplicationConfiguration const& configuration,
                       hw::v5::accelerator& accelerator, hw::v5::core_tree& core_tree)
    : sources(get_sources<TcpSource>(accelerator, configuration.stack_index, "TCP")),
      sinks(get_sinks<TcpSink>(accelerator, configuration.stack_index, "TCP")),
      tcp(find_tcp_core(core_tree, configuration.stack_index)),
      session_count(tcp.get_session_count()),
      sessions(session_count),
      senders(sinks.size(), share_of(session_count, static_cast<std::uint32_t>(sinks.size()))),
      sends_(configuration.mode != ApplicationConfiguration::rx),
      // A loopback run echoes what it receives without counting it.
      receives_(configuration.mode == ApplicationConfiguration::rx ||
                configuration.mode == ApplicationConfiguration::both),
      first_line_(configuration.sessions.data()),
      stack_index_(configuration.stack_index),
      context_([this](std::uint32_t slot, qorl_tcp_state state,
                      const qorl_tcp_state_info* info) { on_state_change(slot, state, info); },
               [this](std::uint32_t slot, std::uint32_t credit) { on_credit_change(slot, credit); },
               [this] { on_emi_error(); }),
      events_(get_tcp_events_source(accelerator, configuration.stack_index)),
      events_source_(context_.get(), &qorl_tcp_context_on_emi_data),
      empty_polls_(sources.size()) {}

qorl_tcp_session_parameters TcpRuntime::parameters_of(SessionConfiguration const& configuration,
                                                      std::uint16_t source_port) const {
    qorl_tcp_session_parameters parameters{};
    parameters.interface_id = static_cast<std::uint16_t>(configuration.interface_id);
    parameters.source_port = source_port;
    parameters.mss = static_cast<std::uint16_t>(configuration.mss.bytes);
    parameters.window = configuration.window.bytes == 0
                            ? zero_window
                            : static_cast<std::uint16_t>(configuration.window.bytes);
    parameters.retry_timeout = configuration.retry_timeout;
    parameters.instant_ack = configuration.instant_ack ? 1 : 0;
    return parameters;
}

open_place TcpRuntime::place_of(std::uint32_t slot, Session const& session,
                                std::uint16_t port) const {
    open_place place;
    place.session = "Session " + std::to_string(slot) + " (line " +
                    std::to_string(session.configuration - first_line_ + 1) +
                    " of the session file)";
    place.stack = "TCP stack " + std::to_string(stack_index_);
    place.interface_id = static_cast<std::uint16_t>(session.configuration->interface_id);
    place.listen_port = port;
    place.held = std::find(held_slots_.begin(), held_slots_.end(), slot) != held_slots_.end();
    return place;
}

void TcpRuntime::claim_slots(std::vector<std::uint32_t> const& slots) {
    bool taken = false;
    for (std::uint32_t const slot : slots) {
        switch (claim_tcp_slot(tcp, static_cast<std::uint16_t>(slot))) {
            case slot_claim::free:
                break;
            case slot_claim::taken_over:
                taken = true;
                break;
            case slot_claim::held:
                held_slots_.push_back(slot);
                break;
        }
    }
    if (taken) {
        v6::discard_waiting(events_);
    }
}

void TcpRuntime::open_session(std::uint32_t slot, Session& session) {
    std::uint16_t port = 0;
    try {
        switch (session.configuration->type) {
            case SessionConfiguration::client:
                connect_session(slot, session);
                break;
            case SessionConfiguration::server:
                port = server_port(session.configuration->endpoint);
                listen_on_session(slot, session);
                break;
            case SessionConfiguration::multicast:
                throw std::runtime_error("No multicast on TCP");
        }
    } catch (std::system_error const& error) {
        open_place const place = place_of(slot, session, port);
        if (!place.held) {
            // The card may have opened it before the call failed: left so,
            // it would refuse every later run.
            try {
                auto handle = tcp.get_session(static_cast<std::uint16_t>(slot));
                (void)handle.access_value_or_throw().reset();
            } catch (...) {
            }
        }
        throw_open_failure(error, tcp.core(), place, ".\n");
    }
    session.state.store(Session::opening, std::memory_order_release);
}

void TcpRuntime::connect_session(std::uint32_t slot, Session& session) {
    ipv4_endpoint const peer(session.configuration->endpoint);
    qorl_tcp_session_parameters const parameters = parameters_of(*session.configuration, 0);
    auto handle = tcp.get_session(static_cast<std::uint16_t>(slot));
    handle.access_value_or_throw()
        .connect(*peer.address().get(), peer.port(), parameters)
        .access_value_or_throw();
}

void TcpRuntime::listen_on_session(std::uint32_t slot, Session& session) {
    std::uint16_t const port = server_port(session.configuration->endpoint);
    qorl_tcp_session_parameters const parameters = parameters_of(*session.configuration, port);
    auto handle = tcp.get_session(static_cast<std::uint16_t>(slot));
    handle.access_value_or_throw().listen(parameters).access_value_or_throw();
}

void TcpRuntime::close_session(std::uint32_t slot) {
    sessions.at(slot).close_asked.store(true, std::memory_order_release);
    auto handle = tcp.get_session(static_cast<std::uint16_t>(slot));
    handle.access_value_or_throw().close().access_value_or_throw();
}

void TcpRuntime::abandon_session(std::uint32_t slot) noexcept {
    sessions.at(slot).close_asked.store(true, std::memory_order_release);
    try {
        auto handle = tcp.get_session(static_cast<std::uint16_t>(slot));
        (void)handle.access_value_or_throw().close();
    } catch (...) {
    }
}

void TcpRuntime::discard_waiting() {
    v6::discard_waiting(events_);
    for (auto const& source : sources) {
        source.discard_waiting();
    }
}

void TcpRuntime::close_open_sessions() noexcept {
    auto const is_open = [](Session const& session) {
        return session.configuration != nullptr &&
               session.state.load(std::memory_order_acquire) != Session::closed;
    };
    bool any = false;
    for (std::uint32_t slot = 0; slot < sessions.size(); ++slot) {
        if (is_open(sessions[slot])) {
            abandon_session(slot);
            any = true;
        }
    }
    auto const give_up = std::chrono::steady_clock::now() + closing_time;
    try {
        while (any && std::chrono::steady_clock::now() < give_up) {
            if (data_stream::poll_once(events_, events_source_) < 0) {
                return;
            }
            context_.rethrow_if_failed();
            any = std::any_of(sessions.begin(), sessions.end(), is_open);
        }
    } catch (...) {
        // The run is ending on another failure, or on a signal: nothing more
        // to do here.
    }
    // A close waits for the peer to take the bytes still queued; one that
    // stopped reading (this run's own other end, say) never does. What is
    // left open is reset, so that the next run finds the stack free.
    for (std::uint32_t slot = 0; slot < sessions.size(); ++slot) {
        if (is_open(sessions[slot])) {
            try {
                auto handle = tcp.get_session(static_cast<std::uint16_t>(slot));
                (void)handle.access_value_or_throw().reset();
            } catch (...) {
            }
        }
    }
}

bool TcpRuntime::is_done(Session const& session) const {
    std::uint64_t const size = session.configuration->size.bytes;
    return (!sends_ || session.sent.load(std::memory_order_relaxed) >= size) &&
           has_received_all(session);
}

bool TcpRuntime::has_received_all(Session const& session) const {
    return !receives_ ||
           session.received.load(std::memory_order_relaxed) >= session.configuration->size.bytes;
}

void TcpRuntime::note_early_end(std::uint32_t slot, Session& session, Session::early_end how) {
    session.ended_early = how;
    session.received_at_end = session.received.load(std::memory_order_relaxed);
    session.end_deadline = std::chrono::steady_clock::now() + end_grace;
    session.empty_polls_at_end = empty_polls_of(slot);
}

std::uint64_t TcpRuntime::empty_polls_of(std::uint32_t slot) const {
    std::uint32_t const share =
        share_of(session_count, static_cast<std::uint32_t>(empty_polls_.size()));
    return share == 0 ? 0 : empty_polls_.at(slot / share).count.load(std::memory_order_acquire);
}

bool TcpRuntime::is_tx_buffer_full(Session& session, std::uint32_t size) {
    std::uint32_t credit = session.credit.load(std::memory_order_relaxed);
    do {
        if (credit < size) {
            // The event task may sleep: the credit it brings is wanted now.
            if (!events_wake_.credit_wanted.load(std::memory_order_relaxed) &&
                !events_wake_.credit_wanted.exchange(true, std::memory_order_seq_cst)) {
                events_wake_.wake.notify();
            }
            return true;
        }
    } while (
        !session.credit.compare_exchange_weak(credit, credit - size, std::memory_order_relaxed));
    return false;
}

void TcpRuntime::on_credit_change(std::uint32_t slot, std::uint32_t credit) {
    sessions.at(slot).credit.store(credit, std::memory_order_relaxed);
    // A sender still short of credit says so again.
    events_wake_.credit_wanted.store(false, std::memory_order_seq_cst);
    senders.notify(slot);
}

void TcpRuntime::on_state_change(std::uint32_t slot, qorl_tcp_state state,
                                 const qorl_tcp_state_info* info) {
    Session& session = sessions.at(slot);
    if (session.configuration == nullptr) {
        return;  // not a session of this run
    }
    std::string const name = "session " + std::to_string(slot);
    switch (state) {
        case QORL_TCP_STATE_ESTABLISHED:
            session.throttle.reset(session.configuration->send_bandwidth.bytes);
            session.state.store(Session::established, std::memory_order_release);
            senders.notify(slot);
            print_line(name + " established");
            break;
        case QORL_TCP_STATE_CLOSING:
            print_line(name + " half closed");
            if (!session.close_asked.load(std::memory_order_acquire) &&
                !has_received_all(session)) {
                note_early_end(slot, session, Session::early_end::close);
            }
            break;
        case QORL_TCP_STATE_CLOSED: {
            bool const reset = info != nullptr && info->reset_by_peer != 0;
            std::uint8_t const was =
                session.state.exchange(Session::closed, std::memory_order_acq_rel);
            bool const was_open = was != Session::closed;
            senders.notify(slot);
            print_line(name + (reset ? " reset by peer" : " closed"));
            // Bytes handed to the card are not yet the peer's: only a close
            // that ends without a reset shows that every one reached it.
            bool const unconfirmed = sends_ && session.configuration->size.bytes > 0;
            if (reset && was_open && (unconfirmed || !is_done(session))) {
                session.sent_unconfirmed = unconfirmed;
                note_early_end(slot, session, Session::early_end::reset);
            } else if (!reset && was == Session::opening &&
                       session.configuration->type == SessionConfiguration::client &&
                       !session.close_asked.load(std::memory_order_acquire) &&
                       (unconfirmed || !is_done(session))) {
                // Closed without a reset before it was established: nothing
                // answered the connect within its retry time-out.
                note_early_end(slot, session, Session::early_end::timeout);
            } else if (!reset && was == Session::established && !has_received_all(session) &&
                       session.ended_early == Session::early_end::none) {
                // The peer closed too, its last byte sent.
                note_early_end(slot, session, Session::early_end::close);
            }
            break;
        }
        default:
            break;
    }
}

void TcpRuntime::on_emi_error() {
    print_line("Error on EMI stream");
}

void TcpRuntime::event_task() {
    if (sessions.empty()) {
        request_exit();
        return;
    }
    try {
        using clock = std::chrono::steady_clock;
        auto const events_spin = spin_time(events_spin_time, events_spin_time_few);
        auto const credit_spin = spin_time(credit_spin_time, credit_spin_time_few);
        bool idle = false;
        clock::time_point idle_since{};
        for (;;) {
            pass_outcome const outcome = events_pass();
            if (outcome.over) {
                break;
            }
            if (outcome.polled) {
                idle = false;
                continue;
            }
            auto const now = clock::now();
            if (!idle) {
                idle = true;
                idle_since = now;
            }
            // Read before credit_wanted: a sender that wants credit from now
            // on bumps it, and the wait then returns at once.
            std::uint32_t const seen = events_wake_.wake.generation();
            bool const wanted = events_wake_.credit_wanted.load(std::memory_order_seq_cst);
            if (now - idle_since < (wanted ? credit_spin : events_spin)) {
                cpu_relax();
                continue;
            }
            events_wake_.wake.wait(seen, wanted ? std::chrono::nanoseconds(credit_nap)
                                                : std::chrono::nanoseconds(events_sleep));
            idle = false;
        }
    } catch (...) {
        request_exit();
        close_open_sessions();
        throw;
    }
    request_exit();
    // Stopped by a signal or by another task's failure: the sessions close
    // while their events are still read.
    close_open_sessions();
}

TcpRuntime::pass_outcome TcpRuntime::events_pass() {
    pass_outcome outcome;
    bool all_closed = true;
    for (Session const& session : sessions) {
        if (session.state.load(std::memory_order_acquire) != Session::closed) {
            all_closed = false;
        }
        int const polled = data_stream::poll_once(events_, events_source_);
        if (polled < 0) {
            throw_errno();
        }
        outcome.polled = outcome.polled || polled > 0;
        context_.rethrow_if_failed();
    }
    auto const ended_early = [](Session const& session) {
        return session.ended_early != Session::early_end::none;
    };
    bool waiting = std::any_of(sessions.begin(), sessions.end(), ended_early);
    if (waiting) {
        check_early_ends();
        waiting = std::any_of(sessions.begin(), sessions.end(), ended_early);
    }
    outcome.over = (all_closed && !waiting) || is_exit_requested();
    return outcome;
}

// A session its peer reset before it sent and received what its line asks,
// or closed before it received it, fails the run once the bytes that reached
// the data streams before that end have stopped coming in.
void TcpRuntime::check_early_ends() {
    auto const now = std::chrono::steady_clock::now();
    for (std::uint32_t slot = 0; slot < sessions.size(); ++slot) {
        Session& session = sessions[slot];
        if (session.ended_early == Session::early_end::none) {
            continue;
        }
        if (session.ended_early == Session::early_end::timeout) {
            throw std::runtime_error("Connect timed out on session " + std::to_string(slot));
        }
        bool const reset = session.ended_early == Session::early_end::reset;
        std::uint64_t const received = session.received.load(std::memory_order_relaxed);
        if (reset ? is_done(session) && !session.sent_unconfirmed : has_received_all(session)) {
            session.ended_early = Session::early_end::none;
        } else if (received != session.received_at_end) {
            session.received_at_end = received;
            session.end_deadline = now + end_grace;
        } else if (now >= session.end_deadline &&
                   // A poll that began before the end was seen may have
                   // missed its last bytes: the one after it cannot.
                   (reset || empty_polls_of(slot) >= session.empty_polls_at_end + 2)) {
            std::uint64_t const size = session.configuration->size.bytes;
            std::uint64_t const sent = session.sent.load(std::memory_order_relaxed);
            throw std::runtime_error(
                std::string(reset ? "Reset" : "Closed by peer") + " on session " +
                std::to_string(slot) + " before the end of its transfer (" +
                (sends_
                     ? "sent " + std::to_string(sent) + " of " + std::to_string(size) + " bytes" +
                           (session.sent_unconfirmed && sent >= size
                                ? std::string(", their delivery unconfirmed")
                                : "")
                     : std::string()) +
                (sends_ && receives_ ? ", " : "") +
                (receives_ ? "received " + std::to_string(received) + " of " +
                                 std::to_string(size) + " bytes"
                           : std::string()) +
                ")");
        }
    }
}

}  // namespace qorl::v6
