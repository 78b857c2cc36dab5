// The tester's runtime over one hardware TCP stack: its data streams, its
// sessions opened as client or server, and the event task that follows their
// states and credits and ends the run once none is open.
#pragma once

#include <qorl/cores_c/tcp.h>
#include <qorl/cores_c/tcp_data_stream.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "configuration.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/v6/data_stream.h"
#include "qorl/v6/tcp.h"
#include "sender_wake.h"
#include "session_opening.h"
#include "streams.h"
#include "throttle.h"

namespace qorl::v6 {

class TcpRuntime {
  public:
    // The largest message the 16-bit framing carries with its 8-byte header.
    static constexpr std::int64_t largest_framed_payload = 65535 - 8;
    // What the stack itself uses for an MSS of 0.
    static constexpr std::uint32_t default_mss = 1424;

    struct Session {
        enum : std::uint8_t { closed = 0, opening = 1, established = 2 };

        alignas(128) SessionConfiguration const* configuration = nullptr;
        std::atomic<std::uint8_t> state{closed};
        // Set before this run asks the stack to close it: a half close it
        // did not ask for is the peer's, after which no byte comes.
        std::atomic<bool> close_asked{false};
        // Ended by the peer before its transfer was done (reset, or closed
        // with bytes still to come): the event task gives the bytes already
        // on the data streams time to be counted, then fails the run. A
        // connect that closed unanswered (its retry time-out spent) fails it
        // at once.
        enum class early_end : std::uint8_t { none, reset, close, timeout };
        early_end ended_early = early_end::none;
        // Reset with bytes to send: what went to the card may not all have
        // reached the peer, whatever was sent.
        bool sent_unconfirmed = false;
        std::uint64_t received_at_end = 0;
        std::chrono::steady_clock::time_point end_deadline{};
        // The empty polls of the session's source when its end was seen.
        std::uint64_t empty_polls_at_end = 0;
        // Written by one task each, read by the event task too.
        alignas(128) std::atomic<std::uint64_t> received{0};
        alignas(128) std::atomic<std::uint64_t> sent{0};
        std::atomic<std::uint32_t> credit{0};
        BandwidthThrottle throttle;

        bool get_tx_state() const { return state.load(std::memory_order_acquire) == established; }
        std::uint32_t get_payload_max_size() const { return payload_max_size(*configuration); }
    };

    // The largest message of a session: its MSS, or the stack's default MSS
    // for an MSS of 0.
    static std::uint32_t payload_max_size(SessionConfiguration const& configuration) {
        auto const mss = static_cast<std::uint32_t>(configuration.mss.bytes);
        return mss == 0 ? default_mss : mss;
    }

    static qorl_tcp_metadata metadata_for(std::uint32_t slot) {
        return metadata_of_session<qorl_tcp_metadata>(slot);
    }

    TcpRuntime(ApplicationConfiguration const& configuration, hw::v5::accelerator& accelerator,
               hw::v5::core_tree& core_tree);

    // Before any open: slots left open by a run that is gone are reset, and
    // their closed events dropped; slots another program holds are noted.
    void claim_slots(std::vector<std::uint32_t> const& slots);
    void open_session(std::uint32_t slot, Session& session);
    void connect_session(std::uint32_t slot, Session& session);
    void listen_on_session(std::uint32_t slot, Session& session);
    void close_session(std::uint32_t slot);
    // Drops what waits on the stack's event and data streams: nothing there
    // is this run's before it opens a session.
    void discard_waiting();
    // Closes every slot this run opened that is not closed yet, and takes
    // their closed events (for at most a second), so that they cannot reach
    // the next run.
    void close_open_sessions() noexcept;
    bool is_tx_buffer_full(Session& session, std::uint32_t size);

    template <typename Start>
    void create_monitoring_tasks(Start start) {
        start([this] { event_task(); });
    }
    void event_task();

    template <typename Callable>
    int poll_source(std::size_t k, Callable& callable) {
        int const result = sources.at(k).poll_once(callable);
        if (result == 0) {
            // Only this source's task writes it.
            auto& count = empty_polls_[k].count;
            count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        }
        return result;
    }

    hw::v5::result<void> enable_safe_mode() { return tcp.enable_safe_mode(); }
    hw::v5::result<void> disable_safe_mode() { return tcp.disable_safe_mode(); }

    void on_state_change(std::uint32_t slot, qorl_tcp_state state, const qorl_tcp_state_info* info);
    void on_credit_change(std::uint32_t slot, std::uint32_t credit);
    void on_emi_error();

    std::vector<TcpSource> sources;
    std::vector<TcpSink> sinks;
    tcp::tcp tcp;
    std::uint16_t session_count;
    std::vector<Session> sessions;
    // Woken by the event task on a credit or state event of their sessions.
    SenderWakes senders;

  private:
    // Closes a slot whatever state it is in; a refusal is ignored.
    void abandon_session(std::uint32_t slot) noexcept;
    bool is_done(Session const& session) const;
    bool has_received_all(Session const& session) const;
    void note_early_end(std::uint32_t slot, Session& session, Session::early_end how);
    // The empty polls of the source that carries a slot's bytes.
    std::uint64_t empty_polls_of(std::uint32_t slot) const;
    struct pass_outcome {
        bool over = false;    // the run is over
        bool polled = false;  // an event was taken
    };
    // One poll of the event stream per slot.
    pass_outcome events_pass();
    void check_early_ends();

    qorl_tcp_session_parameters parameters_of(SessionConfiguration const& configuration,
                                              std::uint16_t source_port) const;
    // Where a session opens, in the words of a refused open.
    open_place place_of(std::uint32_t slot, Session const& session, std::uint16_t port) const;

    // What a session's line asks of it in this mode.
    bool sends_;
    bool receives_;
    SessionConfiguration const* first_line_;
    std::uint32_t stack_index_;
    std::vector<std::uint32_t> held_slots_;
    tcp::context context_;
    hw::v5::a2c_stream events_;
    data_stream::source events_source_;
    // The event task's wake, rung by a sender refused for want of credit:
    // the task sleeps while no sender waits for credit, and only naps while
    // one does. On a line of its own, as the senders ring it.
    struct alignas(128) EventsWake {
        SenderWake wake;
        std::atomic<bool> credit_wanted{false};
    };
    EventsWake events_wake_;
    // Polls of each source that found nothing waiting. The card hands a
    // session's bytes to its data stream before it reports the peer's close:
    // once a poll that started after that report finds the stream empty,
    // every byte that came before the close has been counted.
    struct alignas(128) EmptyPolls {
        std::atomic<std::uint64_t> count{0};
    };
    std::vector<EmptyPolls> empty_polls_;
};

}  // namespace qorl::v6
