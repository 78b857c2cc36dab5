#include "sim/tcp_engine.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "sim/hardware_ids.h"
#include "sim/process.h"
#include "sim/registry.h"
#include "sim/rings.h"
#include "sim/tcp_bridge.h"

namespace qorl::sim::tcp {

namespace {

using field = qorl_hw_register_description;

constexpr uint16_t ull_session_core = hardware_id::tcp_session_ull;
constexpr uint16_t std_stack_core = hardware_id::tcp_std;
constexpr uint16_t ull_ipv4_core = hardware_id::ipv4_ull;
constexpr uint16_t ull_ethernet_core = hardware_id::ethernet_ull;

// Stack fields (the same addresses on 506 and 59).
constexpr field mss_field{0x102, 0, 16};
constexpr field session_count{0x104, 0, 16};
constexpr field status_events_bit{0x107, 4, 1};
constexpr field credit_events_bit{0x107, 5, 1};
constexpr field passive_close_bit{0x190, 0, 1};

// Session window.
constexpr field reset_command{0x208, 0, 1};
constexpr field open_command{0x208, 1, 1};
constexpr field close_command{0x208, 2, 1};
constexpr field open_refused{0x20a, 0, 1};
constexpr field active_bit{0x20c, 0, 1};
constexpr field interface_id{0x20e, 0, 16};
constexpr field source_port{0x210, 0, 16};
constexpr field peer_port{0x212, 0, 16};
constexpr field peer_address{0x214, 0, 32};
constexpr field session_mss{0x218, 0, 16};
constexpr field window{0x21a, 0, 16};
constexpr field initial_seqnum{0x224, 0, 32};
constexpr field retry_timeout{0x228, 0, 16};
constexpr field status{0x248, 0, 4};
constexpr field rx_next_seqnum{0x24c, 0, 32};
constexpr field rx_last_ack{0x250, 0, 32};
constexpr field tx_next_seqnum{0x254, 0, 32};
constexpr field tx_last_ack{0x258, 0, 32};
constexpr field remote_mss{0x284, 0, 16};
constexpr field remote_window{0x288, 0, 16};
constexpr field rx_segments{0x2a8, 0, 32};
constexpr field tx_state_packets{0x2c4, 0, 32};
constexpr field rx_user_packets{0x2d4, 0, 32};
constexpr field rx_user_bytes{0x2d8, 0, 32};
constexpr field tx_user_packets{0x2dc, 0, 32};
constexpr field tx_user_bytes{0x2e0, 0, 32};
constexpr field tx_user_drops{0x2e4, 0, 32};
constexpr field credit_events_sent{0x300, 0, 32};
constexpr field tx_user_bytes_sent{0x304, 0, 32};

// Counters and sequence numbers a new open starts from 0.
constexpr field session_counters[] = {
    rx_next_seqnum, rx_last_ack,   tx_next_seqnum,     tx_last_ack,        remote_mss,
    remote_window,  rx_segments,   rx_user_packets,    rx_user_bytes,      tx_user_packets,
    tx_user_bytes,  tx_user_drops, credit_events_sent, tx_user_bytes_sent,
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
constexpr uint64_t owner_check_ms = 100;
constexpr size_t delivery_budget = 256 * 1024;  // bytes per session and tick
constexpr uint64_t pump_interval_us = 100;      // kernel sockets read when idle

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
    uint32_t generation;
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
    uint32_t generation;  // counts opens, so stale links are seen
    uint32_t flags;
    uint32_t state;  // mirror of the status register
    int32_t peer_stack;
    uint32_t peer_session;
    uint32_t peer_generation;
    int32_t owner;  // process of the kernel socket, 0 for none
    uint32_t local_address;
    uint64_t deadline_ms;
    uint64_t queued;  // bytes ever queued for sending
    uint64_t sent;    // bytes ever delivered
    uint32_t last_credit;
    uint32_t unread;           // delivered bytes the host has not read yet
    uint64_t public_since_ms;  // when the session entered its public state
    int32_t opener;            // the program that opened it (0: none left)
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
    uint32_t generation;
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
    uint32_t reserved;
    stream_track streams[tracked_streams];
};

uint32_t session_pages(const core_config& config) {
    return static_cast<uint32_t>(std::min<uint64_t>(config.param("sessions", 32), 0xffff));
}

uint32_t buffer_bytes(const core_config& config) {
    return static_cast<uint32_t>(
        std::clamp<uint64_t>(config.param("tx_buffer", 65536), 1024, 16u * 1024 * 1024));
}

size_t records_offset() {
    return (sizeof(stack_area) + 63) / 64 * 64;
}

size_t queues_offset(uint32_t sessions) {
    return (records_offset() + sizeof(session_record) * sessions + 63) / 64 * 64;
}

uint32_t public_state(uint32_t hardware) {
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

bool ends_with(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}
uint32_t get32(const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

void header(uint8_t* at, size_t total, uint8_t opcode, uint32_t session) {
    put16(at, static_cast<uint16_t>(total));
    at[2] = 1;
    at[3] = opcode;
    put32(at + 4, session);
}

// A fault on the next message delivered to a session's DATA stream.
enum fault_kind : uint32_t { corrupt_byte = 1, drop_byte = 2, swap_bytes = 3 };

// Applies an armed fault to the payload of a message about to be delivered;
// false when the payload is too short for it (it stays armed).
bool apply_delivery_fault(uint32_t kind, std::vector<uint8_t>& message) {
    uint8_t* payload = message.data() + 8;
    size_t size = message.size() - 8;
    switch (kind) {
        case corrupt_byte:  // in the middle: only a check of every byte sees it
            payload[size / 2] ^= 0xff;
            return true;
        case drop_byte:  // the first byte is lost on the way
            if (size < 2) {
                return false;
            }
            message.erase(message.begin() + 8);
            put16(message.data(), static_cast<uint16_t>(message.size()));
            return true;
        case swap_bytes:
            if (size < 2) {
                return false;
            }
            std::swap(payload[0], payload[1]);
            return true;
        default:
            return true;
    }
}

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
    if constexpr (requires { core.every_tick(std::function<bool()>(work)); }) {
        core.every_tick(std::function<bool()>(std::move(work)));
        return true;
    } else {
        return false;
    }
}

// One TCP stack as the engine drives it.
class stack {
  public:
    stack(core_context& core, const layout& where) : core_(&core), where_(where) {
        area_ = reinterpret_cast<uint8_t*>(core.area()) + where.area_offset;
    }

    core_context& core() const { return *core_; }
    stack_area& area() const { return *reinterpret_cast<stack_area*>(area_); }
    uint32_t sessions() const { return area().sessions; }
    session_record& record(uint32_t session) const {
        return reinterpret_cast<session_record*>(area_ + records_offset())[session];
    }
    uint8_t* queue(uint32_t session) const {
        return area_ + queues_offset(area().sessions) + size_t{area().queue_bytes} * session;
    }
    uint64_t get(uint32_t session, const field& f) const {
        return core_->get_page(where_.session_block, session, f);
    }
    void set(uint32_t session, const field& f, uint64_t value) const {
        core_->set_page(where_.session_block, session, f, value);
    }
    void add(uint32_t session, const field& f, uint64_t value) const {
        set(session, f, get(session, f) + value);
    }
    bool is(const stack& other) const { return &core_->config() == &other.core_->config(); }

    // The core that serves the stack's streams: the stack core 507 above a
    // 506, the 59 itself.
    core_context& stream_core() const {
        if (core_->config().hardware_id == ull_session_core && core_->parent() != nullptr) {
            return *core_->parent();
        }
        return *core_;
    }
    // Found once a stack object (the board does not change under it).
    const std::vector<stream_ref>& data_streams() const {
        if (!streams_found_) {
            for (auto& s : stream_core().streams()) {
                if (s.a2c && ends_with(s.name, "_DATA")) {
                    data_streams_.push_back(s);
                }
            }
            streams_found_ = true;
        }
        return data_streams_;
    }
    std::optional<stream_ref> event_stream() const {
        for (auto& s : stream_core().streams()) {
            if (s.a2c && ends_with(s.name, "_EMI")) {
                return s;
            }
        }
        return std::nullopt;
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
            tied_ = find_tied();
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
    core_context* core_;
    layout where_;
    uint8_t* area_;
    mutable bool streams_found_ = false;
    mutable std::vector<stream_ref> data_streams_;
    mutable std::optional<std::pair<tied_user*, core_context*>> tied_;
};

std::optional<uint32_t> ull_interface(const stack& s, uint32_t id, uint32_t* count) {
    core_context* top = s.core().parent();
    if (top == nullptr) {
        return std::nullopt;
    }
    core_context* ipv4 = nullptr;
    core_context* ethernet = nullptr;
    for (core_context* child : top->children()) {
        if (child->config().hardware_id == ull_ipv4_core && ipv4 == nullptr) {
            ipv4 = child;
        } else if (child->config().hardware_id == ull_ethernet_core && ethernet == nullptr) {
            ethernet = child;
        }
    }
    if (ipv4 == nullptr) {
        return std::nullopt;
    }
    uint32_t interfaces = static_cast<uint32_t>(ipv4->get(0x14, 0, 16));
    if (count != nullptr) {
        *count = interfaces;
        return std::nullopt;
    }
    if (id >= interfaces || ipv4->get_page(0, id, {0x44, 0, 1}) == 0) {
        return std::nullopt;
    }
    uint32_t address = static_cast<uint32_t>(ipv4->get_page(0, id, {0x38, 0, 32}));
    if (ethernet != nullptr) {
        uint32_t mac = static_cast<uint32_t>(ipv4->get_page(0, id, {0x34, 0, 16}));
        if (mac >= ethernet->get(0x14, 0, 16) || ethernet->get_page(0, mac, {0x28, 0, 1}) == 0) {
            return std::nullopt;
        }
    }
    if (address == 0) {
        return std::nullopt;
    }
    return address;
}

uint32_t stack::interface_count() const {
    if (core_->config().hardware_id == ull_session_core) {
        uint32_t count = 0;
        ull_interface(*this, 0, &count);
        return count;
    }
    return static_cast<uint32_t>(core_->get(0x110, 0, 16));
}

std::optional<uint32_t> stack::interface_address(uint32_t id) const {
    if (core_->config().hardware_id == ull_session_core) {
        return ull_interface(*this, id, nullptr);
    }
    if (id >= interface_count()) {
        return std::nullopt;
    }
    // The STD interface page is block 0 of the stack's model.
    uint64_t mac = core_->get_page(0, id, {0x010, 0, 48});
    uint32_t address = static_cast<uint32_t>(core_->get_page(0, id, {0x030, 0, 32}));
    if (mac == 0 || address == 0) {
        return std::nullopt;
    }
    return address;
}

layout layout_of(const core_context& core) {
    if (core.config().hardware_id == std_stack_core) {
        // After the ARP table, at the front of the 59 model's area.
        return {core.area_size() - area_size(core.config()), 1};
    }
    return {0, 0};
}

bool engine_ready(core_context& core) {
    size_t needed = area_size(core.config());
    if (core.area() == nullptr || core.area_size() < needed) {
        return false;
    }
    layout where = layout_of(core);
    auto* area =
        reinterpret_cast<stack_area*>(reinterpret_cast<uint8_t*>(core.area()) + where.area_offset);
    return area->magic == area_magic;
}

// Every simulated TCP stack of the card, in a fixed order (the same in every
// process): the ULL sub-cores, then the STD stacks.
std::vector<stack> network(core_context& any) {
    std::vector<stack> result;
    for (uint16_t kind : {ull_session_core, std_stack_core}) {
        for (core_context* c : any.cores_of_kind(kind)) {
            if (engine_ready(*c)) {
                result.emplace_back(*c, layout_of(*c));
            }
        }
    }
    return result;
}

int index_in(const std::vector<stack>& all, const stack& s) {
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].is(s)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void keep_pumping(core_context& core);
bool pumped_by_process(core_context& core);

// The engine at work on one stack, with the card's network at hand.
class engine {
  public:
    // The network is gathered on first use: most calls (a DATA message, a
    // tick with nothing to move) need only their own stack.
    engine(core_context& core, const layout& where) : self_(core, where) {}

    stack& self() { return self_; }
    int me() {
        all();
        return me_;
    }
    std::vector<stack>& all() {
        if (!gathered_) {
            all_ = network(self_.core());
            me_ = index_in(all_, self_);
            gathered_ = true;
        }
        return all_;
    }

    // ---- events ----

    void emit(const stack& s, const uint8_t* message, size_t size) {
        auto [user, user_core] = s.tied();
        bool ok = false;
        if (user != nullptr) {
            ok = user->on_tcp_event(*user_core, s.core(), message, size);
        } else if (auto stream = s.event_stream()) {
            ok = s.stream_core().push_a2c(*stream, message, size);
        }
        if (!ok) {
            ++s.area().event_overflow;
        }
    }

    void emit_status(const stack& s, uint32_t session, uint32_t state, uint8_t opcode) {
        if (s.core().get(status_events_bit) == 0) {
            return;
        }
        uint8_t message[24] = {};
        header(message, sizeof message, opcode, session);
        put32(message + 8, status_type);
        put32(message + 12, state);
        if (state == event_established) {
            put32(message + 16, static_cast<uint32_t>(s.get(session, peer_address)));
            put16(message + 20, static_cast<uint16_t>(s.get(session, peer_port)));
        }
        emit(s, message, sizeof message);
    }

    void emit_credit(const stack& s, uint32_t session, uint32_t credit) {
        if (s.core().get(credit_events_bit) == 0) {
            return;
        }
        uint8_t message[16] = {};
        header(message, sizeof message, 0, session);
        put32(message + 8, credit_type);
        put32(message + 12, credit);
        emit(s, message, sizeof message);
        s.add(session, credit_events_sent, 1);
    }

    // ---- states ----

    void set_state(const stack& s, uint32_t session, uint32_t state, uint8_t opcode = 0) {
        session_record& r = s.record(session);
        uint32_t before = r.state;
        if (before == closed && state != closed) {
            ++s.area().live;
        } else if (before != closed && state == closed) {
            s.area().live = s.area().live > 0 ? s.area().live - 1 : 0;
        }
        r.state = state;
        s.set(session, status, state);
        // What follows a change (credit, a FIN, the end of time wait) is
        // the next tick's.
        wake(s.core());
        if (s.core().config().hardware_id == ull_session_core) {
            s.add(session, tx_state_packets, 1);
        }
        if (public_state(before) != public_state(state)) {
            r.public_since_ms = s.core().now_ms();
            emit_status(s, session, public_state(state), opcode);
        }
        if (state == closed) {
            finish(s, session, opcode == reset_opcode);
        }
    }

    // The dwell hook: the engine moves a session on only once it has been
    // in its public state for the time asked, so that a poller sees each
    // public state. Commands act at once. Both times are whole
    // milliseconds, cut down: a session is held until one more has begun,
    // so that it stays the full time however late in its first one it came.
    bool held(const stack& s, uint32_t session) const {
        uint32_t dwell = s.area().dwell_ms;
        return dwell != 0 && s.core().now_ms() - s.record(session).public_since_ms <= dwell;
    }

    // What a closed session lets go: its link, its queue, its socket (with
    // an RST when reset). A socket of another process is closed by that
    // process's tick, which finds the session closed.
    void finish(const stack& s, uint32_t session, bool reset) {
        session_record& r = s.record(session);
        if ((r.flags & kernel) != 0 && r.owner == current_process()) {
            bridge::close({index_in(all(), s), session, r.generation}, reset);
            r.flags = 0;
            r.owner = 0;
        }
        r.flags &= kernel;
        r.peer_stack = -1;
        r.sent = r.queued;
        r.last_credit = no_credit;
        r.deadline_ms = 0;
    }

    // The session at the other end of an internal link, when it still is.
    std::optional<std::pair<stack*, uint32_t>> peer_of(const stack& s, uint32_t session) {
        const session_record& r = s.record(session);
        if (r.peer_stack < 0 || static_cast<size_t>(r.peer_stack) >= all().size()) {
            return std::nullopt;
        }
        stack& p = all()[r.peer_stack];
        if (r.peer_session >= p.sessions()) {
            return std::nullopt;
        }
        const session_record& q = p.record(r.peer_session);
        if (q.generation != r.peer_generation || q.peer_stack != index_in(all(), s) ||
            q.peer_session != session || q.peer_generation != r.generation || q.state == closed) {
            return std::nullopt;
        }
        return std::make_pair(&p, r.peer_session);
    }

    void reset_by_peer(const stack& s, uint32_t session) {
        if (s.record(session).state != closed) {
            set_state(s, session, closed, reset_opcode);
        }
    }

    // The host's reset command, or the engine's on a lost link.
    void reset(const stack& s, uint32_t session) {
        session_record& r = s.record(session);
        // A peer held by the dwell hook learns it at its first tick after.
        if (auto peer = peer_of(s, session); peer && !held(*peer->first, peer->second)) {
            reset_by_peer(*peer->first, peer->second);
        }
        if ((r.flags & kernel) != 0 && r.owner == current_process()) {
            bridge::close({index_in(all(), s), session, r.generation}, true);
            r.flags &= ~kernel;
            r.owner = 0;
        }
        if (r.state != closed) {
            set_state(s, session, closed);
        }
    }

    void close(const stack& s, uint32_t session) {
        session_record& r = s.record(session);
        switch (r.state) {
            case listen:
            case syn_sent:
            case syn_received:
                set_state(s, session, closed);
                break;
            case established:
                r.flags |= fin_due;
                set_state(s, session, fin_wait_1);
                break;
            case close_wait:
                r.flags |= fin_due;
                set_state(s, session, last_ack);
                break;
            default:
                break;
        }
    }

    // The peer's FIN reached the session (its data came before it).
    void receive_fin(const stack& s, uint32_t session) {
        session_record& r = s.record(session);
        switch (r.state) {
            case established:
                set_state(s, session, close_wait);
                if (s.core().get(passive_close_bit) == 1) {
                    close(s, session);
                }
                break;
            case fin_wait_1:
                set_state(s, session, closing);
                break;
            case fin_wait_2:
                r.deadline_ms = s.core().now_ms();
                set_state(s, session, time_wait);
                break;
            default:
                break;
        }
    }

    // Our FIN went out after the last byte.
    void fin_sent(const stack& s, uint32_t session) {
        session_record& r = s.record(session);
        r.flags &= ~fin_due;
        switch (r.state) {
            case fin_wait_1:
                set_state(s, session, fin_wait_2);
                break;
            case closing:
                r.deadline_ms = s.core().now_ms();
                set_state(s, session, time_wait);
                break;
            case last_ack:
                set_state(s, session, closed);
                break;
            default:
                break;
        }
    }

    // ---- opens ----

    // What a new open starts from: a new incarnation, counters at 0.
    void fresh(const stack& s, uint32_t session) {
        session_record& r = s.record(session);
        uint32_t generation = r.generation + 1;
        std::memset(&r, 0, sizeof r);
        r.generation = generation;
        r.peer_stack = -1;
        r.last_credit = no_credit;
        for (const field& f : session_counters) {
            s.set(session, f, 0);
        }
        uint32_t isn = static_cast<uint32_t>(s.get(session, initial_seqnum));
        s.set(session, tx_next_seqnum, isn);
        s.set(session, tx_last_ack, isn);
    }

    bool refused(const stack& s, uint32_t session, bool active) {
        if (s.record(session).state != closed || s.get(session, status) != closed) {
            return true;
        }
        uint32_t id = static_cast<uint32_t>(s.get(session, interface_id));
        if (!s.interface_address(id)) {
            return true;
        }
        if (s.get(session, source_port) == 0) {
            return true;
        }
        return active && (s.get(session, peer_address) == 0 || s.get(session, peer_port) == 0);
    }

    void open(const stack& s, uint32_t session) {
        stack_area& a = s.area();
        if (a.open_stuck != 0) {
            if (a.open_stuck > 0) {
                --a.open_stuck;
            }
            return;  // the command bit stays set
        }
        bool active = s.get(session, active_bit) == 1;
        bool refuse = refused(s, session, active);
        if (!refuse && a.open_refuse != 0) {
            if (a.open_refuse > 0) {
                --a.open_refuse;
            }
            refuse = true;
        }
        uint32_t local = 0;
        if (!refuse) {
            local = *s.interface_address(static_cast<uint32_t>(s.get(session, interface_id)));
            fresh(s, session);
            session_record& r = s.record(session);
            r.local_address = local;
            uint32_t peer = static_cast<uint32_t>(s.get(session, peer_address));
            uint16_t port = static_cast<uint16_t>(s.get(session, source_port));
            r.opener = current_process();
            if (!active && bridge::on_loopback(local)) {
                r.flags |= kernel;
                r.owner = current_process();
                if (pid_t holder = listening_socket_holder(local, port)) {
                    r.owner = holder;  // the socket there listens for this session too
                } else {
                    refuse = !bridge::listen(local, port);
                    if (!refuse) {
                        hand_listener(s, r, local, port);
                    }
                }
            } else if (active && bridge::on_loopback(peer)) {
                const bridge::key key{me(), session, r.generation};
                refuse = !bridge::connect(key, local, port, peer,
                                          static_cast<uint16_t>(s.get(session, peer_port)));
                r.flags |= kernel;
                r.owner = current_process();
                if (!refuse) {
                    hand_connection(s, r, key);
                }
            }
            if (refuse) {
                r.flags = 0;
                r.owner = 0;
            } else if ((r.flags & kernel) != 0 && r.owner == current_process()) {
                keep_pumping(s.core());
            }
        }
        s.set(session, open_refused, refuse ? 1 : 0);
        s.set(session, open_command, 0);
        if (refuse) {
            return;
        }
        session_record& r = s.record(session);
        if (active) {
            if ((r.flags & kernel) == 0) {
                r.flags |= connect_due;
            }
            uint64_t wait = std::max<uint64_t>(s.get(session, retry_timeout), 1) * 100;
            r.deadline_ms = s.core().now_ms() + wait;
            set_state(s, session, syn_sent);
        } else {
            r.flags |= passive_open;
            set_state(s, session, listen);
        }
    }

    // The process whose socket listens on (address, port) for a session
    // already, when this one may share it (its own, or the card process's).
    pid_t listening_socket_holder(uint32_t address, uint16_t port) {
        const pid_t card = self_.core().card_process();
        for (const stack& p : all()) {
            for (uint32_t j = 0; j < p.sessions(); ++j) {
                const session_record& q = p.record(j);
                if (q.state == listen && (q.flags & kernel) != 0 && q.local_address == address &&
                    p.get(j, source_port) == port && q.owner != 0 &&
                    ((card != 0 && q.owner == card) || q.owner == current_process()) &&
                    process_alive(q.owner)) {
                    return q.owner;
                }
            }
        }
        return 0;
    }

    // The socket a hook of this program made goes to the card process,
    // which moves its bytes from then on; it stays here when none serves.
    void hand_listener(const stack& s, session_record& r, uint32_t address, uint16_t port) {
        int fd = bridge::take_listener(address, port);
        socket_note note{listener_note, address, port, 0, 0, -1, 0, 0};
        if (fd >= 0 && s.core().hand_to_card(fd, &note, sizeof note)) {
            ::close(fd);
            r.owner = s.core().card_process();
        } else if (fd >= 0) {
            bridge::adopt_listener(address, port, fd);
        }
    }
    void hand_connection(const stack& s, session_record& r, const bridge::key& key) {
        auto c = bridge::take_connection_of(key);
        if (!c) {
            return;
        }
        socket_note note{connection_note, c->peer_address,
                         c->peer_port,    static_cast<uint16_t>(c->connecting ? 1 : 0),
                         c->early_error,  key.stack,
                         key.session,     key.generation};
        if (s.core().hand_to_card(c->fd, &note, sizeof note)) {
            ::close(c->fd);
            r.owner = s.core().card_process();
        } else {
            bridge::adopt_connection(std::move(*c));
        }
    }

    // Both ends of a new connection: registers, link, events, first credit.
    void establish(const stack& s, uint32_t session, const stack* p, uint32_t peer_session,
                   uint32_t address, uint16_t port, uint32_t peer_isn, uint16_t peer_mss,
                   uint16_t peer_window) {
        session_record& r = s.record(session);
        r.flags &= ~connect_due;
        r.deadline_ms = 0;
        s.set(session, peer_address, address);
        s.set(session, peer_port, port);
        s.set(session, remote_mss, peer_mss);
        s.set(session, remote_window, peer_window);
        uint32_t isn = static_cast<uint32_t>(s.get(session, initial_seqnum));
        s.set(session, tx_next_seqnum, isn + 1);
        s.set(session, tx_last_ack, isn + 1);
        s.set(session, rx_next_seqnum, peer_isn + 1);
        s.set(session, rx_last_ack, peer_isn + 1);
        if (p != nullptr) {
            r.peer_stack = index_in(all(), *p);
            r.peer_session = peer_session;
            r.peer_generation = p->record(peer_session).generation;
        }
        r.last_credit = no_credit;
        set_state(s, session, established);
    }

    // An active open towards the simulated network.
    void resolve(const stack& s, uint32_t session) {
        session_record& r = s.record(session);
        r.flags &= ~connect_due;
        uint32_t address = static_cast<uint32_t>(s.get(session, peer_address));
        uint16_t port = static_cast<uint16_t>(s.get(session, peer_port));
        for (stack& p : all()) {
            std::optional<uint32_t> owning;
            for (uint32_t id = 0, n = p.interface_count(); id < n && !owning; ++id) {
                if (p.interface_address(id) == address) {
                    owning = id;
                }
            }
            if (!owning) {
                continue;
            }
            // The lowest-numbered session still listening there takes it.
            for (uint32_t j = 0; j < p.sessions(); ++j) {
                const session_record& q = p.record(j);
                if (q.state == listen && (q.flags & kernel) == 0 &&
                    p.get(j, interface_id) == *owning && p.get(j, source_port) == port &&
                    !(p.is(s) && j == session)) {
                    if (held(p, j)) {
                        r.flags |= connect_due;  // it answers once the hold ends
                        return;
                    }
                    uint16_t my_port = static_cast<uint16_t>(s.get(session, source_port));
                    uint32_t my_isn = static_cast<uint32_t>(s.get(session, initial_seqnum));
                    uint32_t their_isn = static_cast<uint32_t>(p.get(j, initial_seqnum));
                    // Link both ways before the events, so each sees the other.
                    session_record& l = p.record(j);
                    l.peer_stack = index_in(all(), s);
                    l.peer_session = session;
                    l.peer_generation = r.generation;
                    establish(s, session, &p, j, address, port, their_isn,
                              static_cast<uint16_t>(p.get(j, session_mss)),
                              static_cast<uint16_t>(p.get(j, window)));
                    establish(p, j, &s, session, r.local_address, my_port, my_isn,
                              static_cast<uint16_t>(s.get(session, session_mss)),
                              static_cast<uint16_t>(s.get(session, window)));
                    return;
                }
            }
            // The address is there, nothing listens: the peer answers RST.
            set_state(s, session, closed, reset_opcode);
            return;
        }
        // Nobody owns the address: the SYN goes unanswered until the retry
        // time-out.
    }

    // ---- data ----

    // How much of a receiving session's DATA stream the host has read:
    // updates the unread bytes of its sessions.
    void refresh(const stack& s, uint32_t k, const stream_ref& ref) {
        if (k >= tracked_streams) {
            return;
        }
        stream_track& t = s.area().streams[k];
        uint64_t room = s.stream_core().a2c_room(ref);
        uint64_t used = t.room_empty > room ? t.room_empty - room : 0;
        uint64_t unconsumed = t.pushed - t.consumed;
        uint64_t consumed = t.pushed - std::min(unconsumed, used);
        if (consumed > t.consumed) {
            t.consumed = consumed;
        }
        while (t.tail < t.head && t.log[t.tail % log_entries].end <= t.consumed) {
            const delivery& d = t.log[t.tail % log_entries];
            if (d.session < s.sessions()) {
                session_record& r = s.record(d.session);
                if (r.generation == d.generation) {
                    r.unread -= std::min(r.unread, d.bytes);
                }
            }
            ++t.tail;
        }
    }

    // Hands received bytes to a session: the bytes it took (within its
    // window, its MSS per message, and the room of its stream).
    size_t receive(const stack& s, uint32_t session, const uint8_t* data, size_t size,
                   uint16_t sender_mss) {
        session_record& r = s.record(session);
        size_t taken = 0;
        auto [user, user_core] = s.tied();
        if (user != nullptr) {
            taken = std::min(size, user->on_tcp_data(*user_core, s.core(), session, data, size));
            if (taken > 0) {
                s.add(session, rx_user_packets, 1);
                s.add(session, rx_segments, 1);
            }
        } else {
            const auto& streams = s.data_streams();
            auto k = s.stream_of(session, streams.size());
            if (!k) {
                return 0;
            }
            const stream_ref& ref = streams[*k];
            refresh(s, *k, ref);
            uint32_t mss = static_cast<uint32_t>(s.get(session, session_mss));
            if (mss == 0 || (sender_mss != 0 && sender_mss < mss)) {
                mss = sender_mss;
            }
            mss = std::max<uint32_t>(mss, 1);
            std::vector<uint8_t> message;
            while (taken < size) {
                uint32_t open_window = static_cast<uint32_t>(s.get(session, window));
                uint32_t allowance = open_window > r.unread ? open_window - r.unread : 0;
                size_t room = s.stream_core().a2c_room(ref);
                stream_track* t = *k < tracked_streams ? &s.area().streams[*k] : nullptr;
                if (t != nullptr && t->head - t->tail >= log_entries) {
                    break;
                }
                size_t chunk = std::min<size_t>({size - taken, allowance, mss, 65535 - 8});
                if (room < 8 + 1) {
                    break;
                }
                chunk = std::min(chunk, room - 8);
                if (chunk == 0) {
                    break;
                }
                message.resize(8 + chunk);
                header(message.data(), message.size(), 0, session);
                std::memcpy(message.data() + 8, data + taken, chunk);
                uint32_t& fault = s.area().delivery_fault;
                if (fault != 0 && (fault & 0xffff) == session &&
                    apply_delivery_fault(fault >> 16, message)) {
                    fault = 0;
                }
                if (!s.stream_core().push_a2c(ref, message.data(), message.size())) {
                    break;
                }
                if (t != nullptr) {
                    t->pushed += 4 + message.size();
                    t->log[t->head % log_entries] = {t->pushed, session, r.generation,
                                                     static_cast<uint32_t>(chunk), 0};
                    ++t->head;
                    r.unread += static_cast<uint32_t>(chunk);
                }
                taken += chunk;
                s.add(session, rx_user_packets, 1);
                s.add(session, rx_segments, 1);
            }
        }
        if (taken > 0) {
            s.add(session, rx_user_bytes, taken);
            s.add(session, rx_next_seqnum, taken);
            s.add(session, rx_last_ack, taken);
        }
        return taken;
    }

    // Queued bytes of a session, in at most two runs of its ring.
    template <typename Use>
    void queued_runs(const stack& s, uint32_t session, size_t budget, Use use) {
        session_record& r = s.record(session);
        uint32_t capacity = s.area().queue_bytes;
        while (r.queued > r.sent && budget > 0) {
            size_t at = static_cast<size_t>(r.sent % capacity);
            size_t run = static_cast<size_t>(std::min<uint64_t>(r.queued - r.sent, capacity - at));
            run = std::min(run, budget);
            size_t done = use(s.queue(session) + at, run);
            if (done == 0) {
                return;
            }
            sent(s, session, done);
            budget -= done;
            if (done < run) {
                return;
            }
        }
    }

    void sent(const stack& s, uint32_t session, size_t bytes) {
        s.record(session).sent += bytes;
        s.add(session, tx_next_seqnum, bytes);
        s.add(session, tx_last_ack, bytes);
        s.add(session, tx_user_bytes_sent, bytes);
    }

    uint32_t credit_of(const stack& s, uint32_t session) {
        const session_record& r = s.record(session);
        uint64_t queued = r.queued - r.sent;
        return queued >= s.area().buffer ? 0 : static_cast<uint32_t>(s.area().buffer - queued);
    }

    int queue(const stack& s, uint32_t session, const uint8_t* data, size_t size) {
        session_record& r = s.record(session);
        if (r.state != established && r.state != close_wait) {
            s.add(session, tx_user_drops, 1);
            return ENOTCONN;
        }
        uint32_t capacity = s.area().queue_bytes;
        if (r.queued - r.sent + size > capacity) {
            return EAGAIN;
        }
        size_t done = 0;
        while (done < size) {
            size_t at = static_cast<size_t>((r.queued + done) % capacity);
            size_t run = std::min(size - done, capacity - at);
            std::memcpy(s.queue(session) + at, data + done, run);
            done += run;
        }
        r.queued += size;
        // The sender spends its credit as it sends: what it believes it has
        // left, against which the next credit event is weighed.
        if (r.last_credit != no_credit) {
            r.last_credit = r.last_credit > size ? r.last_credit - static_cast<uint32_t>(size) : 0;
        }
        s.add(session, tx_user_packets, 1);
        s.add(session, tx_user_bytes, size);
        wake(s.core());
        return 0;
    }

    // ---- the tick ----

    void pump(const stack& s, uint32_t session) {
        session_record& r = s.record(session);
        if ((r.flags & kernel) != 0) {
            return;  // the owner's pump_kernel moves its bytes
        }
        if (held(s, session)) {
            return;
        }
        if ((r.flags & connect_due) != 0) {
            resolve(s, session);
        }
        if (r.state == syn_sent && r.deadline_ms != 0 && s.core().now_ms() >= r.deadline_ms) {
            set_state(s, session, closed);
        }
        if (r.state == time_wait && s.core().now_ms() >= r.deadline_ms) {
            set_state(s, session, closed);
        }
        bool sending = r.state == established || r.state == close_wait || r.state == fin_wait_1 ||
                       r.state == closing || r.state == last_ack;
        if (!sending && r.state != fin_wait_2) {
            return;
        }
        auto peer = peer_of(s, session);
        if (!peer) {
            // The other end is gone (reset, reopened, its card reset).
            set_state(s, session, closed, reset_opcode);
            return;
        }
        if (!sending) {
            return;
        }
        // Named variables, not a structured binding: clang 14 (the fuzz
        // build) cannot capture bindings in the lambda below.
        stack* const p = peer->first;
        uint32_t const j = peer->second;
        uint32_t peer_state = p->record(j).state;
        bool peer_receives =
            peer_state == established || peer_state == fin_wait_1 || peer_state == fin_wait_2;
        if (peer_receives && r.queued > r.sent) {
            uint16_t mss = static_cast<uint16_t>(s.core().get(mss_field));
            queued_runs(s, session, delivery_budget, [&](const uint8_t* data, size_t size) {
                return receive(*p, j, data, size, mss);
            });
        }
        if ((r.flags & fin_due) != 0 && r.queued == r.sent && !held(*p, j)) {
            receive_fin(*p, j);
            fin_sent(s, session);
        }
    }

    void pump_credit(const stack& s, uint32_t session) {
        session_record& r = s.record(session);
        if (r.state != established && r.state != close_wait) {
            return;
        }
        uint32_t credit = credit_of(s, session);
        if (credit != r.last_credit) {
            r.last_credit = credit;
            emit_credit(s, session, credit);
        }
    }

    // Sessions of this stack whose kernel socket this process holds.
    void pump_process() {
        accept_kernel(self_);
        pump_kernel(self_);
        // A sender that has spent half its credit hears at once what the
        // sockets took, rather than at the stack's next tick.
        const stack& s = self_;
        pid_t self = current_process();
        for (uint32_t i = 0; i < s.sessions(); ++i) {
            session_record& r = s.record(i);
            if ((r.flags & kernel) == 0 || r.owner != self ||
                (r.state != established && r.state != close_wait) || r.last_credit == no_credit ||
                r.last_credit >= s.area().buffer / 2) {
                continue;
            }
            uint32_t credit = credit_of(s, i);
            if (credit > r.last_credit) {
                r.last_credit = credit;
                emit_credit(s, i, credit);
            }
        }
    }
    // Whether a session of this process's sockets has bytes, a FIN or a
    // connect to move.
    bool kernel_work_due() {
        const stack& s = self_;
        pid_t self = current_process();
        for (uint32_t i = 0; i < s.sessions(); ++i) {
            const session_record& r = s.record(i);
            if ((r.flags & kernel) != 0 && r.owner == self && r.state != closed &&
                (r.queued > r.sent || (r.flags & fin_due) != 0 || r.state == syn_sent)) {
                return true;
            }
        }
        return false;
    }
    void pump_kernel(const stack& s);
    void pump_received(const stack& s, uint32_t session, bridge::connection& live);
    void accept_kernel(const stack& s);
    void check_owners(const stack& s);

    void tick() {
        const stack& s = self_;
        if (s.area().live == 0 && bridge::empty()) {
            return;
        }
        check_owners(s);
        if (!pumped_by_process(s.core())) {
            // Else the process's own work moves them, on every tick.
            accept_kernel(s);
            pump_kernel(s);
        }
        for (uint32_t i = 0; i < s.sessions(); ++i) {
            if (s.record(i).state != closed) {
                pump(s, i);
                pump_credit(s, i);
            }
        }
        schedule(s);
    }

    // The next tick this stack needs: soon while bytes wait for a window or
    // room (the host's reading is no event of the card), at a deadline, now
    // and then while a session has a kernel socket (whose owner may die).
    void schedule(const stack& s) {
        uint64_t now = now_us(s.core());
        uint64_t next = UINT64_MAX;
        for (uint32_t i = 0; i < s.sessions(); ++i) {
            const session_record& r = s.record(i);
            if (r.state == closed) {
                continue;
            }
            if (r.queued > r.sent || (r.flags & (fin_due | connect_due)) != 0) {
                next = std::min(next, now + 1000);
            }
            if (r.deadline_ms != 0) {
                next = std::min(next, r.deadline_ms * 1000);
            }
            if ((r.flags & kernel) != 0 && r.owner != 0) {
                next = std::min(next, now + owner_check_ms * 1000);
            }
            if (held(s, i)) {
                next = std::min(next, (r.public_since_ms + s.area().dwell_ms + 1) * 1000);
            }
        }
        if (next != UINT64_MAX) {
            wake_at(s.core(), next);
        }
    }

  private:
    stack self_;
    std::vector<stack> all_;
    bool gathered_ = false;
    int me_ = -1;
};

void engine::check_owners(const stack& s) {
    stack_area& a = s.area();
    uint64_t now = s.core().now_ms();
    if (now - a.owner_check_ms < owner_check_ms) {
        return;
    }
    a.owner_check_ms = now;
    pid_t self = current_process();
    for (uint32_t i = 0; i < s.sessions(); ++i) {
        session_record& r = s.record(i);
        if ((r.flags & kernel) == 0 || r.owner == 0) {
            continue;
        }
        if (r.owner != self && !process_alive(r.owner)) {
            // The socket died with its process. A listen outlives the program
            // that opened it, as on the card: this process listens for it.
            if (r.state == listen &&
                bridge::listen(r.local_address, static_cast<uint16_t>(s.get(i, source_port)))) {
                r.owner = self;
                keep_pumping(s.core());
                continue;
            }
            if (held(s, i)) {
                continue;  // the next check resets it
            }
            r.flags &= ~kernel;
            r.owner = 0;
            if (r.state != closed) {
                set_state(s, i, closed, reset_opcode);
            }
        } else if (r.opener > 0 && r.opener != self && r.state != listen && r.state != closed &&
                   !process_alive(r.opener) && !held(s, i)) {
            // The program that opened it is gone: its connection ends as the
            // kernel ends a dead program's, with an RST.
            if (r.owner == self) {
                bridge::close({index_in(all(), s), i, r.generation}, true);
            }
            r.flags &= ~kernel;
            r.owner = 0;
            set_state(s, i, closed, reset_opcode);
        }
    }
}

void engine::accept_kernel(const stack& s) {
    // Each listener of this process, once per tick of the first stack that
    // has a session listening there.
    auto listeners = bridge::listeners();
    for (const auto& l : listeners) {
        bool mine = false;
        bool any = false;
        for (size_t x = 0; x < all().size(); ++x) {
            const stack& p = all()[x];
            for (uint32_t j = 0; j < p.sessions(); ++j) {
                const session_record& q = p.record(j);
                if (q.state == listen && (q.flags & kernel) != 0 && q.local_address == l.address &&
                    p.get(j, source_port) == l.port) {
                    any = true;
                    mine = mine || q.owner == current_process();
                }
            }
        }
        if (!mine) {
            bridge::close_listener(l.address, l.port);
            continue;
        }
        while (any && bridge::pending(l)) {
            // The lowest-numbered session still listening, over the stacks
            // in order.
            const stack* target = nullptr;
            uint32_t session = 0;
            for (size_t x = 0; x < all().size() && target == nullptr; ++x) {
                const stack& p = all()[x];
                for (uint32_t j = 0; j < p.sessions(); ++j) {
                    const session_record& q = p.record(j);
                    if (q.state == listen && (q.flags & kernel) != 0 &&
                        q.local_address == l.address && p.get(j, source_port) == l.port) {
                        target = &p;
                        session = j;
                        break;
                    }
                }
            }
            if (target == nullptr || held(*target, session)) {
                break;
            }
            session_record& q = target->record(session);
            uint32_t address = 0;
            uint16_t port = 0;
            if (!bridge::accept(l, {index_in(all(), *target), session, q.generation}, address,
                                port)) {
                break;
            }
            q.owner = current_process();
            if (!process_alive(q.opener)) {
                q.opener = 0;  // the card's own, as its listen is
            }
            keep_pumping(target->core());
            establish(*target, session, nullptr, 0, address, port, 0, 1460, 65535);
        }
        (void)s;
    }
}

void engine::pump_kernel(const stack& s) {
    int me = index_in(all(), s);
    // Keys only: closes change the table.
    std::vector<bridge::key> owners;
    for (const auto& c : bridge::connections()) {
        if (c.owner.stack == me) {
            owners.push_back(c.owner);
        }
    }
    // Every session sends first, then every session receives: bytes one
    // session sends to another of this process over loopback arrive within
    // the same tick.
    std::vector<bridge::key> receiving;
    for (const bridge::key& owner : owners) {
        uint32_t session = owner.session;
        if (session >= s.sessions()) {
            bridge::close(owner, true);
            continue;
        }
        session_record& r = s.record(session);
        if (r.generation != owner.generation || (r.flags & kernel) == 0 || r.state == closed) {
            // Reset or reopened elsewhere: the connection ends with an RST.
            bridge::close(owner, true);
            if (r.generation == owner.generation) {
                r.flags &= ~kernel;
                r.owner = 0;
            }
            continue;
        }
        bridge::connection* live = bridge::find(owner);
        if (live == nullptr || held(s, session)) {
            continue;
        }
        if (r.state == syn_sent) {
            int result = bridge::connect_result(*live);
            if (result == EINPROGRESS) {
                if (r.deadline_ms != 0 && s.core().now_ms() >= r.deadline_ms) {
                    set_state(s, session, closed);
                }
                continue;
            }
            if (result != 0) {
                set_state(s, session, closed, result == ECONNREFUSED ? reset_opcode : 0);
                continue;
            }
            establish(s, session, nullptr, 0, live->peer_address, live->peer_port, 0, 1460, 65535);
            live = bridge::find(owner);
            if (live == nullptr || held(s, session)) {
                continue;
            }
        }
        int fd = live->fd;
        bool failed = false;
        // Send what is queued.
        if (r.queued > r.sent) {
            queued_runs(s, session, delivery_budget, [&](const uint8_t* data, size_t size) {
                ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0) {
                    failed = errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
                    return size_t{0};
                }
                return static_cast<size_t>(n);
            });
        }
        if (failed) {
            set_state(s, session, closed, reset_opcode);
            continue;
        }
        if ((r.flags & fin_due) != 0 && r.queued == r.sent) {
            shutdown(fd, SHUT_WR);
            fin_sent(s, session);
            if (r.state == closed) {
                continue;
            }
        }
        receiving.push_back(owner);
    }
    for (const bridge::key& owner : receiving) {
        uint32_t session = owner.session;
        session_record& r = s.record(session);
        bridge::connection* live = bridge::find(owner);
        if (live == nullptr || r.generation != owner.generation || (r.flags & kernel) == 0) {
            continue;
        }
        pump_received(s, session, *live);
        if (r.state == time_wait) {
            set_state(s, session, closed);
        }
    }
}

// Receives within the window: bytes read from the socket that the session
// could not take yet stay with the connection, so each byte is read once.
void engine::pump_received(const stack& s, uint32_t session, bridge::connection& live) {
    session_record& r = s.record(session);
    bool failed = false;
    size_t budget = delivery_budget;
    static thread_local std::vector<uint8_t> buffer(65536);
    while ((r.state == established || r.state == fin_wait_1 || r.state == fin_wait_2) &&
           budget > 0) {
        uint32_t open_window = static_cast<uint32_t>(s.get(session, window));
        auto [user, user_core] = s.tied();
        size_t want = buffer.size();
        if (user == nullptr) {
            const auto& streams = s.data_streams();
            if (auto k = s.stream_of(session, streams.size())) {
                refresh(s, *k, streams[*k]);
            }
            uint32_t allowance = open_window > r.unread ? open_window - r.unread : 0;
            want = std::min<size_t>(want, allowance);
        } else if (open_window == 0) {
            want = 0;
        }
        if (want == 0) {
            break;
        }
        const uint8_t* data = nullptr;
        size_t size = 0;
        bool held = !live.held.empty();
        if (held) {
            data = live.held.data();
            size = std::min(want, live.held.size());
        } else {
            ssize_t n = recv(live.fd, buffer.data(), want, MSG_DONTWAIT);
            if (n == 0) {
                receive_fin(s, session);
                break;
            }
            if (n < 0) {
                failed = errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
                break;
            }
            data = buffer.data();
            size = static_cast<size_t>(n);
        }
        size_t taken = receive(s, session, data, size, 0);
        if (held) {
            live.held.erase(live.held.begin(), live.held.begin() + static_cast<ptrdiff_t>(taken));
        } else if (taken < size) {
            live.held.assign(data + taken, data + size);
        }
        budget -= std::min(budget, taken);
        if (taken < size) {
            break;
        }
    }
    if (failed) {
        set_state(s, session, closed, reset_opcode);
    }
}

// This process's kernel sockets of a stack move on every tick of the
// process, whichever core is due: the work stays while the process has
// sockets. One work per stack and card (the token dies with the card's list
// of works).
std::map<const core_config*, std::weak_ptr<int>>& pumping_works() {
    static std::map<const core_config*, std::weak_ptr<int>> registered;
    return registered;
}

bool pumped_by_process(core_context& core) {
    auto& registered = pumping_works();
    auto found = registered.find(&core.config());
    return found != registered.end() && !found->second.expired();
}

void keep_pumping(core_context& core) {
    auto& slot = pumping_works()[&core.config()];
    if (!slot.expired()) {
        return;
    }
    auto token = std::make_shared<int>(0);
    core_context* target = &core;
    bool kept = every_tick(core, [target, token, last = uint64_t{0}]() mutable {
        if (!engine_ready(*target)) {
            return false;
        }
        // Ticks come with every access of the card: the sockets are read
        // when this process has bytes, a FIN or a connect to move, else at
        // most every pump_interval_us, so that an access costs no system
        // call a socket. What one session sends to another of this process
        // arrives in the same pump.
        uint64_t now = now_us(*target);
        engine e(*target, layout_of(*target));
        // The card process reads its sockets at each of its rounds.
        const uint64_t interval = target->in_card_process() ? 0 : pump_interval_us;
        if (!e.kernel_work_due() && now - last < interval) {
            return true;
        }
        last = now;
        e.pump_process();
        return !bridge::empty();
    });
    if (kept) {
        slot = token;
    }
}

std::optional<uint32_t> number_word(std::istringstream& words) {
    std::string text;
    if (!(words >> text)) {
        return std::nullopt;
    }
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (*end != '\0' || value > UINT32_MAX) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::string address_text(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xff,
                  (address >> 8) & 0xff, address & 0xff);
    return text;
}

}  // namespace

size_t area_size(const core_config& config) {
    uint32_t sessions = session_pages(config);
    return queues_offset(sessions) + size_t{2} * buffer_bytes(config) * sessions;
}

void init(core_context& core, const layout& where) {
    auto* area =
        reinterpret_cast<stack_area*>(reinterpret_cast<uint8_t*>(core.area()) + where.area_offset);
    if (core.area() == nullptr || core.area_size() < where.area_offset + area_size(core.config())) {
        return;
    }
    const core_config& config = core.config();
    stack_area before = *area;
    uint32_t sessions = session_pages(config);
    std::memset(area, 0, records_offset() + sizeof(session_record) * sessions);
    area->magic = area_magic;
    area->sessions = sessions;
    area->buffer = buffer_bytes(config);
    area->queue_bytes = 2 * area->buffer;
    stack s(core, where);
    uint32_t k = 0;
    for (auto& ref : s.data_streams()) {
        if (k < tracked_streams) {
            // The room of an empty ring: a ring already in use (a core reset)
            // has less, so the largest seen is kept.
            uint64_t room = s.stream_core().a2c_room(ref);
            area->streams[k].room_empty = std::max<uint64_t>(
                before.magic == area_magic ? before.streams[k].room_empty : 0, room);
        }
        ++k;
    }
    // Generations start anywhere, so that a kernel socket left in this
    // process's table by an earlier card never matches a session of this one.
    std::random_device seed;
    for (uint32_t i = 0; i < sessions; ++i) {
        s.record(i).generation = seed();
        s.record(i).peer_stack = -1;
        s.record(i).last_credit = no_credit;
        s.set(i, status, closed);
        s.set(i, open_command, 0);
        s.set(i, close_command, 0);
        s.set(i, reset_command, 0);
        s.set(i, open_refused, 0);
    }
}

void on_write(core_context& core, const layout& where, const qorl_hw_register_description& f) {
    if (!engine_ready(core)) {
        return;
    }
    bool open_now = overlaps(f, open_command) && core.get(open_command) == 1;
    bool close_now = overlaps(f, close_command) && core.get(close_command) == 1;
    bool reset_now = overlaps(f, reset_command) && core.get(reset_command) == 1;
    if (!open_now && !close_now && !reset_now) {
        return;
    }
    engine e(core, where);
    const stack& s = e.self();
    uint32_t session = core.selected_page(where.session_block);
    if (session >= s.sessions()) {
        return;
    }
    if (reset_now) {
        e.reset(s, session);
        s.set(session, reset_command, 0);
    }
    if (close_now) {
        e.close(s, session);
        s.set(session, close_command, 0);
    }
    if (open_now) {
        e.open(s, session);
    }
}

int on_c2a(core_context& core, const layout& where, const stream_ref& ref, const void* data,
           size_t size) {
    if (!engine_ready(core)) {
        return 0;
    }
    stack s(core, where);
    const auto* bytes = static_cast<const uint8_t*>(data);
    bool well_formed = size >= 8 &&
                       static_cast<size_t>(bytes[0] | bytes[1] << 8) == (size & 0xffff) &&
                       bytes[2] == 1;
    uint32_t session = well_formed ? get32(bytes + 4) : 0;
    if (!well_formed || session >= s.sessions()) {
        ++s.area().malformed;
        return 0;
    }
    if (ends_with(ref.name, "_EMI")) {
        if (size >= 16 && get32(bytes + 8) == window_type) {
            s.set(session, window, std::min<uint32_t>(get32(bytes + 12), 0xffff));
            // The sender may go on: its tick delivers.
            engine e(core, where);
            if (auto peer = e.peer_of(s, session)) {
                wake(peer->first->core());
            }
            wake(core);
        } else {
            ++s.area().malformed;
        }
        return 0;
    }
    if (size == 8) {
        return 0;
    }
    engine e(core, where);
    int result = e.queue(s, session, bytes + 8, size - 8);
    return result == ENOTCONN ? 0 : result;  // dropped and counted, as the core does
}

void on_socket(core_context& core, const layout& where, int fd, const void* data, size_t size) {
    socket_note note{};
    if (!engine_ready(core) || size != sizeof note) {
        ::close(fd);
        return;
    }
    std::memcpy(&note, data, sizeof note);
    if (note.kind == listener_note) {
        bridge::adopt_listener(note.address, note.port, fd);
    } else if (note.kind == connection_note) {
        bridge::adopt_connection({{note.stack, note.session, note.generation},
                                  fd,
                                  note.address,
                                  note.port,
                                  note.connecting != 0,
                                  note.early_error,
                                  {}});
    } else {
        ::close(fd);
        return;
    }
    keep_pumping(core);
    (void)where;
    wake(core);
}

void tick(core_context& core, const layout& where) {
    if (!engine_ready(core)) {
        return;
    }
    stack s(core, where);
    if (s.area().live == 0 && bridge::empty()) {
        return;
    }
    engine e(core, where);
    e.tick();
}

std::optional<std::string> control(core_context& core, const layout& where,
                                   std::string_view request) {
    if (!engine_ready(core)) {
        return std::nullopt;
    }
    std::istringstream words{std::string(request)};
    std::string verb;
    words >> verb;
    engine e(core, where);
    const stack& s = e.self();
    stack_area& a = s.area();
    if (verb == "sessions") {
        std::ostringstream out;
        for (uint32_t i = 0; i < s.sessions(); ++i) {
            const session_record& r = s.record(i);
            if (r.state == closed) {
                continue;
            }
            out << i << " state " << r.state << " peer "
                << address_text(static_cast<uint32_t>(s.get(i, peer_address))) << ":"
                << s.get(i, peer_port) << " queued " << (r.queued - r.sent) << " credit "
                << e.credit_of(s, i) << " unread " << r.unread << " window " << s.get(i, window)
                << " owner " << r.owner << "\n";
        }
        out << "overflow " << a.event_overflow << " malformed " << a.malformed << "\n";
        return out.str();
    }
    if (verb == "window") {
        // The receive window of a session, closed or not: what its open or
        // the last window message of the event stream set.
        auto session = number_word(words);
        if (!session || *session >= s.sessions()) {
            return "error: bad session\n";
        }
        return "window " + std::to_string(s.get(*session, window)) + "\n";
    }
    if (verb == "dwell") {
        auto ms = number_word(words);
        if (!ms) {
            return "error: bad time\n";
        }
        a.dwell_ms = *ms;
        return "ok\n";
    }
    if (verb == "open-stuck" || verb == "open-refuse") {
        std::string count = "-1";
        words >> count;
        char* end = nullptr;
        long value = std::strtol(count.c_str(), &end, 0);
        if (*end != '\0' || value < -1 || value > INT32_MAX) {
            return "error: bad count\n";
        }
        (verb == "open-stuck" ? a.open_stuck : a.open_refuse) = static_cast<int32_t>(value);
        return "ok\n";
    }
    if (verb == "corrupt-byte" || verb == "drop-byte" || verb == "swap-bytes") {
        auto session = number_word(words);
        if (!session || *session >= s.sessions()) {
            return "error: bad session\n";
        }
        uint32_t kind = verb == "corrupt-byte" ? corrupt_byte
                        : verb == "drop-byte"  ? drop_byte
                                               : swap_bytes;
        a.delivery_fault = kind << 16 | *session;
        return "ok\n";
    }
    if (verb == "malformed-event" || verb == "peer-reset") {
        auto session = number_word(words);
        if (!session || *session >= s.sessions()) {
            return "error: bad session\n";
        }
        if (verb == "malformed-event") {
            // A status event cut short of its 16 bytes.
            uint8_t message[8 + 12] = {};
            header(message, sizeof message, 0, *session);
            put32(message + 8, status_type);
            e.emit(s, message, sizeof message);
            return "ok\n";
        }
        session_record& r = s.record(*session);
        if (r.state == closed) {
            return "error: session closed\n";
        }
        if (auto peer = e.peer_of(s, *session)) {
            // The other end resets: it closes, and this one learns it by an RST.
            auto [p, j] = *peer;
            p->record(j).peer_stack = -1;
            e.set_state(*p, j, closed);
        }
        if ((r.flags & kernel) != 0 && r.owner == current_process()) {
            bridge::close({e.me(), *session, r.generation}, true);
            r.flags &= ~kernel;
            r.owner = 0;
        }
        r.peer_stack = -1;
        e.set_state(s, *session, closed, reset_opcode);
        return "ok\n";
    }
    return std::nullopt;
}

int send(core_context& core, uint32_t session, const void* data, size_t size) {
    core_context* target = &core;
    if (core.config().hardware_id == hardware_id::tcp_ull) {
        target = nullptr;
        for (core_context* child : core.children()) {
            if (child->config().hardware_id == ull_session_core) {
                target = child;
                break;
            }
        }
    }
    if (target == nullptr || !engine_ready(*target)) {
        return ESRCH;
    }
    engine e(*target, layout_of(*target));
    if (session >= e.self().sessions()) {
        return ENOTCONN;
    }
    return e.queue(e.self(), session, static_cast<const uint8_t*>(data), size);
}

uint32_t credit(core_context& core, uint32_t session) {
    core_context* target = &core;
    if (core.config().hardware_id == hardware_id::tcp_ull) {
        target = nullptr;
        for (core_context* child : core.children()) {
            if (child->config().hardware_id == ull_session_core) {
                target = child;
                break;
            }
        }
    }
    if (target == nullptr || !engine_ready(*target)) {
        return 0;
    }
    engine e(*target, layout_of(*target));
    if (session >= e.self().sessions()) {
        return 0;
    }
    return e.credit_of(e.self(), session);
}

}  // namespace qorl::sim::tcp
