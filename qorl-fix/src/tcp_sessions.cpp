// The FIX acceptor's TCP sessions: listening, closing, and listening again.
#include "acceptor_internal.h"

#include <qorl/v6/net_interface.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace qorl::fix {

using namespace acceptor_internal;

namespace {

// How long a peer has to finish a close we began, from when all we sent
// before it has left the card, before the session is reset: a well-behaved
// peer closes its end as soon as it reads ours. A reset sooner would throw
// away the last bytes (a Logout) of a card that is slow to send them.
constexpr int64_t close_grace_ms = 250;
// A peer that leaves our last bytes unread this long is reset all the same.
// Counted by the monotonic clock, not the acceptor's: it is the card's pace
// that it waits for.
constexpr int64_t unsent_close_limit_ms = 5000;

timespec monotonic_now() {
    timespec current{};
    clock_gettime(CLOCK_MONOTONIC, &current);
    return current;
}

// Whether all the session took from us has been sent, as far as the card
// can tell; a session whose counters cannot be read counts as sent.
bool all_sent(qorl_tcp* stack, uint32_t tcp_session) {
    qorl_tcp_session session{};
    qorl_tcp_session_statistics statistics{};
    if (qorl_tcp_get_session(stack, static_cast<uint16_t>(tcp_session), &session) != 0 ||
        qorl_tcp_session_get_statistics_(&session, &statistics, sizeof statistics) != 0) {
        return true;
    }
    return statistics.tx_user_byte_count_sent == statistics.tx_user_byte_count;
}

}  // namespace

qorl_tcp_state acceptor_internal::claim_session(const v6::tcp::tcp& stack, uint16_t index) {
    qorl_tcp_session session{};
    qorl_tcp_state state{};
    if (qorl_tcp_get_session(stack.get(), index, &session) != 0 ||
        qorl_tcp_session_get_state(&session, &state) != 0) {
        throw std::system_error(errno, std::generic_category());
    }
    if (state == QORL_TCP_STATE_CLOSED) {
        return state;
    }
    // The card counts the processes that have it open; a session open with
    // none of them left is what a program that died left behind.
    const int users =
        qorl_hw_accelerator_count_users(stack.core().mmio().accelerator().descriptor().get());
    if (users < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "Failed to count the programs using the card");
    }
    if (users == 0) {
        return state;
    }
    const std::string where = "TCP session " + std::to_string(index) + " of the FIX stack";
    uint16_t port = 0;
    if (qorl_tcp_session_get_source_port(&session, &port) == 0 && port != 0) {
        throw session_held("Port " + std::to_string(port) +
                           " is held by another program using the card (" + where +
                           "): stop that program first");
    }
    throw session_held(where +
                       " is held by another program using the card: stop that program first");
}

std::string listen_refusal(const v6::tcp::tcp& stack, const qorl_tcp_session_parameters& parameters,
                           const std::string& peer_comp_id, int error) {
    std::string text = "Cannot listen on port " + std::to_string(parameters.source_port) +
                       " for peer " + peer_comp_id + ": " + std::strerror(error);
    if (error != EHOSTUNREACH) {
        return text;
    }
    // A read that failed tells nothing of the interface: the refusal is
    // then left as it is, never put down to a missing address.
    try {
        const v6::net_interface::net_interfaces interfaces(stack.core());
        const uint16_t id = parameters.interface_id;
        const auto mac = interfaces.get_mac(id);
        auto ip = interfaces.get_ip_config(id);
        errno = 0;
        const bool configured = interfaces.configured(id);
        if (mac.failed || ip.failed || (!configured && errno != 0)) {
            return text;
        }
        if (!configured || ip.access_value_or_throw().address.to_int() == 0) {
            return text + "; interface " + std::to_string(id) +
                   " of the FIX stack has no address or no link: configure it first";
        }
        return text + "; another program may hold the port";
    } catch (const std::exception&) {
        return text;
    }
}

// A connection queued already closes at the time of its first reason: a
// peer that sends one bad message after another queues it once, not once a
// message.
void Acceptor::queue_close(uint32_t tcp_session) {
    const bool queued = std::any_of(
        to_close.begin(), to_close.end(),
        [&](const TcpSessionToClose& entry) { return entry.tcp_session == tcp_session; });
    if (!queued) {
        to_close.push_back({tcp_session, now()});
    }
}

void Acceptor::forget_closes(uint32_t tcp_session) {
    const auto of_session = [&](const TcpSessionToClose& entry) {
        return entry.tcp_session == tcp_session;
    };
    to_close.erase(std::remove_if(to_close.begin(), to_close.end(), of_session), to_close.end());
    unfinished.erase(std::remove_if(unfinished.begin(), unfinished.end(), of_session),
                     unfinished.end());
    awaiting_logon.erase(tcp_session);
}

void Acceptor::tcp_session_opened(uint32_t tcp_session) {
    awaiting_logon[tcp_session] = now();
}

void Acceptor::tcp_session_closing(uint32_t tcp_session) {
    awaiting_logon.erase(tcp_session);
}

bool Acceptor::close_tcp_session(uint32_t tcp_session) {
    qorl_tcp_session session{};
    if (qorl_tcp_get_session(stack.get(), static_cast<uint16_t>(tcp_session), &session) != 0 ||
        qorl_tcp_session_close(&session) != 0) {
        return false;
    }
    const bool known = std::any_of(
        unfinished.begin(), unfinished.end(),
        [&](const TcpSessionToClose& entry) { return entry.tcp_session == tcp_session; });
    if (!known) {
        TcpSessionToClose entry{tcp_session, now()};
        entry.closed_monotonic = monotonic_now();
        unfinished.push_back(entry);
    }
    return true;
}

void Acceptor::close_queued() {
    const time_t current = now().tv_sec;
    std::vector<uint32_t> due;
    for (const TcpSessionToClose& entry : to_close) {
        if (entry.queued_at.tv_sec < current) {
            due.push_back(entry.tcp_session);
        }
    }
    // A close that fails is taken off the queue all the same: left there, it
    // would fail every later poll before the timers run.
    std::optional<std::system_error> first_failure;
    std::vector<uint32_t> closed;
    for (uint32_t index : due) {
        for (auto entry = to_close.begin(); entry != to_close.end(); ++entry) {
            if (entry->tcp_session == index) {
                to_close.erase(entry);
                break;
            }
        }
        // Several reasons to close one connection close it once.
        if (std::find(closed.begin(), closed.end(), index) != closed.end()) {
            continue;
        }
        closed.push_back(index);
        if (!close_tcp_session(index)) {
            const int error = errno;
            FIX_LOG(1, "Failed to close TCP session %u: %s", index, std::strerror(error));
            if (!first_failure) {
                first_failure.emplace(error, std::generic_category(),
                                      "Failed to close TCP session " + std::to_string(index));
            }
        }
    }
    if (first_failure) {
        throw *first_failure;
    }
}

void Acceptor::reset_unfinished_closes() {
    for (auto entry = unfinished.begin(); entry != unfinished.end();) {
        if (!entry->sent && all_sent(stack.get(), entry->tcp_session)) {
            entry->sent = true;
            entry->sent_at = now();
        }
        const bool waiting = entry->sent ? ms_since(entry->sent_at) < close_grace_ms
                                         : ms_between(entry->closed_monotonic, monotonic_now()) <
                                               unsent_close_limit_ms;
        if (waiting) {
            ++entry;
            continue;
        }
        const uint32_t index = entry->tcp_session;
        entry = unfinished.erase(entry);
        FIX_LOG(2, "Resetting TCP session %u: its peer did not finish the close", index);
        qorl_tcp_session session{};
        if (qorl_tcp_get_session(stack.get(), static_cast<uint16_t>(index), &session) != 0 ||
            qorl_tcp_session_reset(&session) != 0) {
            FIX_LOG(1, "Failed to reset TCP session %u: %s", index, std::strerror(errno));
        }
    }
}

// ---- TCP sessions ----

TcpSessionManager::TcpSessionManager(const v6::tcp::tcp& stack, Acceptor& acceptor)
    : stack(stack), acceptor(acceptor) {}

unsigned TcpSessionManager::add_session(const qorl_tcp_session_parameters& parameters) {
    const uint32_t count = std::min<uint32_t>(stack.get_session_count(), limit);
    for (uint32_t index = 0; index < count; ++index) {
        const auto id = static_cast<uint16_t>(index);
        if (is_managed(id)) {
            continue;
        }
        // Refused before it is recorded: a held session is never ours.
        const qorl_tcp_state state = claim_session(stack, id);
        qorl_tcp_session session{};
        if (qorl_tcp_get_session(stack.get(), id, &session) != 0) {
            throw std::system_error(errno, std::generic_category());
        }
        sessions[id] = parameters;
        const int started = state == QORL_TCP_STATE_CLOSED
                                ? qorl_tcp_session_listen(&session, &parameters)
                                : qorl_tcp_session_reset(&session);
        if (started != 0) {
            const int error = errno;
            // Read closed, then refused: another program opened it in
            // between (a re-listen after its peer left). Named as held.
            if (error == EHOSTUNREACH && state == QORL_TCP_STATE_CLOSED) {
                (void)claim_session(stack, id);
            }
            if (state == QORL_TCP_STATE_CLOSED) {
                throw listen_refused(error);
            }
            throw std::system_error(error, std::generic_category());
        }
        return index;
    }
    throw std::runtime_error("No available tcp session found");
}

bool TcpSessionManager::is_managed(uint16_t session) const {
    return sessions.count(session) != 0;
}

void TcpSessionManager::listen(uint16_t session) {
    qorl_tcp_session handle{};
    if (qorl_tcp_get_session(stack.get(), session, &handle) != 0 ||
        qorl_tcp_session_listen(&handle, &sessions.at(session)) != 0) {
        throw std::system_error(errno, std::generic_category());
    }
}

bool TcpSessionManager::opened_since(uint16_t session) const {
    qorl_tcp_session handle{};
    qorl_tcp_state state{};
    if (qorl_tcp_get_session(stack.get(), session, &handle) != 0 ||
        qorl_tcp_session_get_state(&handle, &state) != 0) {
        throw std::system_error(
            errno, std::generic_category(),
            "Failed to read the state of TCP session " + std::to_string(session));
    }
    return state != QORL_TCP_STATE_CLOSED;
}

void TcpSessionManager::on_status_event(uint32_t session, qorl_tcp_state state,
                                        const qorl_tcp_state_info*) {
    if (session > UINT16_MAX || !is_managed(static_cast<uint16_t>(session))) {
        return;
    }
    const auto id = static_cast<uint16_t>(session);
    switch (state) {
        case QORL_TCP_STATE_OPENING:
            qorl_log_log(2, __FILE__, __LINE__, __func__, "TCP session %u opening", session);
            break;
        case QORL_TCP_STATE_ESTABLISHED:
            qorl_log_log(2, __FILE__, __LINE__, __func__, "TCP session %u established", session);
            acceptor.tcp_session_opened(id);
            break;
        case QORL_TCP_STATE_CLOSING:
            qorl_log_log(2, __FILE__, __LINE__, __func__, "TCP session %u closing", session);
            acceptor.cleanup_tcp_session(id);
            acceptor.tcp_session_closing(id);
            // A peer that hangs up leaves the session half closed until we
            // close our side: until then its port takes no new connection.
            acceptor.queue_close(id);
            break;
        case QORL_TCP_STATE_CLOSED: {
            qorl_log_log(2, __FILE__, __LINE__, __func__, "TCP session %u closed", session);
            // A state the card cannot give is taken for closed, and the
            // listen waits for the next poll, as after a failed listen.
            std::optional<std::system_error> failure;
            try {
                if (opened_since(id)) {
                    // An event an earlier program left on the stream (the
                    // close of a session it reset before it ended): the
                    // session listens for us already, and a second listen
                    // is refused.
                    break;
                }
            } catch (const std::system_error& e) {
                failure = e;
            }
            acceptor.cleanup_tcp_session(id);
            // The closes queued for the connection that ended would end the
            // next one on this session.
            acceptor.forget_closes(id);
            try {
                if (failure) {
                    throw *failure;
                }
                listen(id);
            } catch (const std::system_error& e) {
                // Tried again at each later poll: the peer must find it listening.
                qorl_log_log(0, __FILE__, __LINE__, __func__,
                             "Failed to listen again on TCP session %u: %s", session, e.what());
                const auto failed = std::find_if(
                    failed_listens.begin(), failed_listens.end(),
                    [id](const std::pair<uint16_t, int>& entry) { return entry.first == id; });
                if (failed == failed_listens.end()) {
                    failed_listens.emplace_back(id, e.code().value());
                } else {
                    failed->second = e.code().value();
                }
            }
            break;
        }
        default:
            break;
    }
}

void TcpSessionManager::on_credit_event(uint32_t, uint32_t) {}

void TcpSessionManager::on_event_error() {}

void TcpSessionManager::retry_listens() {
    for (auto it = failed_listens.begin(); it != failed_listens.end();) {
        try {
            listen(it->first);
            it = failed_listens.erase(it);
        } catch (const std::system_error& e) {
            it->second = e.code().value();
            ++it;
        }
    }
}

int TcpSessionManager::listen_error(uint16_t session) const {
    for (const auto& [id, error] : failed_listens) {
        if (id == session) {
            return error;
        }
    }
    return 0;
}

}  // namespace qorl::fix
