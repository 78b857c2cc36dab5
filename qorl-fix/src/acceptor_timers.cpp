// The FIX acceptor: the poll, the timers, sending and dropping connections.
#include "acceptor_internal.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <vector>

#include "fix_engine.h"

namespace qorl::fix {

using namespace acceptor_internal;

namespace {

// Both are multiples of HeartBtInt, counted from the last message received. With an interval of 30
// the first TestRequest goes out after 36 seconds of silence and the connection is dropped after
// 72.
constexpr double test_request_factor = 1.2;
constexpr double timeout_factor = 2.4;

}  // namespace

// One step of the acceptor, to be called again and again. Errors of the stream and of the queued
// closes are kept until the timers have run and thrown only then; if both failed, the stream's
// error is the one thrown.
void Acceptor::poll() {
    // A listen that failed in the last poll is tried again first: until then
    // listen_error tells the caller that it failed.
    manager.retry_listens();
    // The rest of the step runs all the same: the timers and the closes
    // must not wait for a stream that fails.
    std::optional<std::system_error> failed_poll;
    if (transport.poll() < 0) {
        failed_poll.emplace(errno, std::generic_category(),
                            "Failed to poll the FIX engine's events");
    }
    std::exception_ptr failed_close;
    try {
        // This comes after the stream's poll and before the timers, so a close that run_timers
        // queues waits for the next poll.
        close_queued();
    } catch (...) {
        failed_close = std::current_exception();
    }
    reset_unfinished_closes();
    close_silent_connections();
    run_timers();
    if (failed_poll) {
        throw *failed_poll;
    }
    if (failed_close) {
        std::rethrow_exception(failed_close);
    }
}

// Closes TCP sessions that have sent no Logon within logon_timeout. An entry is removed before its
// close is tried, so a close that fails is logged and not tried again from here.
void Acceptor::close_silent_connections() {
    for (auto entry = awaiting_logon.begin(); entry != awaiting_logon.end();) {
        if (ms_since(entry->second) < logon_timeout.count()) {
            ++entry;
            continue;
        }
        const uint32_t index = entry->first;
        // The index was copied first, as erase ends the entry; the iterator it returns carries the
        // loop on without a step of its own.
        entry = awaiting_logon.erase(entry);
        FIX_LOG(1, "Closing TCP session %u: no Logon within %lld ms", index,
                static_cast<long long>(logon_timeout.count()));
        if (!close_tcp_session(index)) {
            FIX_LOG(1, "Failed to close TCP session %u: %s", index, std::strerror(errno));
        }
    }
}

void Acceptor::run_timers() {
    for (auto& [id, c] : connections) {
        // HeartBtInt 0 asks for no heartbeats at all.
        if (c.heart_bt_int == 0) {
            continue;
        }
        const double interval = c.heart_bt_int;
        // Counts by whole clock seconds and ignores the fraction, so from 10.9 to 11.1 is 1.
        const auto since = [](const timespec& then) {
            return static_cast<int64_t>(now().tv_sec) - static_cast<int64_t>(then.tv_sec);
        };
        // Sent when nothing has gone out for a full interval. The pending flag stops a new
        // heartbeat at each poll until the core reports one sent, and none is added while a
        // TestRequest is unanswered.
        if (!c.heartbeat_pending && c.test_request_count == 0 &&
            since(c.last_sent) >= static_cast<int64_t>(c.heart_bt_int) && c.established) {
            FIX_LOG(3, "Heartbeat required");
            AdminMsg<'0'> heartbeat;
            send(c.fix_session, heartbeat);
            c.heartbeat_pending = true;
        }
        // Each unanswered TestRequest moves the limit on by another 1.2 intervals, so a silent
        // peer does not get one at every poll.
        if ((c.test_request_count + 1) * test_request_factor * interval <=
                static_cast<double>(since(c.last_received)) &&
            c.logged_on && c.established) {
            FIX_LOG(3, "TestRequest required");
            AdminMsg<'1'> test_request;
            test_request.fields[tags::TestReqID] = FieldTypes::String{"TEST"};
            send(c.fix_session, test_request);
            ++c.test_request_count;
        }
        if (interval * timeout_factor <= static_cast<double>(since(c.last_received)) &&
            c.logged_on && c.established) {
            FIX_LOG(3, "Triggering session close due to timeout");
            // Taken before the drop, which resets the connection. The reset clears logged_on, so
            // the timeout does not strike again at the next poll.
            const uint32_t tcp_session = c.tcp_session;
            drop_connection(static_cast<uint16_t>(c.fix_session));
            queue_close(tcp_session);
        }
    }
}

// Stamps SendingTime into the caller's message and hands it to the transport. A failure is logged
// and not thrown, so callers go on with the close or the state change that follows.
void Acceptor::send(uint32_t fix_session, Message& message) {
    const timespec sending_time = now();
    message.fields[tags::SendingTime] =
        FieldTypes::UTCTimestamp{sending_time.tv_sec, sending_time.tv_nsec};
    const std::vector<std::vector<uint8_t>> vectors = FixSink::MessageToVectors(message);
    // The chain gets its full size at once, because its elements point at each other and growth
    // would move them. It also points into vectors, so both must outlive the call of
    // transport.send.
    std::vector<qorl_data_stream_sink_buffer> chain(vectors.size());
    for (size_t i = 0; i < vectors.size(); ++i) {
        chain[i] = {vectors[i].data(), static_cast<uint32_t>(vectors[i].size()),
                    i + 1 < vectors.size() ? &chain[i + 1] : nullptr};
    }
    FIX_LOG(3, "Sending message '%s' to session %u", printed(message).c_str(), fix_session);
    const FixSinkMetadata metadata{{nullptr, 0}, {1, 0, fix_session}};
    if (transport.send(chain.data(), &metadata) != 0) {
        FIX_LOG(0, "Failed to send message to session %u: %s", fix_session, std::strerror(errno));
    }
}

// Closes the FIX session and puts the connection back to its state before logon. The entry stays
// in the map, and reset leaves fix_session alone, so on_drop still gets the right number.
void Acceptor::drop_connection(uint16_t connection_id) {
    Connection& c = connection(connection_id);
    close_fix_session(c.fix_session);
    reset(c);
    if (application.on_drop) {
        // The drop is done whatever the application makes of it.
        try {
            application.on_drop(c.fix_session);
        } catch (const std::exception& e) {
            FIX_LOG(0, "on_drop of FIX session %u failed: %s", c.fix_session, e.what());
        } catch (...) {
            FIX_LOG(0, "on_drop of FIX session %u failed", c.fix_session);
        }
    }
}

// Drops the logged-on connection that used this TCP session, if there is one. A second call finds
// nothing, since the drop has cleared logged_on.
void Acceptor::cleanup_tcp_session(uint16_t tcp_session) {
    for (auto& [id, c] : connections) {
        if (c.logged_on && c.tcp_session == tcp_session) {
            drop_connection(id);
            return;
        }
    }
}

}  // namespace qorl::fix
