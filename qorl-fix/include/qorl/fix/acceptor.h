// The FIX acceptor: accepts FIX sessions from remote initiators over the
// hardware TCP stack whose FIX engine core checks and numbers the messages.
// Everything runs in the application's thread, inside poll or the
// application's own calls; no thread, no lock.
#pragma once

#include <qorl/cores_c/tcp.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qorl/fix/export.h"
#include "qorl/fix/fix.h"
#include "qorl/fix/message.h"
#include "qorl/fix/transport.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/v6/tcp.h"

namespace qorl::fix {

// What the application fills in and keeps alive as long as the acceptor.
// Empty callbacks are skipped; a callback's exception ends the FIX session
// whose event it handles, never the poll.
struct Application {
    void* user_data = nullptr;  // the application's own; never read here
    using message_callback = std::function<void(const FixSourceHeader&, const Message&)>;
    message_callback on_logon;
    std::function<void(const FixSourceHeader&)> on_established;
    std::function<void(uint32_t fix_session)> on_drop;
    message_callback on_heartbeat;
    message_callback on_test_request;
    message_callback on_resend_request;
    message_callback on_reject;
    message_callback on_sequence_reset;
    message_callback on_logout;
    std::string comp_id;  // our own CompID
};

// One expected peer; its key is its connection id, also its FIX session.
struct Connection {
    uint32_t tcp_session = 0;
    uint32_t fix_session = 0;
    std::string peer_comp_id;
    bool established = false;
    bool logged_on = false;
    uint32_t test_request_count = 0;
    uint32_t heart_bt_int = UINT32_MAX;  // seconds; all ones until a Logon
    bool heartbeat_pending = false;
    timespec last_sent{};
    timespec last_received{};
    uint64_t resend_requested_from = 0;  // 0: no ResendRequest outstanding
};

struct TcpSessionToClose {
    uint32_t tcp_session;
    timespec queued_at;
    // A close begun: whether all we sent before it has left the card, and
    // since when (the peer's time to finish the close starts then); when it
    // began by the monotonic clock, which bounds the card's time to send.
    bool sent = false;
    timespec sent_at{};
    timespec closed_monotonic{};
};

// The TCP sessions the acceptor listens on; each re-listens with its
// parameters whenever it closes.
class QORL_FIX_API TcpSessionManager {
  public:
    TcpSessionManager(const v6::tcp::tcp& stack, Acceptor& acceptor);
    TcpSessionManager(const TcpSessionManager&) = delete;
    TcpSessionManager& operator=(const TcpSessionManager&) = delete;

    // The first free session below limit now listens (or, left open by a
    // program that is gone, is reset, and listens once closed).
    // std::runtime_error "No available tcp session found" when none is left;
    // std::system_error EBUSY, naming its port, for a session open while
    // another program uses the card (it is left alone), and for a failed
    // TCP call.
    unsigned add_session(const qorl_tcp_session_parameters& parameters);
    bool is_managed(uint16_t session) const;

    void on_status_event(uint32_t session, qorl_tcp_state state, const qorl_tcp_state_info* info);
    void on_credit_event(uint32_t session, uint32_t credit);
    void on_event_error();

    // Listens again on the sessions whose re-listen failed (each poll).
    void retry_listens();
    // The errno of a managed session's last listen when the stack refused
    // it (it is tried again at each poll); 0 while it listens or waits for
    // its closed event to listen.
    int listen_error(uint16_t session) const;
    // Sessions are handed out below this index only (the FIX sessions the
    // core numbers, and the 8 bits of its connection ids).
    void set_limit(uint32_t limit) { this->limit = limit; }

  private:
    void listen(uint16_t session);
    // Whether the session is open again (listens, say) when its closed
    // event is taken: then the event is not of the session we hold.
    // std::system_error when the card cannot give the state.
    bool opened_since(uint16_t session) const;

    v6::tcp::tcp stack;
    Acceptor& acceptor;
    std::unordered_map<uint16_t, qorl_tcp_session_parameters> sessions;
    // Sessions whose listen was refused, with the errno of the refusal.
    std::vector<std::pair<uint16_t, int>> failed_listens;
    uint32_t limit = 256;
};

// The text of a listen on the stack that the card refused with errno error
// for the peer: "Cannot listen on port PORT for peer PEER: " and the error's
// text; for EHOSTUNREACH, what to look at, named only when the card reads the
// interface back so: the parameters' interface of the FIX stack without an
// address or a link ("configure it first"), else another program that may
// hold the port.
QORL_FIX_API std::string listen_refusal(const v6::tcp::tcp& stack,
                                        const qorl_tcp_session_parameters& parameters,
                                        const std::string& peer_comp_id, int error);

class QORL_FIX_API Acceptor {
  public:
    // Finds the FIX engine core named as the stack; our CompID is written to
    // it once the first peer's TCP session is ours (add_peer).
    // std::runtime_error "Found no FIX stack associated with TCP stack"
    // without one; std::system_error EINVAL for an empty CompID or one with
    // a control character, ENOBUFS for one longer than 511 characters, and
    // EBUSY, naming the port, when a session of the stack is open while
    // another program uses the card: that program's peers would get our
    // CompID. Each leaves the core as it was.
    Acceptor(Application& application, const v6::tcp::tcp& stack, hw::v5::a2c_stream&& a2c,
             hw::v5::c2a_stream&& c2a);
    ~Acceptor();
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    // Prepares one expected peer on a TCP session of its own, listening with
    // these parameters; the first one writes our CompID to the core once its
    // session is ours. A listen the stack refuses is std::system_error with
    // its errno, "Cannot listen on port PORT for peer PEER: ..." with what to
    // look at (listen_refusal); one refused because another program took the
    // session meanwhile is EBUSY, naming that program's port too. A CompID
    // that another peer has already is refused (std::runtime_error), and an
    // empty one or one with a control character (std::system_error EINVAL),
    // before any TCP session is taken.
    void add_peer(const qorl_tcp_session_parameters& parameters, const std::string& peer_comp_id);
    std::optional<uint16_t> find_connection_id(const std::string& comp_id) const;
    TcpSessionManager& tcp_session_manager() { return manager; }
    // A TCP connection with no accepted Logon this long after it opened is
    // closed, so that a silent client cannot hold a peer's only session.
    void set_logon_timeout(std::chrono::milliseconds timeout) { logon_timeout = timeout; }

    // One step: the waiting records, the queued closes, the timers. A
    // stream poll that fails is std::system_error "Failed to poll the FIX
    // engine's events", once the rest of the step has run.
    void poll();
    // Sends a message on a FIX session; sets its SendingTime.
    void send(uint32_t fix_session, Message& message);

    void drop_connection(uint16_t connection_id);
    void cleanup_tcp_session(uint16_t tcp_session);

    // ---- Events of the FIX engine core (the transport calls these) ----
    void on_fix_event(const uint8_t* payload, uint32_t size, const void* metadata);
    // Message dispatch.
    void operator()(const FixSourceHeader& header, const Message& message);
    // Error reports.
    void operator()(const FixSourceHeader& header, const FixErrHeader& error,
                    std::optional<Message> message);

    // The clock of every time the acceptor reads (UTC); tests move it.
    // nullptr restores timespec_get.
    using clock_function = timespec (*)();
    static void set_clock(clock_function clock);

  private:
    // The manager queues the close of a half-closed TCP session and forgets
    // the closes of one that has closed.
    friend class TcpSessionManager;

    Connection& connection(uint32_t fix_session);
    void queue_close(uint32_t tcp_session);
    void forget_closes(uint32_t tcp_session);
    void tcp_session_opened(uint32_t tcp_session);
    void tcp_session_closing(uint32_t tcp_session);
    // Closes a TCP session now; false with errno when the stack refuses.
    bool close_tcp_session(uint32_t tcp_session);
    void close_fix_session(uint32_t fix_session);
    void send_logout(uint32_t fix_session, const std::string& text);
    void refuse_logon(uint32_t fix_session, const Message& logon, const std::string& text);

    void on_heartbeat(const FixSourceHeader& header, const Message& message);
    void on_test_request(const FixSourceHeader& header, const Message& message);
    void on_resend_request(const FixSourceHeader& header, const Message& message);
    void on_reject(const FixSourceHeader& header, const Message& message);
    void on_sequence_reset(const FixSourceHeader& header, const Message& message);
    void on_logout(const FixSourceHeader& header, const Message& message);
    void on_logon(const FixSourceHeader& header, const Message& message);
    void handle_seqnum_gap(const FixSourceHeader& header, const Message& message);
    void handle_duplicate(const FixSourceHeader& header, const std::optional<Message>& message);

    void reject(uint32_t fix_session, reject::Reason reason, const std::optional<Message>& message,
                uint64_t tag);
    void handle_compid_problem(uint32_t fix_session, const std::optional<Message>& message);
    void logout_close_or_reject(const FixSourceHeader& header, reject::Reason reason,
                                const std::optional<Message>& message, uint64_t tag);

    void close_queued();
    void reset_unfinished_closes();
    void close_silent_connections();
    void run_timers();

    v6::tcp::tcp stack;
    hw::v5::core engine_core;
    std::unordered_map<uint16_t, Connection> connections;
    Application& application;
    TcpSessionManager manager;
    LowLevelTransport transport;
    std::vector<TcpSessionToClose> to_close;
    // TCP sessions closed on our side whose closed event has not come yet:
    // reset when the peer does not finish the close, so that the session
    // listens again whatever the peer does with its socket.
    std::vector<TcpSessionToClose> unfinished;
    // TCP sessions connected without an accepted Logon, since when.
    std::unordered_map<uint32_t, timespec> awaiting_logon;
    std::chrono::milliseconds logon_timeout{std::chrono::seconds(10)};
    bool comp_id_written = false;
};

}  // namespace qorl::fix
