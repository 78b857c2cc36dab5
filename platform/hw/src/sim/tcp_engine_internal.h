// The TCP engine's own parts, shared by its files: its records in the
// stack's model area, a stack as the engine drives it, and the engine.
// tcp_engine.cpp has the model hooks and control requests,
// tcp_engine_sessions.cpp the session state machine and
// tcp_engine_kernel.cpp the sessions carried by kernel sockets.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/field_bytes.h"
#include "sim/hardware_ids.h"
#include "sim/models/tcp_engine_fields.h"
#include "sim/process_ids.h"
#include "sim/registry.h"
#include "sim/rings.h"
#include "sim/tcp_bridge.h"
#include "sim/tcp_engine.h"
#include "sim/wire_bytes.h"

namespace qorl::sim::tcp::detail {

// The registers, as both stack cores' maps have them.
using namespace qorl::sim::tcp_engine_fields;

constexpr uint16_t ull_session_core = hardware_id::tcp_session_ull;
constexpr uint16_t std_stack_core = hardware_id::tcp_std;

// Counters and sequence numbers a new open starts from 0.
constexpr field session_counters[] = {
    rx_next_sequence_number,
    rx_last_ack,
    tx_next_sequence_number,
    tx_last_ack,
    remote_mss,
    remote_window_size,
    rx_segment_count,
    rx_user_packet_count,
    rx_user_byte_count,
    tx_user_packet_count,
    tx_user_byte_count,
    tx_user_drop_count,
    credit_event_sent,
    tx_user_byte_count_sent,
};

// Hardware states.
enum : uint32_t {
    closed = 0,
    listen = 1,
    syn_sent = 2,
    syn_received = 3,
    established = 4,
    fin_wait_1 = 5,
    fin_wait_2 = 6,
    close_wait = 7,
    closing = 8,
    last_ack = 9,
    time_wait = 10,
    resetting = 11,
};

// Public states of the status events.
enum : uint32_t { event_closed = 0, event_opening = 1, event_established = 2, event_closing = 3 };

constexpr uint8_t reset_opcode = 4;
constexpr uint32_t status_type = 1;
constexpr uint32_t credit_type = 2;
constexpr uint32_t window_type = 3;

constexpr uint32_t area_magic = 0x50435453;
constexpr uint32_t tracked_streams = 8;
constexpr uint32_t log_entries = 1024;
constexpr uint32_t no_credit = UINT32_MAX;
constexpr uint32_t no_window = UINT32_MAX;  // a window is 16 bits
constexpr uint64_t owner_check_ms = 100;
constexpr size_t delivery_budget = 256 * 1024;  // bytes per session and tick
// The ends of the DATA messages a session's queue holds: each is delivered
// as a segment of its own, never joined to the next.
constexpr uint32_t segment_slots = 1024;
constexpr uint64_t pump_interval_us = 100;  // kernel sockets read when idle

// Session flags.
enum : uint32_t {
    connect_due = 1,   // an active open to resolve at the next tick
    fin_due = 2,       // our FIN goes once the queue has drained
    kernel = 4,        // carried by a kernel socket
    passive_open = 8,  // opened by a listen
};

struct delivery {
    uint64_t end;  // the stream's pushed count once this message is in
    uint32_t session;
    uint32_t opens;
    uint32_t bytes;
    uint32_t reserved;
};

// What the engine knows of an a2c DATA stream it fills: how much of it the
// host has read, from the room the ring has left.
struct stream_track {
    uint64_t room_empty;
    uint64_t pushed;
    uint64_t consumed;
    uint64_t head;
    uint64_t tail;
    delivery log[log_entries];
};

struct session_record {
    uint32_t opens;  // counts opens (from anywhere), so stale links are seen
    uint32_t flags;
    uint32_t state;  // mirror of the status register
    int32_t peer_stack;
    uint32_t peer_session;
    uint32_t peer_opens;
    int32_t owner;  // process of the kernel socket, 0 for none
    uint32_t local_address;
    uint64_t deadline_ms;
    uint64_t queued;  // bytes ever queued for sending
    uint64_t sent;    // bytes ever delivered
    uint32_t last_credit;
    uint32_t unread;           // delivered bytes the host has not read yet
    uint64_t public_since_ms;  // when the session entered its public state
    int32_t opener;            // the program that opened it (0: none left)
    // DATA messages of this session still in the c2a rings when the host
    // closed it: sent before the close, they go before its FIN.
    uint32_t before_close;
    // DATA messages still in the rings when it opened: an earlier
    // incarnation's, dropped as the closed session's.
    uint32_t stale;
    // The queued messages whose ends are kept (counts of pushes and pops of
    // the session's ring of ends, which hold the low 32 bits of `queued`
    // after each message).
    uint32_t segments_pushed;
    uint32_t segments_popped;
    uint32_t reserved;
};

// A kernel socket a program hands to the card process.
struct socket_note {
    uint32_t kind;     // a listener or a connection
    uint32_t address;  // a listener's own; a connection's peer
    uint16_t port;
    uint16_t connecting;
    int32_t early_error;
    int32_t stack;
    uint32_t session;
    uint32_t opens;
};
enum : uint32_t { listener_note = 1, connection_note = 2 };

struct stack_area {
    uint32_t magic;
    uint32_t sessions;
    uint32_t queue_bytes;
    uint32_t buffer;
    int32_t open_stuck;
    int32_t open_refuse;
    uint32_t event_overflow;
    uint32_t malformed;
    uint32_t live;            // sessions not closed
    uint32_t delivery_fault;  // a fault_kind << 16 | session, armed by control, 0 for none
    uint64_t owner_check_ms;
    uint32_t dwell_ms;  // the dwell hook: how long each public state lasts at least
    // Every session opened since the stack was set up lies below it: the
    // records from it on are as set up (closed, no socket). It only grows.
    uint32_t opened;
    uint32_t take_late_ms;  // the take-late hook: how late the card process takes a connection
    uint32_t reserved;
    stream_track streams[tracked_streams];
};

inline uint32_t session_pages(const core_config& config) {
    return static_cast<uint32_t>(std::min<uint64_t>(config.param("sessions", 32), 0xffff));
}

inline uint32_t buffer_bytes(const core_config& config) {
    return static_cast<uint32_t>(
        std::clamp<uint64_t>(config.param("tx_buffer", 65536), 1024, 16u * 1024 * 1024));
}

inline size_t records_offset() {
    return (sizeof(stack_area) + 63) / 64 * 64;
}

inline size_t segments_offset(uint32_t sessions) {
    return (records_offset() + sizeof(session_record) * sessions + 63) / 64 * 64;
}

// The sessions' queues come last: the pages a session never fills stay
// sparse in the state file.
inline size_t queues_offset(uint32_t sessions) {
    return (segments_offset(sessions) + sizeof(uint32_t) * segment_slots * sessions + 63) / 64 * 64;
}

inline uint32_t public_state(uint32_t hardware) {
    if (hardware == closed) {
        return event_closed;
    }
    if (hardware <= syn_received) {
        return event_opening;
    }
    if (hardware == established) {
        return event_established;
    }
    return event_closing;
}

inline void header(uint8_t* at, size_t total, uint8_t opcode, uint32_t session) {
    put16(at, static_cast<uint16_t>(total));
    at[2] = 1;
    at[3] = opcode;
    put32(at + 4, session);
}

// A fault on the next message delivered to a session's DATA stream.
enum fault_kind : uint32_t { corrupt_byte = 1, drop_byte = 2, swap_bytes = 3 };

layout layout_of(const core_context& core);

// Due work: a card that ticks a core only when it asked for it gets asked; a
// card that ticks every core at every access needs no asking.
template <typename Core>
void wake_at(Core& core, uint64_t time_us) {
    if constexpr (requires { core.wake_at(time_us); }) {
        core.wake_at(time_us);
    }
}
template <typename Core>
void wake(Core& core) {
    wake_at(core, 0);
}
template <typename Core>
uint64_t now_us(Core& core) {
    if constexpr (requires { core.now_us(); }) {
        return core.now_us();
    } else {
        return core.now_ms() * 1000;
    }
}
// Work of this process on every tick of the process: false when the card
// runs no such work (it then ticks every core at every access anyway).
template <typename Core, typename Work>
bool every_tick(Core& core, Work work) {
    if constexpr (requires { core.every_tick(std::function<work_result()>(work)); }) {
        core.every_tick(std::function<work_result()>(std::move(work)));
        return true;
    } else {
        return false;
    }
}

class stack;
// The model a stack is tied to, with its core, found once a process.
std::pair<tied_user*, core_context*> remembered_tied(const stack& s);

// One TCP stack as the engine drives it.
class stack {
  public:
    stack(core_context& core, const layout& where) : stack(core, where, core.area()) {}
    // mapping: core.area(), when the caller has it at hand.
    stack(core_context& core, const layout& where, void* mapping)
        : core_(&core), where_(where), area_(static_cast<uint8_t*>(mapping) + where.area_offset) {}

    core_context& core() const { return *core_; }
    stack_area& area() const { return *reinterpret_cast<stack_area*>(area_); }
    uint32_t sessions() const { return area().sessions; }
    // The records a walk for sessions not closed looks at.
    uint32_t opened() const { return std::min(area().opened, area().sessions); }
    // Raised before a session leaves closed or takes a new incarnation, by
    // whichever process does it.
    void note_opened(uint32_t session) const {
        if (session >= area().opened) {
            area().opened = session + 1;
        }
    }
    session_record& record(uint32_t session) const {
        return reinterpret_cast<session_record*>(area_ + records_offset())[session];
    }
    uint8_t* queue(uint32_t session) const {
        return area_ + queues_offset(area().sessions) + size_t{area().queue_bytes} * session;
    }
    uint32_t* segment_ends(uint32_t session) const {
        return reinterpret_cast<uint32_t*>(area_ + segments_offset(area().sessions)) +
               size_t{segment_slots} * session;
    }
    // A session's fields: in its page at hand, else (strict mode, a page
    // beyond the count) through the core.
    [[gnu::always_inline]] uint64_t get(uint32_t session, const field& f) const {
        if (const uint8_t* at = session_fields().at(session, f)) {
            return read_field(at, f);
        }
        return core_->get_page(where_.session_block, session, f);
    }
    [[gnu::always_inline]] void set(uint32_t session, const field& f, uint64_t value) const {
        if (uint8_t* at = session_fields().at(session, f)) {
            write_field(at, f, value);
            return;
        }
        core_->set_page(where_.session_block, session, f, value);
    }
    [[gnu::always_inline]] void add(uint32_t session, const field& f, uint64_t value) const {
        if (uint8_t* at = session_fields().at(session, f)) {
            write_field(at, f, read_field(at, f) + value);
            return;
        }
        set(session, f, get(session, f) + value);
    }
    bool is(const stack& other) const { return &core_->config() == &other.core_->config(); }

    // The core that serves the stack's streams: the stack core 507 above a
    // 506, the 59 itself.
    // Looked up once a stack object: the board does not change under a
    // mapped card.
    core_context& stream_core() const {
        if (stream_core_ == nullptr) {
            stream_core_ = core_;
            if (core_->config().hardware_id == ull_session_core && core_->parent() != nullptr) {
                stream_core_ = core_->parent();
            }
        }
        return *stream_core_;
    }
    const std::vector<const stream_ref*>& data_streams() const {
        return data_streams_.of(stream_core());
    }
    // Null when the stack has none.
    const stream_ref* event_stream() const {
        if (!event_stream_) {
            event_stream_ = nullptr;
            for (auto& s : stream_core().streams()) {
                if (s.a2c && ends_with(s.name, "_EMI")) {
                    event_stream_ = &s;
                    break;
                }
            }
        }
        return *event_stream_;
    }
    // The a2c DATA stream of a session: fixed, so its bytes never split
    // across receiving threads.
    std::optional<uint32_t> stream_of(uint32_t session, size_t streams) const {
        if (streams == 0) {
            return std::nullopt;
        }
        uint32_t share = static_cast<uint32_t>((sessions() + streams - 1) / streams);
        return std::min<uint32_t>(session / std::max<uint32_t>(share, 1),
                                  static_cast<uint32_t>(streams - 1));
    }

    // Parameters are read from the stack core (507 or 59), then from the
    // 506 itself.
    std::string text_param(std::string_view name) const {
        std::string value = stream_core().config().param_text(name, "");
        return value.empty() ? core_->config().param_text(name, "") : value;
    }

    // The model this stack is tied to, with its core (found once a stack
    // object).
    std::pair<tied_user*, core_context*> tied() const {
        if (!tied_) {
            tied_ = remembered_tied(*this);
        }
        return *tied_;
    }
    std::pair<tied_user*, core_context*> find_tied() const {
        std::string id = text_param("tied_to");
        if (id.empty()) {
            return {nullptr, nullptr};
        }
        core_context* root = core_;
        while (root->parent() != nullptr) {
            root = root->parent();
        }
        std::vector<core_context*> pending{root};
        while (!pending.empty()) {
            core_context* c = pending.back();
            pending.pop_back();
            if (c->config().id == id) {
                // The core may compose several models: the one that takes
                // the stack's traffic is whichever says it can.
                for (model* m : models_for(c->config().hardware_id)) {
                    if (auto* user = dynamic_cast<tied_user*>(m)) {
                        return {user, c};
                    }
                }
                return {nullptr, nullptr};
            }
            for (core_context* child : c->children()) {
                pending.push_back(child);
            }
        }
        return {nullptr, nullptr};
    }

    // Interfaces.
    uint32_t interface_count() const;
    // The address of a configured interface, or nullopt.
    std::optional<uint32_t> interface_address(uint32_t id) const;

  private:
    // Placed once a stack object, as area_: both stay valid while the
    // model's area stays where it is.
    const page_fields& session_fields() const {
        if (!session_fields_placed_) {
            session_fields_ =
                page_fields(*core_, where_.session_block, session_page.first, session_page.second);
            session_fields_placed_ = true;
        }
        return session_fields_;
    }

    core_context* core_;
    layout where_;
    uint8_t* area_;
    mutable page_fields session_fields_;
    mutable bool session_fields_placed_ = false;
    data_stream_list data_streams_;
    mutable std::optional<std::pair<tied_user*, core_context*>> tied_;
    mutable core_context* stream_core_ = nullptr;
    mutable std::optional<const stream_ref*> event_stream_;
};

bool engine_ready(core_context& core);
// mapping: core.area(), when the caller has it at hand.
bool engine_ready(core_context& core, const void* mapping);
int index_in(const std::vector<stack>& all, const stack& s);

// The network as a process keeps it (engine_network.h).
struct network_memo {
    const void* mapping = nullptr;
    std::vector<stack> stacks;
    int me = -1;                                               // the engine's own stack among them
    size_t area_needed = 0;                                    // of the engine's core, once known
    std::optional<std::pair<tied_user*, core_context*>> tied;  // of the engine's core
};
network_memo& network(core_context& self);
network_memo& network(core_context& self, const void* mapping);

void keep_pumping(core_context& core);
bool pumped_by_process(core_context& core);

// The engine at work on one stack, with the card's network at hand.
class tcp_stack_engine {
  public:
    // The stack is the one the network of this process keeps, so that what
    // it looks up (its streams, the core that serves them, its tied model)
    // is looked up once a process rather than once a call.
    tcp_stack_engine(core_context& core, const layout& where)
        : tcp_stack_engine(core, where, core.area()) {}
    // mapping: core.area(), looked at once for the whole hook.
    tcp_stack_engine(core_context& core, const layout& where, void* mapping)
        : own_(core, where, mapping) {
        memo_ = &network(core, mapping);
        if (memo_->me < 0) {
            memo_->me = index_in(memo_->stacks, own_);
        }
        me_ = memo_->me;
        if (me_ >= 0) {
            self_ = &memo_->stacks[static_cast<size_t>(me_)];
        }
    }
    tcp_stack_engine(const tcp_stack_engine&) = delete;
    tcp_stack_engine& operator=(const tcp_stack_engine&) = delete;

    stack& self() { return *self_; }
    int me() const { return me_; }
    std::vector<stack>& all() { return memo_->stacks; }

    // ---- events ----

    void emit(const stack& s, const uint8_t* message, size_t size);
    void emit_status(const stack& s, uint32_t session, uint32_t state, uint8_t opcode);
    void emit_credit(const stack& s, uint32_t session, uint32_t credit);

    // ---- states ----

    void set_state(const stack& s, uint32_t session, uint32_t state, uint8_t opcode = 0);
    bool held(const stack& s, uint32_t session) const;
    // The same of a record, for the stack's dwell (not 0) at now_ms.
    static bool held(const session_record& r, uint32_t dwell, uint64_t now_ms) {
        return now_ms - r.public_since_ms <= dwell;
    }
    void finish(const stack& s, uint32_t session, bool reset);
    std::optional<std::pair<stack*, uint32_t>> peer_of(const stack& s, uint32_t session);
    void reset_by_peer(const stack& s, uint32_t session);
    void reset(const stack& s, uint32_t session);
    void close(const stack& s, uint32_t session);
    void receive_fin(const stack& s, uint32_t session);
    void fin_sent(const stack& s, uint32_t session);

    // ---- opens ----

    void fresh(const stack& s, uint32_t session);
    bool refused(const stack& s, uint32_t session, bool active);
    void open(const stack& s, uint32_t session);
    pid_t listening_socket_holder(uint32_t address, uint16_t port);
    void hand_listener(const stack& s, session_record& r, uint32_t address, uint16_t port);
    void hand_connection(const stack& s, const bridge::key& key);
    void follow_handed(const stack& s, int me);
    void establish(const stack& s, uint32_t session, const stack* p, uint32_t peer_session,
                   uint32_t address, uint16_t port, uint32_t peer_isn, uint16_t peer_mss,
                   uint16_t peer_window);
    void resolve(const stack& s, uint32_t session);

    // ---- data ----

    void refresh(const stack& s, uint32_t k, const stream_ref& ref);
    // Refreshed: the caller has looked at what the host read (once for all
    // the messages of a pump, so that the window bounds what one tick
    // delivers beyond what was read before it).
    // window: the session's receive window when the caller has read it in
    // the same call, else no_window.
    size_t receive(const stack& s, uint32_t session, const uint8_t* data, size_t size,
                   uint16_t sender_mss, bool refreshed = false, uint32_t window = no_window);
    // What the host read of the session's DATA stream, as refresh.
    void refresh_of(const stack& s, uint32_t session);

    // Queued bytes of a session, a message at a time (what is left of it),
    // in one piece even where it wraps around the end of the queue's ring.
    // The budget is counted in whole messages: the first is offered whole
    // whatever its size.
    template <typename Use>
    void queued_runs(const stack& s, uint32_t session, size_t budget, Use use) {
        session_record& r = s.record(session);
        uint32_t capacity = s.area().queue_bytes;
        size_t spent = 0;
        thread_local std::vector<uint8_t> joined;
        while (r.queued > r.sent && spent < budget) {
            size_t const left = static_cast<size_t>(segment_end(s, session) - r.sent);
            if (spent > 0 && left > budget - spent) {
                return;
            }
            size_t const at = static_cast<size_t>(r.sent % capacity);
            const uint8_t* bytes = s.queue(session) + at;
            if (left > capacity - at) {
                joined.resize(left);
                std::memcpy(joined.data(), bytes, capacity - at);
                std::memcpy(joined.data() + (capacity - at), s.queue(session),
                            left - (capacity - at));
                bytes = joined.data();
            }
            size_t done = use(bytes, left);
            if (done == 0) {
                return;
            }
            sent(s, session, done);
            spent += done;
            if (done < left) {
                return;
            }
        }
    }

    // Where the first message a session has queued ends.
    uint64_t segment_end(const stack& s, uint32_t session) const;

    void sent(const stack& s, uint32_t session, size_t bytes);
    uint32_t credit_of(const stack& s, uint32_t session);
    int queue(const stack& s, uint32_t session, const uint8_t* data, size_t size);
    // DATA messages of a session waiting on the stack's c2a streams.
    uint32_t waiting_messages(const stack& s, uint32_t session);

    // ---- the tick ----

    void pump(const stack& s, uint32_t session);
    void pump_credit(const stack& s, uint32_t session);
    void pump_process();
    bool kernel_work_due();
    // mine: this process's sockets, looked up for the pass.
    bool nothing_to_pump(const bridge::sockets& mine);
    // Edges: this process's epoll set tells the sockets' readiness (the
    // process's own work), else every socket is tried.
    void pump_kernel(const stack& s, bool edges);
    // By value: a close's hooks may grow the list the key comes from.
    bool send_kernel(const stack& s, bridge::key owner, bool& wrote);
    void pump_received(const stack& s, uint32_t session, bridge::connection& live);
    bool send_queued(const stack& s, uint32_t session, bridge::connection& live);
    void accept_kernel(const stack& s);
    void check_owners(const stack& s);
    void tick();
    void schedule(const stack& s);

  private:
    stack own_;
    stack* self_ = &own_;
    network_memo* memo_ = nullptr;
    int me_ = -1;
};

}  // namespace qorl::sim::tcp::detail
