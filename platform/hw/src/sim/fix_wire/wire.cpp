/*
 * Carries FIX traffic both ways between TCP sessions and FIX sessions, with its state in a header
 * and an array of slots, one per TCP session, in the core's area. on_tcp_data gathers bytes in a
 * slot, cuts frames from them and passes each good one to receive; on_c2a builds text from a
 * binary message and hands it to the tied stack. Both report through emit. They share the slot:
 * the sender stored on receipt is the fallback peer when sending. init must run first: until then
 * ready finds no mark and the entry points discard their input.
 */
#include "sim/fix_wire/wire.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "sim/hardware_ids.h"
#include "sim/tcp_engine.h"

namespace qorl::sim::fix_wire {

namespace {

constexpr uint32_t wire_magic = 0x46495857;
// A frame larger than this is refused; the a2c stream's MTU holds its events.
constexpr size_t held_bytes = 8192;
constexpr size_t sender_bytes = 256;

// Only bytes[0, used) and sender[0, sender_length) mean anything; sender has no terminating zero,
// so its length must always go with it.
struct slot {
    uint32_t used;
    uint32_t sender_length;
    char sender[sender_bytes];
    char bytes[held_bytes];
};

struct wire_area {
    uint32_t magic;
    uint32_t slots;
    uint64_t dropped;  // bytes of TCP sessions that no FIX session is bound to
    uint64_t lost;     // events the a2c stream had no room for
};

// A CompID that the acceptor itself would take: 1 to 255 bytes, none of them
// a control byte. Only such a SenderCompID addresses a refusal; any other
// would go out as a TargetCompID that no peer could take for its own.
bool addressable(std::string_view comp_id) {
    // The upper limit also keeps the later copy into slot::sender within its 256 bytes.
    return !comp_id.empty() && comp_id.size() < sender_bytes &&
           std::none_of(comp_id.begin(), comp_id.end(), [](char c) {
               // Where char is signed, bytes from 0x80 up would be negative and pass for control
               // bytes without this cast.
               const auto byte = static_cast<unsigned char>(c);
               return byte < 0x20 || byte == 0x7f;
           });
}

uint32_t slot_count(const core_config& config) {
    // The minimum is taken in 64 bits, before narrowing: 4294967297 gives 256, where narrowing
    // first would give 1.
    return static_cast<uint32_t>(std::min<uint64_t>(config.param("sessions", 8), 256));
}

slot* slots(void* area) {
    // The slots follow the header directly, the layout that area_size reserves: with 8 sessions,
    // 24 + 8 * 8456 = 67672 bytes.
    return reinterpret_cast<slot*>(static_cast<char*>(area) + sizeof(wire_area));
}

wire_area* ready(void* area) {
    auto* head = static_cast<wire_area*>(area);
    return head != nullptr && head->magic == wire_magic ? head : nullptr;
}

std::optional<stream_ref> events_stream(core_context& self) {
    for (const stream_ref& s : self.streams()) {
        if (s.a2c) {
            return s;
        }
    }
    return std::nullopt;
}

// An event that finds no stream or no room is counted and given up, never retried; callers carry
// on as if it had gone out.
void emit(core_context& self, wire_area& head, uint32_t fix_session, const event& e) {
    auto stream = events_stream(self);
    const std::vector<uint8_t> bytes = record(fix_session, e);
    if (!stream || !self.push_a2c(*stream, bytes.data(), bytes.size())) {
        ++head.lost;
    }
}

// The first FIX session bound to a TCP session.
std::optional<uint32_t> bound_to(core_access& core, uint32_t tcp_session) {
    // When several FIX sessions name the same TCP session, the lowest number wins.
    for (uint32_t n = 0, count = core.sessions(); n < count; ++n) {
        if (core.connection(n) == tcp_session) {
            return n;
        }
    }
    return std::nullopt;
}

// The TCP stack whose "tied_to" names this core.
core_context* tied_stack(core_context& self) {
    core_context* parent = self.parent();
    if (parent == nullptr) {
        return nullptr;
    }
    // Only siblings under the same parent are searched, and the first match is taken.
    for (core_context* c : parent->children()) {
        const uint16_t kind = c->config().hardware_id;
        if ((kind == hardware_id::tcp_std || kind == hardware_id::tcp_ull) &&
            c->config().param_text("tied_to", "") == self.config().id) {
            return c;
        }
    }
    return nullptr;
}

uint64_t wall_clock_us() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

uint32_t little32(const uint8_t* at) {
    // Assembled byte by byte, so it works at unaligned offsets and on any host byte order: 01 02
    // 00 00 gives 513.
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

}  // namespace

std::string begin_string(const core_config& config) {
    return config.param_text(begin_string_parameter, "FIX.4.4");
}

size_t area_size(const core_config& config) {
    return sizeof(wire_area) + slot_count(config) * sizeof(slot);
}

void init(void* area, const core_config& config) {
    std::memset(area, 0, area_size(config));
    auto* head = static_cast<wire_area*>(area);
    head->magic = wire_magic;
    head->slots = slot_count(config);
}

size_t on_tcp_data(core_context& self, core_access& core, void* area, uint32_t tcp_session,
                   const void* data, size_t size) {
    wire_area* head = ready(area);
    if (head == nullptr) {
        // Claiming all the bytes as taken keeps the caller from offering them again.
        return size;
    }
    auto fix_session = bound_to(core, tcp_session);
    if (tcp_session >= head->slots || !fix_session) {
        head->dropped += size;
        return size;
    }
    slot& s = slots(area)[tcp_session];
    // Every frame may raise an event of about twice its size.
    auto stream = events_stream(self);
    // Checked before anything is stored, so a refusal leaves the slot untouched and the same bytes
    // can be offered again. With 100 bytes held and 500 arriving, 2 * 600 + 1024 = 2224 bytes must
    // be free.
    if (stream && self.a2c_room(*stream) < 2 * (s.used + size) + 1024) {
        return 0;
    }
    // May be less than size: with 8000 bytes held and 500 arriving, 192 are taken, and the return
    // value tells the caller so.
    const size_t taken = std::min(size, held_bytes - s.used);
    std::memcpy(s.bytes + s.used, data, taken);
    s.used += static_cast<uint32_t>(taken);

    const dictionary d = core.programmed();
    size_t at = 0;
    while (at < s.used) {
        const std::string_view bytes(s.bytes + at, s.used - at);
        const frame f = next_frame(bytes, held_bytes);
        if (f.kind == frame::need_more) {
            break;
        }
        if (f.kind == frame::broken) {
            emit(self, *head, *fix_session, {receive_error, 0, f.code, f.tag, std::nullopt});
        } else {
            const std::string_view text = bytes.substr(0, f.size);
            if (auto sender = sender_of(text)) {
                // A frame whose sender is not addressable clears the earlier one, while a frame
                // without any sender leaves it. The name is copied because the view points into
                // s.bytes, which the memmove below shifts.
                s.sender_length = 0;
                if (addressable(*sender)) {
                    s.sender_length = static_cast<uint32_t>(sender->size());
                    std::memcpy(s.sender, sender->data(), s.sender_length);
                }
            }
            // Read anew for each frame, so that a second frame in the same batch sees the next_rx
            // that the first one stored.
            session state = core.state(*fix_session);
            const uint64_t next_rx = state.next_rx;
            for (const event& e : receive(d, state, text)) {
                emit(self, *head, *fix_session, e);
            }
            if (state.next_rx != next_rx) {
                core.set_next_rx(*fix_session, state.next_rx);
            }
        }
        at += f.size;
    }
    // The unfinished tail moves to the front, where the next call appends to it. The regions may
    // overlap, hence memmove.
    std::memmove(s.bytes, s.bytes + at, s.used - at);
    s.used -= static_cast<uint32_t>(at);
    return taken;
}

void on_tcp_event(void* area, const void* message, size_t size) {
    wire_area* head = ready(area);
    const auto* bytes = static_cast<const uint8_t*>(message);
    constexpr uint32_t status_type = 1;
    constexpr uint32_t closed = 0;
    constexpr uint32_t established = 2;
    // The size test comes first, as the reads reach up to byte 15. Other states than these two
    // leave the slot alone.
    if (head == nullptr || size < 16 || little32(bytes + 8) != status_type) {
        return;
    }
    const uint32_t session = little32(bytes + 4);
    const uint32_t state = little32(bytes + 12);
    if (session < head->slots && (state == closed || state == established)) {
        slots(area)[session].used = 0;
        slots(area)[session].sender_length = 0;
    }
}

void on_c2a(core_context& self, core_access& core, void* area, const void* data, size_t size) {
    wire_area* head = ready(area);
    const auto* bytes = static_cast<const uint8_t*>(data);
    constexpr size_t header = 6;
    if (head == nullptr || size < header || bytes[0] != 1) {
        return;
    }
    const uint32_t fix_session = little32(bytes + 2);
    if (fix_session >= core.sessions()) {
        return;
    }
    const uint32_t tcp_session = core.connection(fix_session);
    const session state = core.state(fix_session);
    std::string peer = state.peer_comp_id;
    // The connection id may lie beyond the slots, so it is checked before it indexes them.
    if (peer.empty() && tcp_session < head->slots) {
        const slot& s = slots(area)[tcp_session];
        peer.assign(s.sender, s.sender_length);
    }
    const dictionary d = core.programmed();
    auto text = build(d, state, peer, bytes + header, size - header, wall_clock_us());
    if (!text) {
        emit(self, *head, fix_session, {transmit_error, state.next_tx, value_conversion, 0, {}});
        return;
    }
    core_context* stack = tied_stack(self);
    // Without a tied stack the send counts as failed and takes the same path as an error from the
    // stack.
    const int sent = stack == nullptr
                         ? ENOTCONN
                         : tcp::send(*stack, tcp_session, text->text.data(), text->text.size());
    // Returning here leaves next_tx as it was, so the number is not used up by a message that was
    // not sent.
    if (sent != 0) {
        emit(self, *head, fix_session,
             {transmit_error, text->sequence, tcp_session_stalled, 0, {}});
        return;
    }
    // Text that carries its own number does not advance the session's counter.
    if (!text->own_number) {
        core.set_next_tx(fix_session, state.next_tx + 1);
    }
    emit(self, *head, fix_session, {transmitted, text->sequence, 0, 0, std::nullopt});
}

}  // namespace qorl::sim::fix_wire
