/*
 * Runs the card's side of simulated TCP sessions, whose records and queues lie in a core's memory
 * area. init lays that area out and marks it with a magic number; until then the hooks for
 * register writes, host messages, handed-over sockets and ticks do nothing of their own work. Past
 * that check they build a tcp_stack_engine over the area and let it open, close, queue or deliver.
 * Kernel sockets come in as notes with a descriptor and go into the bridge's table, at once or
 * after a set delay. Control requests read or disturb the same records for tests, and send and
 * credit reach the engine directly, without a message header.
 */
#include "sim/tcp_engine.h"

#include <signal.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>

#include "sim/engine_network.h"
#include "sim/models/requests.h"
#include "sim/models/stack_interfaces.h"
#include "sim/tcp_engine_internal.h"

namespace qorl::sim::tcp {

namespace detail {

// Where a STD stack core holds its interface page count.
constexpr qorl_hw_register_description std_interface_count{0x110, 0, 16};

uint32_t stack::interface_count() const {
    return stack_interface_count(*core_, core_->config().hardware_id == ull_session_core,
                                 std_interface_count);
}

std::optional<uint32_t> stack::interface_address(uint32_t id) const {
    return stack_interface_address(*core_, core_->config().hardware_id == ull_session_core,
                                   std_interface_count, id);
}

// The STD offset is counted back from the end of the core's area, so it has a meaning only when
// the area holds at least area_size bytes. engine_ready compares the two before it asks for the
// layout.
layout layout_of(const core_context& core) {
    if (core.config().hardware_id == std_stack_core) {
        // After the ARP table, at the front of the 59 model's area.
        return {core.area_size() - area_size(core.config()), 1};
    }
    return {0, 0};
}

bool engine_ready(core_context& core) {
    return engine_ready(core, core.area());
}

// Takes the mapping from the caller, so that a hook which has read core.area() once checks and
// uses the same pointer. Ready means that the area is large enough and bears the mark init writes.
bool engine_ready(core_context& core, const void* mapping) {
    // Asked by every hook: what the core's parameters make of the area is
    // worked out once.
    network_memo* memo = core.engine_memo<network_memo>();
    // Zero stands for not worked out yet. Without a memo the size is computed anew at each call.
    if (memo != nullptr && memo->area_needed == 0) {
        memo->area_needed = area_size(core.config());
    }
    size_t needed = memo != nullptr ? memo->area_needed : area_size(core.config());
    // Has to come before the layout and the magic: both rely on an area of the full size.
    if (mapping == nullptr || core.area_size() < needed) {
        return false;
    }
    layout where = layout_of(core);
    const auto* area = reinterpret_cast<const stack_area*>(static_cast<const uint8_t*>(mapping) +
                                                           where.area_offset);
    return area->magic == area_magic;
}

// Every simulated stack of the engine on the card (engine_network.h).
network_memo& network(core_context& self) {
    return network(self, self.area());
}

network_memo& network(core_context& self, const void* mapping) {
    // engine_ready has two overloads, and a template argument cannot be deduced from the bare
    // name. The typed pointer picks the one that takes the core alone.
    bool (*const ready)(core_context&) = engine_ready;
    return engine_network_memo<network_memo>(self, ull_session_core, std_stack_core, ready,
                                             layout_of, mapping);
}

// The search runs once and its answer stays in the memo. One that found nothing is kept too, since
// what is tested is whether an answer is stored, not what it says.
std::pair<tied_user*, core_context*> remembered_tied(const stack& s) {
    network_memo& memo = network(s.core());
    if (!memo.tied) {
        memo.tied = s.find_tied();
    }
    return *memo.tied;
}

// Position of the stack in the list, compared with is() rather than by address, so a separately
// built stack object finds its entry; -1 when it is not there.
int index_in(const std::vector<stack>& all, const stack& s) {
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].is(s)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace detail

using namespace detail;

namespace {

std::string address_text(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xff,
                  (address >> 8) & 0xff, address & 0xff);
    return text;
}

}  // namespace

// The part before the queues, then two buffers for each session, the same two that init records as
// queue_bytes. The size_t factor widens the product: two buffers of 65536 bytes for 32768 sessions
// come to 2^32, which 32 bits cannot hold.
size_t area_size(const core_config& config) {
    uint32_t sessions = session_pages(config);
    return queues_offset(sessions) + size_t{2} * buffer_bytes(config) * sessions;
}

// Only the front of the area, up to where the first queue begins; area_size adds the queues to the
// same offset.
size_t area_reserved(const core_config& config) {
    return queues_offset(session_pages(config));
}

// Called for a new area and again on a core reset: it closes all sessions and drops the test
// settings held in the area, but carries over the ring sizes learned before.
void init(core_context& core, const layout& where) {
    auto* area =
        reinterpret_cast<stack_area*>(reinterpret_cast<uint8_t*>(core.area()) + where.area_offset);
    // An area too small is left untouched and gets no mark, so engine_ready keeps refusing it.
    if (core.area() == nullptr || core.area_size() < where.area_offset + area_size(core.config())) {
        return;
    }
    const core_config& config = core.config();
    // Copied before the clear below, which wipes the room_empty values that are still needed
    // further down.
    stack_area before = *area;
    uint32_t sessions = session_pages(config);
    // Clears up to the end of the last session record and no further: the bytes after it keep what
    // they held.
    std::memset(area, 0, records_offset() + sizeof(session_record) * sessions);
    area->magic = area_magic;
    area->sessions = sessions;
    area->buffer = buffer_bytes(config);
    area->queue_bytes = 2 * area->buffer;
    stack s(core, where);
    uint32_t k = 0;
    for (const stream_ref* ref : s.data_streams()) {
        if (k < tracked_streams) {
            // The room of an empty ring: a ring already in use (a core reset)
            // has less, so the largest seen is kept.
            uint64_t room = s.stream_core().a2c_room(*ref);
            // If the ring had 4096 bytes of room when first seen and 1000 are in use at a reset,
            // room is 3096 and the earlier 4096 stays. Without the old mark the copied value means
            // nothing and counts as 0.
            area->streams[k].room_empty = std::max<uint64_t>(
                before.magic == area_magic ? before.streams[k].room_empty : 0, room);
        }
        ++k;
    }
    // Open counts start anywhere, so that a kernel socket left in this
    // process's table by an earlier card never matches a session of this one.
    std::random_device seed;
    for (uint32_t i = 0; i < sessions; ++i) {
        s.record(i).opens = seed();
        // The zero left by the clear would name the stack at index 0 as the peer.
        s.record(i).peer_stack = -1;
        s.record(i).last_credit = no_credit;
        s.set(i, session_status, closed);
        s.set(i, session_open, 0);
        s.set(i, session_close, 0);
        s.set(i, session_reset, 0);
        s.set(i, session_open_refused, 0);
    }
}

// Acts on the session whose page is selected, when the write touched a command bit and that bit
// now reads 1. One wide write can carry several commands.
void on_write(core_context& core, const layout& where, const qorl_hw_register_description& f) {
    if (!engine_ready(core)) {
        return;
    }
    bool open_now = overlaps(f, session_open) && core.get(session_open) == 1;
    bool close_now = overlaps(f, session_close) && core.get(session_close) == 1;
    bool reset_now = overlaps(f, session_reset) && core.get(session_reset) == 1;
    if (!open_now && !close_now && !reset_now) {
        return;
    }
    tcp_stack_engine e(core, where);
    const stack& s = e.self();
    uint32_t session = core.selected_page(where.session_block);
    if (session >= s.sessions()) {
        return;
    }
    // The order matters when one write sets several bits: reset, then close, then open, so the
    // session ends before it is opened anew. The first two bits are cleared here once done; the
    // open bit is left as e.open leaves it.
    if (reset_now) {
        e.reset(s, session);
        s.set(session, session_reset, 0);
    }
    if (close_now) {
        e.close(s, session);
        s.set(session, session_close, 0);
    }
    if (open_now) {
        e.open(s, session);
    }
}

// A message starts with 8 bytes: its size in bytes 0 and 1, low byte first, a 1 in byte 2, and the
// session in bytes 4 to 7. Malformed ones are counted and still answered with 0, so the sender
// sees no error.
int on_c2a(core_context& core, const layout& where, const stream_ref& ref, const void* data,
           size_t size) {
    void* const mapping = core.area();
    if (!engine_ready(core, mapping)) {
        return 0;
    }
    // The stack as the network keeps it, its session pages at hand.
    tcp_stack_engine e(core, where, mapping);
    const stack& s = e.self();
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The size field has 16 bits, so only the low 16 bits of the real size are compared: a message
    // of 65544 bytes carries 8. The test for 8 bytes comes first, as the others read the header.
    bool well_formed = size >= 8 &&
                       static_cast<size_t>(bytes[0] | bytes[1] << 8) == (size & 0xffff) &&
                       bytes[2] == 1;
    uint32_t session = well_formed ? get32(bytes + 4) : 0;
    if (!well_formed || session >= s.sessions()) {
        ++s.area().malformed;
        return 0;
    }
    // Streams with this ending carry control messages, here a new receive window: its type at byte
    // 8 and the value at byte 12, hence at least 16 bytes. The other streams carry session data.
    if (ends_with(ref.name, "_EMI")) {
        if (size >= 16 && get32(bytes + 8) == window_type) {
            // Capped at 16 bits: a request for 70000 is stored as 65535.
            s.set(session, session_window, std::min<uint32_t>(get32(bytes + 12), 0xffff));
            // The sender may go on: its tick delivers.
            if (auto peer = e.peer_of(s, session)) {
                wake(peer->first->core());
            }
            wake(core);
        } else {
            ++s.area().malformed;
        }
        return 0;
    }
    // A header alone has no bytes to queue.
    if (size == 8) {
        return 0;
    }
    int result = e.queue(s, session, bytes + 8, size - 8);
    return result == ENOTCONN ? 0 : result;  // dropped and counted, as the core does
}

namespace {

// A connection the card process takes late (the take-late hook): it lies in
// the card process's hands meanwhile, as with a busy one.
struct late_socket {
    // Serves as the core's identity: take_late compares this address with that of the ticking
    // core's configuration.
    const core_config* core;
    socket_note note;
    int fd;
    uint64_t due_us;
};

// One list per process for all its cores, so whoever walks it has to pick out its own entries.
std::vector<late_socket>& late_sockets() {
    static std::vector<late_socket> waiting;
    return waiting;
}

void take_connection(core_context& core, const layout& where, const socket_note& note, int fd) {
    bridge::adopt_connection({{note.stack, note.session, note.opens},
                              fd,
                              note.address,
                              note.port,
                              note.connecting != 0,
                              note.early_error,
                              {}});
    // The card process's from now on: the program that handed it lets its
    // copy go.
    tcp_stack_engine e(core, where);
    // The note describes the session as it was when the socket was sent, so its indexes are
    // checked against the stacks and sessions there are now.
    if (note.stack >= 0 && static_cast<size_t>(note.stack) < e.all().size()) {
        const stack& s = e.all()[static_cast<size_t>(note.stack)];
        if (note.session < s.sessions()) {
            session_record& r = s.record(note.session);
            // Ownership moves only if the session is still the one the note speaks of. A note with
            // open count 7 that meets a record at 8 belongs to an earlier open, and the record
            // keeps its owner.
            if (r.opens == note.opens && (r.flags & kernel) != 0 && r.state != closed) {
                r.owner = current_process();
            }
        }
    }
    keep_pumping(core);
    wake(core);
}

// The late connections of the core that are due; the next one's tick asked.
void take_late(core_context& core, const layout& where) {
    auto& waiting = late_sockets();
    const uint64_t now = now_us(core);
    for (size_t k = 0; k < waiting.size();) {
        // A copy, because the erase below ends the life of the element before its note and
        // descriptor are used.
        late_socket late = waiting[k];
        if (late.core != &core.config()) {
            ++k;
        } else if (late.due_us <= now) {
            // The next entry moves into slot k, so k stays where it is; advancing it would skip
            // that entry.
            waiting.erase(waiting.begin() + static_cast<ptrdiff_t>(k));
            take_connection(core, where, late.note, late.fd);
        } else {
            wake_at(core, late.due_us);
            ++k;
        }
    }
}

}  // namespace

void on_socket(core_context& core, const layout& where, int fd, const void* data, size_t size) {
    socket_note note{};
    if (!take_socket_note(engine_ready(core), fd, data, size, note)) {
        return;
    }
    if (note.kind == listener_note) {
        bridge::adopt_listener(note.address, note.port, fd);
        keep_pumping(core);
        wake(core);
    } else if (note.kind == connection_note) {
        const uint32_t late_ms = tcp_stack_engine(core, where).self().area().take_late_ms;
        if (late_ms == 0) {
            take_connection(core, where, note, fd);
            return;
        }
        // Widened before the multiplication: the request accepts delays up to UINT32_MAX ms, and
        // from 4294968 ms on the microseconds no longer fit in 32 bits.
        const uint64_t due = now_us(core) + uint64_t{late_ms} * 1000;
        late_sockets().push_back({&core.config(), note, fd, due});
        wake_at(core, due);
    } else {
        ::close(fd);
    }
}

void tick(core_context& core, const layout& where) {
    void* const mapping = core.area();
    if (!engine_ready(core, mapping)) {
        return;
    }
    // Before the engine's own tick, so that a connection that falls due now is already in the
    // bridge's table when the sessions are looked at.
    if (!late_sockets().empty()) {
        take_late(core, where);
    }
    // The engine looks at the sessions and the bridge first.
    tcp_stack_engine e(core, where, mapping);
    e.tick();
}

namespace {

// An action on the engine of the stack: act(engine, the request's words).
template <typename Act>
request_action on_engine(const layout& where, Act act) {
    // The qualified name reaches the general helper; the plain one would be found as this wrapper.
    return qorl::sim::on_engine<tcp_stack_engine>(engine_ready, where, act);
}

// A request on one session of the stack: act(engine, session).
template <typename Act>
request_action on_session(const layout& where, Act act) {
    return on_engine(where,
                     [act](tcp_stack_engine& e, const request_words& words) -> request_reply {
                         // The argument itself allows numbers up to UINT32_MAX, so the stack's own
                         // count is checked here, before an action touches a record.
                         if (words.natural(0) >= e.self().sessions()) {
                             return words.refusal;
                         }
                         return act(e, static_cast<uint32_t>(words.natural(0)));
                     });
}

request_reply sessions_text(tcp_stack_engine& e, const request_words&) {
    const stack& s = e.self();
    // What the host has read so far, not only as of the last delivery.
    if (s.tied().first == nullptr) {
        const auto& streams = s.data_streams();
        for (uint32_t k = 0; k < streams.size(); ++k) {
            e.refresh(s, k, *streams[k]);
        }
    }
    std::ostringstream out;
    for (uint32_t i = 0; i < s.sessions(); ++i) {
        const session_record& r = s.record(i);
        if (r.state == closed) {
            continue;
        }
        // queued and sent are running totals, and their difference is what still waits: 300 queued
        // and 120 sent print as 180.
        out << i << " state " << r.state << " peer "
            << address_text(static_cast<uint32_t>(s.get(i, session_peer_address))) << ":"
            << s.get(i, session_peer_port) << " queued " << (r.queued - r.sent) << " credit "
            << e.credit_of(s, i) << " unread " << r.unread << " window " << s.get(i, session_window)
            << " owner " << r.owner << "\n";
    }
    out << "overflow " << s.area().event_overflow << " malformed " << s.area().malformed << "\n";
    return out.str();
}

// The next message delivered to the session's DATA stream, damaged.
request_reply damage_next(tcp_stack_engine& e, uint32_t session, uint32_t kind) {
    // There is one slot for the whole stack, so a second request made before the delivery replaces
    // the first. The kind sits above bit 16: kind 2 for session 5 is stored as 0x20005.
    e.self().area().delivery_fault = kind << 16 | session;
    return "ok\n";
}

request_reply malformed_event(tcp_stack_engine& e, uint32_t session) {
    // A status event cut short of its 16 bytes.
    uint8_t message[8 + 12] = {};
    header(message, sizeof message, 0, session);
    put32(message + 8, status_type);
    e.emit(e.self(), message, sizeof message);
    return "ok\n";
}

// Ends both sides of the session as a reset by the peer would. Only this side is given the reset
// opcode, since the other is the one that resets.
request_reply peer_reset(tcp_stack_engine& e, uint32_t session) {
    const stack& s = e.self();
    session_record& r = s.record(session);
    if (r.state == closed) {
        return "error: session closed\n";
    }
    if (auto peer = e.peer_of(s, session)) {
        // The other end resets: it closes, and this one learns it by an RST.
        auto [p, j] = *peer;
        p->record(j).peer_stack = -1;
        e.set_state(*p, j, closed);
    }
    // Only the owner has the socket in its bridge table, so only there can it be closed. In
    // another process the record alone is closed, and flag and owner stay.
    if ((r.flags & kernel) != 0 && r.owner == current_process()) {
        bridge::close({e.me(), session, r.opens}, true);
        r.flags &= ~kernel;
        r.owner = 0;
    }
    r.peer_stack = -1;
    e.set_state(s, session, closed, reset_opcode);
    return "ok\n";
}

}  // namespace

std::vector<control_request> requests(const layout& where) {
    const argument session = argument::whole_number("SESSION", UINT32_MAX);
    const std::string bad_session = "error: bad session\n";
    // Builds the damage requests, which differ only in word, kind and help. The kind is captured
    // by value, as the action runs long after this function has returned.
    auto damage = [&](const char* word, uint32_t kind, const char* help) -> control_request {
        return {word,
                {session},
                on_session(where, [kind](tcp_stack_engine& e,
                                         uint32_t i) { return damage_next(e, i, kind); }),
                help,
                bad_session};
    };
    return {
        {"sessions",
         {},
         on_engine(where, sessions_text),
         "the sessions that are not closed, then the event overflow and malformed counts"},
        {"window",
         {session},
         on_session(where,
                    [](tcp_stack_engine& e, uint32_t i) -> request_reply {
                        return "window " + std::to_string(e.self().get(i, session_window)) + "\n";
                    }),
         "the receive window of the session, closed or not",
         bad_session},
        {"dwell",
         {argument::whole_number("MS", UINT32_MAX)},
         on_engine(where,
                   [](tcp_stack_engine& e, const request_words& words) -> request_reply {
                       // Kept in the area, so the clear in init ends the delay as well.
                       e.self().area().dwell_ms = static_cast<uint32_t>(words.natural(0));
                       return "ok\n";
                   }),
         "a session moves on only once it has been MS ms in its public state (0 ends it)",
         "error: bad time\n"},
        {"take-late",
         {argument::whole_number("MS", UINT32_MAX)},
         on_engine(where,
                   [](tcp_stack_engine& e, const request_words& words) -> request_reply {
                       e.self().area().take_late_ms = static_cast<uint32_t>(words.natural(0));
                       return "ok\n";
                   }),
         "the card process takes each connection handed to it MS ms late, as a busy one does (0 "
         "ends it)",
         "error: bad time\n"},
        engine_count<tcp_stack_engine>(engine_ready, where, "open-stuck", &stack_area::open_stuck,
                                       "the open bit of the next COUNT opens stays set"),
        engine_count<tcp_stack_engine>(engine_ready, where, "open-refuse", &stack_area::open_refuse,
                                       "the next COUNT opens are refused"),
        damage("corrupt-byte", corrupt_byte,
               "the middle byte of the next message delivered to the session inverted"),
        damage("drop-byte", drop_byte,
               "the first byte of the next message (of two bytes or more) lost"),
        damage("swap-bytes", swap_bytes,
               "the first two bytes of the next message (of two bytes or more) swapped"),
        {"malformed-event",
         {session},
         on_session(where, malformed_event),
         "queues a status event of 12 bytes instead of 16",
         bad_session},
        {"peer-reset",
         {session},
         on_session(where, peer_reset),
         "the session's peer resets the connection",
         bad_session},
    };
}

namespace {

// The core whose engine holds a stack core's sessions (a 507's 506), once
// that engine is ready; nullptr else.
core_context* engine_core_of(core_context& core) {
    // A core other than the 507 is taken as its own engine core; for the 507 the first child of
    // the session kind is used.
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
    return target != nullptr && engine_ready(*target) ? target : nullptr;
}

}  // namespace

// Queues plain bytes, without the 8-byte header that on_c2a strips. ESRCH means no ready engine,
// ENOTCONN a session number out of range. Otherwise the queue's own result is returned, including
// an ENOTCONN that on_c2a would turn into 0.
int send(core_context& core, uint32_t session, const void* data, size_t size) {
    core_context* target = engine_core_of(core);
    if (target == nullptr) {
        return ESRCH;
    }
    tcp_stack_engine e(*target, layout_of(*target));
    if (session >= e.self().sessions()) {
        return ENOTCONN;
    }
    return e.queue(e.self(), session, static_cast<const uint8_t*>(data), size);
}

// Gives 0 for a missing engine and for a session out of range too, so a 0 does not tell the caller
// that the session exists and is merely out of credit.
uint32_t credit(core_context& core, uint32_t session) {
    core_context* target = engine_core_of(core);
    if (target == nullptr) {
        return 0;
    }
    tcp_stack_engine e(*target, layout_of(*target));
    if (session >= e.self().sessions()) {
        return 0;
    }
    return e.credit_of(e.self(), session);
}

}  // namespace qorl::sim::tcp
