#include "tcp_runtime.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "application.h"
#include "exit_flag.h"
#include "qorl/v6/address.h"

namespace qorl::v6 {

namespace {

// Read when the program starts, like the hardware identifiers.
const std::uint16_t zero_window = QORL_TCP_ZERO_WINDOW;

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
      context_([this](std::uint32_t slot, qorl_tcp_state state,
                      const qorl_tcp_state_info* info) { on_state_change(slot, state, info); },
               [this](std::uint32_t slot, std::uint32_t credit) { on_credit_change(slot, credit); },
               [this] { on_emi_error(); }),
      events_(get_tcp_events_source(accelerator, configuration.stack_index)),
      events_source_(context_.get(), &qorl_tcp_context_on_emi_data) {}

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

void TcpRuntime::open_session(std::uint32_t slot, Session& session) {
    switch (session.configuration->type) {
        case SessionConfiguration::client:
            connect_session(slot, session);
            break;
        case SessionConfiguration::server:
            listen_on_session(slot, session);
            break;
        case SessionConfiguration::multicast:
            throw std::runtime_error("No multicast on TCP");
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
    auto handle = tcp.get_session(static_cast<std::uint16_t>(slot));
    handle.access_value_or_throw().close().access_value_or_throw();
}

void TcpRuntime::abandon_session(std::uint32_t slot) noexcept {
    try {
        auto handle = tcp.get_session(static_cast<std::uint16_t>(slot));
        (void)handle.access_value_or_throw().close();
    } catch (...) {
    }
}

bool TcpRuntime::is_tx_buffer_full(Session& session, std::uint32_t size) {
    std::uint32_t credit = session.credit.load(std::memory_order_relaxed);
    do {
        if (credit < size) {
            return true;
        }
    } while (
        !session.credit.compare_exchange_weak(credit, credit - size, std::memory_order_relaxed));
    return false;
}

void TcpRuntime::on_credit_change(std::uint32_t slot, std::uint32_t credit) {
    sessions.at(slot).credit.store(credit, std::memory_order_relaxed);
}

void TcpRuntime::on_state_change(std::uint32_t slot, qorl_tcp_state state,
                                 const qorl_tcp_state_info* info) {
    Session& session = sessions.at(slot);
    std::string const name = "session " + std::to_string(slot);
    switch (state) {
        case QORL_TCP_STATE_ESTABLISHED:
            if (session.configuration != nullptr) {
                session.throttle.reset(session.configuration->send_bandwidth.bytes);
                session.state.store(Session::established, std::memory_order_release);
            }
            print_line(name + " established");
            break;
        case QORL_TCP_STATE_CLOSING:
            print_line(name + " half closed");
            break;
        case QORL_TCP_STATE_CLOSED:
            session.state.store(Session::closed, std::memory_order_release);
            print_line(name + (info != nullptr && info->reset_by_peer != 0 ? " reset by peer"
                                                                           : " closed"));
            break;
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
    for (;;) {
        bool all_closed = true;
        for (Session const& session : sessions) {
            if (session.state.load(std::memory_order_acquire) != Session::closed) {
                all_closed = false;
            }
            if (data_stream::poll_once(events_, events_source_) < 0) {
                throw_errno();
            }
            context_.rethrow_if_failed();
        }
        if (all_closed || is_exit_requested()) {
            request_exit();
            return;
        }
    }
}

}  // namespace qorl::v6
