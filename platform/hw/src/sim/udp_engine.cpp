/*
 * Runs a stack core's UDP sessions from a record area kept inside the core's mapped memory. init()
 * lays out that area, and until its magic and size check out, register writes, ticks and sent
 * frames do nothing. After that, a register write opens or closes a session through
 * udp_stack_engine, a frame on a _DATA stream is checked and sent for its session, and a received
 * socket joins those being pumped. The ULL and STD register maps differ, so a layout goes with
 * most calls to pick the map and the area's place. The control requests list the sessions and
 * plant faults in the same area, which later commands and deliveries meet.
 */
#include "sim/udp_engine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "sim/engine_network.h"
#include "sim/models/requests.h"
#include "sim/models/stack_interfaces.h"
#include "sim/udp_engine_internal.h"

namespace qorl::sim::udp {

namespace detail {

// Where a STD stack core holds its interface page count.
constexpr qorl_hw_register_description std_interface_count{0x10c, 0, 16};

uint32_t stack::interface_count() const {
    return stack_interface_count(*core_, ull(), std_interface_count);
}

std::optional<uint32_t> stack::interface_address(uint32_t id) const {
    return stack_interface_address(*core_, ull(), std_interface_count, id);
}

// The hardware id alone decides: whatever is not the STD stack gets the ULL layout, so this has a
// meaningful answer only for a stack core.
layout layout_of(const core_context& core) {
    if (core.config().hardware_id == std_stack_core) {
        return {false, 0, 1, 2};
    }
    return {true, 0, 0, 1};
}

// Returns the start of the whole mapping, not of the stack area: a caller still has to add
// where.area_offset. Null means that the memory is missing, too small or not yet laid out by
// init().
uint8_t* ready_area(core_context& core, const layout& where) {
    auto* mapping = static_cast<uint8_t*>(core.area());
    if (mapping == nullptr) {
        return nullptr;
    }
    const size_t size = core.area_size();
    // The size is checked twice. The fixed header must fit before its magic and session counts may
    // be read, and only those counts tell how much room the records after it need.
    if (size < where.area_offset + sizeof(stack_area)) {
        return nullptr;
    }
    const auto* area = reinterpret_cast<const stack_area*>(mapping + where.area_offset);
    return area->magic == area_magic &&
                   size >= where.area_offset + area_size(area->rx_sessions, area->tx_sessions)
               ? mapping
               : nullptr;
}

// Takes the layout from the core itself, so that it can be handed as a plain function to helpers
// that know only the core.
bool engine_ready(core_context& core) {
    return ready_area(core, layout_of(core)) != nullptr;
}

// Every simulated stack of the engine on the card (engine_network.h).
network_memo& network(core_context& self, const void* mapping) {
    return engine_network_memo<network_memo>(self, ull_session_core, std_stack_core, engine_ready,
                                             layout_of, mapping);
}

}  // namespace detail

using namespace detail;

// The transmit records come last, so their offset plus their own size is the whole area; with no
// transmit sessions it is just that offset.
size_t area_size(uint32_t rx_sessions, uint32_t tx_sessions) {
    return tx_records_offset(rx_sessions) + sizeof(tx_record) * tx_sessions;
}

// Lays out the area anew, dropping every session record in it. The counts stored are the clamped
// ones, and the later range checks go by them, not by what the caller asked for.
void init(core_context& core, const layout& where, uint32_t rx_sessions, uint32_t tx_sessions) {
    rx_sessions = std::min(rx_sessions, most_sessions);
    tx_sessions = std::min(tx_sessions, most_sessions);
    // Too little room leaves the memory untouched and reports nothing; the core then stays not
    // ready unless an earlier layout still passes ready_area().
    if (core.area() == nullptr ||
        core.area_size() < where.area_offset + area_size(rx_sessions, tx_sessions)) {
        return;
    }
    auto* area =
        reinterpret_cast<stack_area*>(reinterpret_cast<uint8_t*>(core.area()) + where.area_offset);
    // A reset goes on counting: a process's lookups made before it are stale.
    const uint32_t generation = area->magic == area_magic ? area->generation + 1 : 0;
    // Clears the old magic and generation too, so the new generation has to be worked out before
    // this line.
    std::memset(area, 0, area_size(rx_sessions, tx_sessions));
    area->magic = area_magic;
    area->generation = generation;
    area->rx_sessions = rx_sessions;
    area->tx_sessions = tx_sessions;
    udp_stack_engine e(core, where);
    // The registers are brought in line with the cleared records only now, when the area has its
    // magic and counts.
    for (uint32_t i = 0; i < rx_sessions; ++i) {
        e.show_rx_state(i);
    }
    for (uint32_t i = 0; i < tx_sessions; ++i) {
        e.show_tx_state(i);
    }
}

// Carries out the commands that a register write has set. A command bit is cleared once its
// command was handled; for a session out of range, or when stuck() holds, it stays set and the
// refused bit is left as it was.
void on_write(core_context& core, const layout& where, const qorl_hw_register_description& f) {
    uint8_t* mapping = ready_area(core, where);
    if (mapping == nullptr) {
        return;
    }
    udp_stack_engine e(core, where, mapping);
    const stack& s = e.self();
    // Both halves are needed: the write must touch the command's bits, and they must read as set.
    // Writing a port while an earlier open bit is still set therefore does not run that open
    // again, and writing 0 to the bit runs nothing.
    auto set_now = [&](const field& command) { return overlaps(f, command) && core.get(command); };
    if (where.ull) {
        uint32_t i = s.rx_selected();
        // stuck() is asked last, so a write without a command, or for a session out of range,
        // never gets as far as asking it.
        if (set_now(ull::rx_open) && i < s.rx_sessions() && !e.stuck()) {
            bool done = e.open_rx(i, s.rx_get(i, ull::rx_multicast) != 0,
                                  static_cast<uint32_t>(s.rx_get(i, ull::rx_group)),
                                  static_cast<uint16_t>(s.rx_get(i, ull::rx_port)),
                                  static_cast<uint16_t>(s.rx_get(i, ull::rx_interface)));
            // The result goes in before the command bit drops, so that software waiting for the
            // bit to clear finds the result of this open.
            s.rx_set(i, ull::rx_refused, done ? 0 : 1);
            s.rx_set(i, ull::rx_open, 0);
        }
        // Not an else: a single write that sets both bits opens the session and then closes it.
        if (set_now(ull::rx_close) && i < s.rx_sessions() && !e.stuck()) {
            e.close_rx(i);
            s.rx_set(i, ull::rx_close, 0);
        }
        // Transmit has a selector of its own, so one write may act on different receive and
        // transmit sessions.
        uint32_t t = s.tx_selected();
        if (set_now(ull::tx_open) && t < s.tx_sessions() && !e.stuck()) {
            bool done = e.open_tx(t, static_cast<uint32_t>(s.tx_get(t, ull::tx_peer_address)),
                                  static_cast<uint16_t>(s.tx_get(t, ull::tx_peer_port)),
                                  static_cast<uint16_t>(s.tx_get(t, ull::tx_source_port)),
                                  static_cast<uint16_t>(s.tx_get(t, ull::tx_interface)));
            s.tx_set(t, ull::tx_refused, done ? 0 : 1);
            s.tx_set(t, ull::tx_open, 0);
        }
        if (set_now(ull::tx_close) && t < s.tx_sessions() && !e.stuck()) {
            e.close_tx(t);
            s.tx_set(t, ull::tx_close, 0);
        }
        return;
    }
    // STD: one apply bit a direction; the mode written says what it does.
    if (uint32_t i = s.rx_selected();
        set_now(std_map::rx_apply) && i < s.rx_sessions() && !e.stuck()) {
        uint64_t mode = s.rx_get(i, std_map::rx_mode);
        // Stays false for a mode that is none of closed, unicast and joined, so such an apply ends
        // as refused with the session untouched.
        bool done = false;
        if (mode == closed) {
            // A refused close leaves the session open and shows in the refused bit, which the ULL
            // map has no counterpart for on a close.
            done = !e.refuse_by_hook(s.area().close_refuse);
            if (done) {
                e.close_rx(i);
            }
        } else if (mode == unicast || mode == joined) {
            done =
                e.open_rx(i, mode == joined, static_cast<uint32_t>(s.rx_get(i, std_map::rx_group)),
                          static_cast<uint16_t>(s.rx_get(i, std_map::rx_port)),
                          static_cast<uint16_t>(s.rx_get(i, std_map::rx_interface)));
        }
        s.rx_set(i, std_map::rx_refused, done ? 0 : 1);
        s.rx_set(i, std_map::rx_apply, 0);
    }
    if (uint32_t i = s.tx_selected();
        set_now(std_map::tx_apply) && i < s.tx_sessions() && !e.stuck()) {
        bool done = false;
        // Mode 0 closes and any other value opens, so unlike on receive no transmit mode is
        // refused for being unknown.
        if (s.tx_get(i, std_map::tx_mode) == 0) {
            done = !e.refuse_by_hook(s.area().close_refuse);
            if (done) {
                e.close_tx(i);
            }
        } else {
            done = e.open_tx(i, static_cast<uint32_t>(s.tx_get(i, std_map::tx_peer_address)),
                             static_cast<uint16_t>(s.tx_get(i, std_map::tx_peer_port)),
                             static_cast<uint16_t>(s.tx_get(i, std_map::tx_source_port)),
                             static_cast<uint16_t>(s.tx_get(i, std_map::tx_interface)));
        }
        s.tx_set(i, std_map::tx_refused, done ? 0 : 1);
        s.tx_set(i, std_map::tx_apply, 0);
    }
}

void tick(core_context& core, const layout& where) {
    uint8_t* mapping = ready_area(core, where);
    if (mapping == nullptr) {
        return;
    }
    udp_stack_engine e(core, where, mapping);
    e.adopt_orphans();
}

// Takes over a socket handed in with a note of what it is bound to. Once the note is accepted, the
// descriptor is either closed here or kept in a kernel_socket record.
void on_socket(core_context& core, const layout& where, int fd, const void* data, size_t size) {
    socket_note note{};
    if (!take_socket_note(engine_ready(core), fd, data, size, note)) {
        return;
    }
    const bool group = note.group != 0;
    // Address, port, interface and whether it is a group socket must all match for the new one to
    // count as a duplicate.
    if (find_socket(note.address, note.port, group, note.interface_address) != nullptr) {
        ::close(fd);  // one socket receives for every session there
    } else {
        kernel_socket taken;
        taken.address = note.address;
        taken.port = note.port;
        taken.group = group;
        taken.interface_address = note.interface_address;
        taken.fd = fd;
        taken.room = room_of(fd);
        add_socket(taken);
    }
    // Also reached for a duplicate, since the socket already held has to be pumped for this core
    // as well.
    keep_pumping(core);
    (void)where;
}

// Sends one framed datagram. Streams whose name does not end in _DATA are passed over without
// being counted as malformed.
int on_c2a(core_context& core, const layout& where, const stream_ref& ref, const void* data,
           size_t size) {
    uint8_t* mapping = ready_area(core, where);
    if (mapping == nullptr || !ends_with(ref.name, "_DATA")) {
        return 0;
    }
    udp_stack_engine e(core, where, mapping);
    const stack& s = e.self();
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The size test comes first, so that a short frame is not read past its end. The length is
    // little-endian and covers header and payload: bytes 0x2c 0x01 give 300, and the frame must be
    // exactly 300 bytes long.
    bool well_formed = size >= tx_header_size &&
                       static_cast<size_t>(bytes[0] | bytes[1] << 8) == size && bytes[2] == 1;
    uint32_t session = well_formed ? get32(bytes + 4) : 0;
    if (!well_formed || session >= s.tx_sessions()) {
        ++s.area().malformed;
        return 0;
    }
    return e.send(session, bytes + tx_header_size, size - tx_header_size);
}

namespace {

// An action on the engine of the stack: act(engine, the request's words).
template <typename Act>
request_action on_engine(const layout& where, Act act) {
    return qorl::sim::on_engine<udp_stack_engine>(engine_ready, where, act);
}

// Closed sessions are left out, so the numbers printed may have gaps. A joined session shows its
// group, any other open one its local address.
request_reply sessions_text(udp_stack_engine& e, const request_words&) {
    const stack& s = e.self();
    std::ostringstream out;
    for (uint32_t i = 0; i < s.rx_sessions(); ++i) {
        const rx_record& r = s.rx(i);
        if (r.state != closed) {
            out << "rx " << i << " state " << r.state << " on "
                << address_text(r.state == joined ? r.group : r.local_address) << ":" << r.port
                << " owner " << r.owner << "\n";
        }
    }
    for (uint32_t i = 0; i < s.tx_sessions(); ++i) {
        const tx_record& t = s.tx(i);
        if (t.state != closed) {
            out << "tx " << i << " from " << address_text(t.local_address) << ":" << t.source_port
                << " to " << address_text(t.peer_address) << ":" << t.peer_port << "\n";
        }
    }
    out << "malformed " << s.area().malformed << " sockets " << sockets().size() << "\n";
    return out.str();
}

// "WORD SESSION": the next datagram delivered to the receive session damaged.
control_request damage(const layout& where, const char* word, uint32_t kind, const char* help) {
    return {word,
            {argument::whole_number("SESSION")},
            on_engine(where,
                      [kind](udp_stack_engine& e, const request_words& words) -> request_reply {
                          // The argument is only known to be a whole number; the range depends on
                          // this stack's session count, so it is checked when the request runs.
                          if (words.natural(0) >= e.self().rx_sessions()) {
                              return words.refusal;
                          }
                          // Kind and session share one word: kind 2 for session 5 gives 0x20005.
                          // There is one such word a stack, so a new request replaces a fault
                          // still waiting, even one for another session.
                          e.self().area().delivery_fault =
                              kind << 16 | static_cast<uint32_t>(words.natural(0));
                          return "ok\n";
                      }),
            help,
            "error: bad session\n"};
}

// The pointer to member picks which counter of the area the request works on, so that one function
// serves every counted fault.
control_request fault_count(const layout& where, const char* word, int32_t stack_area::*count,
                            const char* help) {
    return engine_count<udp_stack_engine>(engine_ready, where, word, count, help);
}

}  // namespace

std::vector<control_request> requests(const layout& where) {
    std::vector<control_request> rows = {
        {"sessions",
         {},
         on_engine(where, sessions_text),
         "the open sessions, then the malformed count and the kernel sockets"},
        damage(where, "corrupt-byte", corrupt_byte,
               "the middle byte of the next datagram delivered to the session inverted"),
        damage(where, "drop-byte", drop_byte,
               "the first byte of the next datagram (of two bytes or more) lost"),
        damage(where, "swap-bytes", swap_bytes,
               "the first two bytes of the next datagram (of two bytes or more) swapped"),
        fault_count(where, "stuck", &stack_area::stuck,
                    "the bit of the next COUNT session commands stays set"),
        fault_count(where, "open-refuse", &stack_area::open_refuse,
                    "the next COUNT opens are refused"),
    };
    if (!where.ull) {
        // The ULL close reads no result.
        rows.push_back(fault_count(where, "close-refuse", &stack_area::close_refuse,
                                   "the next COUNT closes are refused"));
    }
    return rows;
}

}  // namespace qorl::sim::udp
