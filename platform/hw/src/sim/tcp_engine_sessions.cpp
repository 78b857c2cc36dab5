// The TCP engine's session state machine: events, states, opens and closes,
// the simulated network's connections, delivery to the DATA streams, credit
// and the tick.
#include <cerrno>
#include <cstring>

#include "sim/tcp_engine_internal.h"

namespace qorl::sim::tcp::detail {

namespace {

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

// The thread's own, looked up once a call: the compiler would look up a
// thread-local of the library at each use.
[[gnu::noinline]] std::vector<uint8_t>& this_thread_message() {
    thread_local std::vector<uint8_t> message;
    return message;
}

}  // namespace

void tcp_stack_engine::emit(const stack& s, const uint8_t* message, size_t size) {
    auto [user, user_core] = s.tied();
    bool ok = false;
    if (user != nullptr) {
        ok = user->on_tcp_event(*user_core, s.core(), message, size);
    } else if (const stream_ref* stream = s.event_stream()) {
        ok = s.stream_core().push_a2c(*stream, message, size);
    }
    if (!ok) {
        ++s.area().event_overflow;
    }
}

void tcp_stack_engine::emit_status(const stack& s, uint32_t session, uint32_t state,
                                   uint8_t opcode) {
    if (s.core().get(status_events) == 0) {
        return;
    }
    uint8_t message[24] = {};
    header(message, sizeof message, opcode, session);
    put32(message + 8, status_type);
    put32(message + 12, state);
    if (state == event_established) {
        put32(message + 16, static_cast<uint32_t>(s.get(session, session_peer_address)));
        put16(message + 20, static_cast<uint16_t>(s.get(session, session_peer_port)));
    }
    emit(s, message, sizeof message);
}

void tcp_stack_engine::emit_credit(const stack& s, uint32_t session, uint32_t credit) {
    if (s.core().get(credit_events) == 0) {
        return;
    }
    uint8_t message[16] = {};
    header(message, sizeof message, 0, session);
    put32(message + 8, credit_type);
    put32(message + 12, credit);
    emit(s, message, sizeof message);
    s.add(session, credit_event_sent, 1);
}

void tcp_stack_engine::set_state(const stack& s, uint32_t session, uint32_t state, uint8_t opcode) {
    session_record& r = s.record(session);
    uint32_t before = r.state;
    if (before == closed && state != closed) {
        s.note_opened(session);
        ++s.area().live;
    } else if (before != closed && state == closed) {
        s.area().live = s.area().live > 0 ? s.area().live - 1 : 0;
    }
    r.state = state;
    s.set(session, session_status, state);
    // What follows a change (credit, a FIN, the end of time wait) is
    // the next tick's.
    wake(s.core());
    if (s.core().config().hardware_id == ull_session_core) {
        s.add(session, tx_state_management_packet_count, 1);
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
bool tcp_stack_engine::held(const stack& s, uint32_t session) const {
    const uint32_t dwell = s.area().dwell_ms;
    return dwell != 0 && held(s.record(session), dwell, s.core().now_ms());
}

// What a closed session lets go: its link, its queue, its socket (with
// an RST when reset). A socket of another process is closed by that
// process's tick, which finds the session closed.
void tcp_stack_engine::finish(const stack& s, uint32_t session, bool reset) {
    session_record& r = s.record(session);
    if ((r.flags & kernel) != 0 && r.owner == current_process()) {
        bridge::close({index_in(all(), s), session, r.opens}, reset);
        r.flags = 0;
        r.owner = 0;
    }
    r.flags &= kernel;
    r.peer_stack = -1;
    r.sent = r.queued;
    r.segments_popped = r.segments_pushed;
    r.last_credit = no_credit;
    r.deadline_ms = 0;
}

// The session at the other end of an internal link, when it still is.
std::optional<std::pair<stack*, uint32_t>> tcp_stack_engine::peer_of(const stack& s,
                                                                     uint32_t session) {
    const session_record& r = s.record(session);
    if (r.peer_stack < 0 || static_cast<size_t>(r.peer_stack) >= all().size()) {
        return std::nullopt;
    }
    stack& p = all()[r.peer_stack];
    if (r.peer_session >= p.sessions()) {
        return std::nullopt;
    }
    const session_record& q = p.record(r.peer_session);
    if (q.opens != r.peer_opens || q.peer_stack != index_in(all(), s) ||
        q.peer_session != session || q.peer_opens != r.opens || q.state == closed) {
        return std::nullopt;
    }
    return std::make_pair(&p, r.peer_session);
}

void tcp_stack_engine::reset_by_peer(const stack& s, uint32_t session) {
    if (s.record(session).state != closed) {
        set_state(s, session, closed, reset_opcode);
    }
}

// The host's reset command, or the engine's on a lost link.
void tcp_stack_engine::reset(const stack& s, uint32_t session) {
    session_record& r = s.record(session);
    // A peer held by the dwell hook learns it at its first tick after.
    if (auto peer = peer_of(s, session); peer && !held(*peer->first, peer->second)) {
        reset_by_peer(*peer->first, peer->second);
    }
    if ((r.flags & kernel) != 0 && r.owner == current_process()) {
        bridge::close({index_in(all(), s), session, r.opens}, true);
        r.flags &= ~kernel;
        r.owner = 0;
    }
    if (r.state != closed) {
        set_state(s, session, closed);
    }
}

void tcp_stack_engine::close(const stack& s, uint32_t session) {
    session_record& r = s.record(session);
    switch (r.state) {
        case listen:
        case syn_sent:
        case syn_received:
            set_state(s, session, closed);
            break;
        case established:
            r.flags |= fin_due;
            r.before_close = waiting_messages(s, session);
            set_state(s, session, fin_wait_1);
            break;
        case close_wait:
            r.flags |= fin_due;
            r.before_close = waiting_messages(s, session);
            set_state(s, session, last_ack);
            break;
        default:
            break;
    }
}

// The peer's FIN reached the session (its data came before it).
void tcp_stack_engine::receive_fin(const stack& s, uint32_t session) {
    session_record& r = s.record(session);
    switch (r.state) {
        case established:
            set_state(s, session, close_wait);
            if (s.core().get(passive_close) == 1) {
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
void tcp_stack_engine::fin_sent(const stack& s, uint32_t session) {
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

// What a new open starts from: a new incarnation, counters at 0.
void tcp_stack_engine::fresh(const stack& s, uint32_t session) {
    s.note_opened(session);
    session_record& r = s.record(session);
    uint32_t opens = r.opens + 1;
    std::memset(&r, 0, sizeof r);
    r.opens = opens;
    r.peer_stack = -1;
    r.last_credit = no_credit;
    for (const field& f : session_counters) {
        s.set(session, f, 0);
    }
    uint32_t isn = static_cast<uint32_t>(s.get(session, session_init_seqnum));
    s.set(session, tx_next_sequence_number, isn);
    s.set(session, tx_last_ack, isn);
}

bool tcp_stack_engine::refused(const stack& s, uint32_t session, bool active) {
    if (s.record(session).state != closed || s.get(session, session_status) != closed) {
        return true;
    }
    uint32_t id = static_cast<uint32_t>(s.get(session, session_interface_id));
    if (!s.interface_address(id)) {
        return true;
    }
    if (s.get(session, session_source_port) == 0) {
        return true;
    }
    return active &&
           (s.get(session, session_peer_address) == 0 || s.get(session, session_peer_port) == 0);
}

void tcp_stack_engine::open(const stack& s, uint32_t session) {
    stack_area& a = s.area();
    if (a.open_stuck != 0) {
        if (a.open_stuck > 0) {
            --a.open_stuck;
        }
        return;  // the command bit stays set
    }
    bool active = s.get(session, session_active) == 1;
    bool refuse = refused(s, session, active);
    if (!refuse && a.open_refuse != 0) {
        if (a.open_refuse > 0) {
            --a.open_refuse;
        }
        refuse = true;
    }
    // The queues stay sparse in the state file until a session opens: its
    // queue is reserved then, so that no later write finds the disk full.
    // The open's write fails with why (ENOSPC), which the result bit cannot
    // tell.
    if (!refuse) {
        if (const int error = s.core().reserve(s.queue(session), s.area().queue_bytes)) {
            s.core().fail_access(error);
            refuse = true;
        }
    }
    uint32_t local = 0;
    if (!refuse) {
        local = *s.interface_address(static_cast<uint32_t>(s.get(session, session_interface_id)));
        fresh(s, session);
        session_record& r = s.record(session);
        r.stale = waiting_messages(s, session);
        r.local_address = local;
        uint32_t peer = static_cast<uint32_t>(s.get(session, session_peer_address));
        uint16_t port = static_cast<uint16_t>(s.get(session, session_source_port));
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
            const bridge::key key{me(), session, r.opens};
            refuse = !bridge::connect(key, local, port, peer,
                                      static_cast<uint16_t>(s.get(session, session_peer_port)));
            r.flags |= kernel;
            r.owner = current_process();
            if (!refuse) {
                hand_connection(s, key);
            }
        }
        if (refuse) {
            r.flags = 0;
            r.owner = 0;
        } else if ((r.flags & kernel) != 0 && r.owner == current_process()) {
            keep_pumping(s.core());
        }
    }
    s.set(session, session_open_refused, refuse ? 1 : 0);
    s.set(session, session_open, 0);
    if (refuse) {
        return;
    }
    session_record& r = s.record(session);
    if (active) {
        if ((r.flags & kernel) == 0) {
            r.flags |= connect_due;
        }
        uint64_t wait = std::max<uint64_t>(s.get(session, session_retry_timeout), 1) * 100;
        r.deadline_ms = s.core().now_ms() + wait;
        set_state(s, session, syn_sent);
    } else {
        r.flags |= passive_open;
        set_state(s, session, listen);
    }
}

// Both ends of a new connection: registers, link, events, first credit.
void tcp_stack_engine::establish(const stack& s, uint32_t session, const stack* p,
                                 uint32_t peer_session, uint32_t address, uint16_t port,
                                 uint32_t peer_isn, uint16_t peer_mss, uint16_t peer_window) {
    session_record& r = s.record(session);
    r.flags &= ~connect_due;
    r.deadline_ms = 0;
    s.set(session, session_peer_address, address);
    s.set(session, session_peer_port, port);
    s.set(session, remote_mss, peer_mss);
    s.set(session, remote_window_size, peer_window);
    uint32_t isn = static_cast<uint32_t>(s.get(session, session_init_seqnum));
    s.set(session, tx_next_sequence_number, isn + 1);
    s.set(session, tx_last_ack, isn + 1);
    s.set(session, rx_next_sequence_number, peer_isn + 1);
    s.set(session, rx_last_ack, peer_isn + 1);
    if (p != nullptr) {
        r.peer_stack = index_in(all(), *p);
        r.peer_session = peer_session;
        r.peer_opens = p->record(peer_session).opens;
    }
    r.last_credit = no_credit;
    set_state(s, session, established);
}

// An active open towards the simulated network.
void tcp_stack_engine::resolve(const stack& s, uint32_t session) {
    session_record& r = s.record(session);
    r.flags &= ~connect_due;
    uint32_t address = static_cast<uint32_t>(s.get(session, session_peer_address));
    uint16_t port = static_cast<uint16_t>(s.get(session, session_peer_port));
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
                p.get(j, session_interface_id) == *owning &&
                p.get(j, session_source_port) == port && !(p.is(s) && j == session)) {
                if (held(p, j)) {
                    r.flags |= connect_due;  // it answers once the hold ends
                    return;
                }
                uint16_t my_port = static_cast<uint16_t>(s.get(session, session_source_port));
                uint32_t my_isn = static_cast<uint32_t>(s.get(session, session_init_seqnum));
                uint32_t their_isn = static_cast<uint32_t>(p.get(j, session_init_seqnum));
                // Link both ways before the events, so each sees the other.
                session_record& l = p.record(j);
                l.peer_stack = index_in(all(), s);
                l.peer_session = session;
                l.peer_opens = r.opens;
                establish(s, session, &p, j, address, port, their_isn,
                          static_cast<uint16_t>(p.get(j, session_mss)),
                          static_cast<uint16_t>(p.get(j, session_window)));
                establish(p, j, &s, session, r.local_address, my_port, my_isn,
                          static_cast<uint16_t>(s.get(session, session_mss)),
                          static_cast<uint16_t>(s.get(session, session_window)));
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

// How much of a receiving session's DATA stream the host has read:
// updates the unread bytes of its sessions.
void tcp_stack_engine::refresh(const stack& s, uint32_t k, const stream_ref& ref) {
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
            if (r.opens == d.opens) {
                r.unread -= std::min(r.unread, d.bytes);
            }
        }
        ++t.tail;
    }
}

void tcp_stack_engine::refresh_of(const stack& s, uint32_t session) {
    if (s.tied().first != nullptr) {
        return;
    }
    const auto& streams = s.data_streams();
    if (auto k = s.stream_of(session, streams.size())) {
        refresh(s, *k, *streams[*k]);
    }
}

// Hands received bytes to a session: the bytes it took (within its
// window, its MSS per message, and the room of its stream).
size_t tcp_stack_engine::receive(const stack& s, uint32_t session, const uint8_t* data, size_t size,
                                 uint16_t sender_mss, bool refreshed, uint32_t window) {
    session_record& r = s.record(session);
    size_t taken = 0;
    auto [user, user_core] = s.tied();
    if (user != nullptr) {
        taken = std::min(size, user->on_tcp_data(*user_core, s.core(), session, data, size));
        if (taken > 0) {
            s.add(session, rx_user_packet_count, 1);
            s.add(session, rx_segment_count, 1);
        }
    } else {
        const auto& streams = s.data_streams();
        auto k = s.stream_of(session, streams.size());
        if (!k) {
            return 0;
        }
        const stream_ref& ref = *streams[*k];
        if (!refreshed) {
            refresh(s, *k, ref);
        }
        uint32_t mss = static_cast<uint32_t>(s.get(session, session_mss));
        if (mss == 0 || (sender_mss != 0 && sender_mss < mss)) {
            mss = sender_mss;
        }
        mss = std::max<uint32_t>(mss, 1);
        // The hooks run with the group locked: the window cannot change
        // within a call, nor can a program read the counters before its end.
        const uint32_t open_window =
            window != no_window ? window : static_cast<uint32_t>(s.get(session, session_window));
        // A message of a segment's size is made on the stack; the thread's
        // own buffer takes larger ones.
        uint8_t small[8 + 2048];
        std::vector<uint8_t>* large = nullptr;
        uint64_t messages = 0;
        while (taken < size) {
            uint32_t allowance = open_window > r.unread ? open_window - r.unread : 0;
            size_t room = s.stream_core().a2c_room(ref);
            stream_track* t = *k < tracked_streams ? &s.area().streams[*k] : nullptr;
            if (t != nullptr && t->head - t->tail >= log_entries) {
                break;
            }
            size_t chunk = std::min<size_t>({size - taken, allowance, mss, 65535 - 8});
            if (chunk == 0) {
                break;
            }
            if (room < 8 + chunk) {
                // The stream takes the message whole once the host has read
                // what it holds: only one that an empty stream could not
                // take is cut to its room.
                if ((t != nullptr && t->room_empty >= 8 + chunk) || room < 8 + 1) {
                    break;
                }
                chunk = room - 8;
            }
            uint32_t& fault = s.area().delivery_fault;
            const bool damaged = fault != 0 && (fault & 0xffff) == session;
            uint8_t* message = small;
            size_t message_size = 8 + chunk;
            if (damaged || message_size > sizeof small) {
                large = large != nullptr ? large : &this_thread_message();
                large->resize(message_size);
                message = large->data();
            }
            header(message, message_size, 0, session);
            std::memcpy(message + 8, data + taken, chunk);
            if (damaged && apply_delivery_fault(fault >> 16, *large)) {
                fault = 0;
                message = large->data();
                message_size = large->size();
            }
            if (!s.stream_core().push_a2c(ref, message, message_size)) {
                break;
            }
            if (t != nullptr) {
                t->pushed += 4 + message_size;
                t->log[t->head % log_entries] = {t->pushed, session, r.opens,
                                                 static_cast<uint32_t>(chunk), 0};
                ++t->head;
                r.unread += static_cast<uint32_t>(chunk);
            }
            taken += chunk;
            ++messages;
        }
        if (messages > 0) {
            s.add(session, rx_user_packet_count, messages);
            s.add(session, rx_segment_count, messages);
        }
    }
    if (taken > 0) {
        s.add(session, rx_user_byte_count, taken);
        s.add(session, rx_next_sequence_number, taken);
        s.add(session, rx_last_ack, taken);
    }
    return taken;
}

uint64_t tcp_stack_engine::segment_end(const stack& s, uint32_t session) const {
    const session_record& r = s.record(session);
    if (r.segments_popped == r.segments_pushed) {
        return r.queued;
    }
    uint32_t end = s.segment_ends(session)[r.segments_popped % segment_slots];
    return r.sent + static_cast<uint32_t>(end - static_cast<uint32_t>(r.sent));
}

void tcp_stack_engine::sent(const stack& s, uint32_t session, size_t bytes) {
    session_record& r = s.record(session);
    r.sent += bytes;
    // The queue holds less than 2^31 bytes: an end at most that far behind
    // what is sent is passed.
    while (r.segments_popped != r.segments_pushed &&
           static_cast<uint32_t>(r.sent) -
                   s.segment_ends(session)[r.segments_popped % segment_slots] <
               0x80000000u) {
        ++r.segments_popped;
    }
    s.add(session, tx_next_sequence_number, bytes);
    s.add(session, tx_last_ack, bytes);
    s.add(session, tx_user_byte_count_sent, bytes);
}

uint32_t tcp_stack_engine::credit_of(const stack& s, uint32_t session) {
    const session_record& r = s.record(session);
    uint64_t queued = r.queued - r.sent;
    return queued >= s.area().buffer ? 0 : static_cast<uint32_t>(s.area().buffer - queued);
}

uint32_t tcp_stack_engine::waiting_messages(const stack& s, uint32_t session) {
    return static_cast<uint32_t>(s.stream_core().c2a_waiting(
        [session](const stream_ref& stream, const uint8_t* bytes, size_t size) {
            return size > 8 && ends_with(stream.name, "_DATA") && bytes[2] == 1 &&
                   static_cast<size_t>(bytes[0] | bytes[1] << 8) == (size & 0xffff) &&
                   get32(bytes + 4) == session;
        }));
}

int tcp_stack_engine::queue(const stack& s, uint32_t session, const uint8_t* data, size_t size) {
    session_record& r = s.record(session);
    if (r.stale > 0) {
        --r.stale;
        s.add(session, tx_user_drop_count, 1);
        return ENOTCONN;
    }
    // After the host's close only what it sent before is taken.
    const bool sent_before_close =
        r.before_close > 0 && (r.state == fin_wait_1 || r.state == closing || r.state == last_ack);
    if (r.state != established && r.state != close_wait && !sent_before_close) {
        s.add(session, tx_user_drop_count, 1);
        return ENOTCONN;
    }
    uint32_t capacity = s.area().queue_bytes;
    // A kernel socket carries a byte stream: its messages' ends are not kept.
    const bool keeps_end = (r.flags & kernel) == 0 && size > 0;
    if (r.queued - r.sent + size > capacity ||
        (keeps_end && r.segments_pushed - r.segments_popped >= segment_slots)) {
        return EAGAIN;
    }
    if (sent_before_close) {
        --r.before_close;
    }
    size_t done = 0;
    while (done < size) {
        size_t at = static_cast<size_t>((r.queued + done) % capacity);
        size_t run = std::min(size - done, capacity - at);
        std::memcpy(s.queue(session) + at, data + done, run);
        done += run;
    }
    r.queued += size;
    if (keeps_end) {
        s.segment_ends(session)[r.segments_pushed % segment_slots] =
            static_cast<uint32_t>(r.queued);
        ++r.segments_pushed;
    }
    // The sender spends its credit as it sends: what it believes it has
    // left, against which the next credit event is weighed.
    if (r.last_credit != no_credit) {
        r.last_credit = r.last_credit > size ? r.last_credit - static_cast<uint32_t>(size) : 0;
    }
    s.add(session, tx_user_packet_count, 1);
    s.add(session, tx_user_byte_count, size);
    wake(s.core());
    return 0;
}

void tcp_stack_engine::pump(const stack& s, uint32_t session) {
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
        uint16_t mss = static_cast<uint16_t>(s.core().get(tcp_engine_fields::mss));
        // What the host read is looked at once a tick: a window's worth at
        // most goes out beyond it, as in a round trip of the network, and
        // the sender's credit comes back in steps of at most a window.
        refresh_of(*p, j);
        queued_runs(s, session, delivery_budget, [&](const uint8_t* data, size_t size) {
            return receive(*p, j, data, size, mss, true);
        });
    }
    if ((r.flags & fin_due) != 0 && r.before_close == 0 && r.queued == r.sent && !held(*p, j)) {
        receive_fin(*p, j);
        fin_sent(s, session);
    }
}

void tcp_stack_engine::pump_credit(const stack& s, uint32_t session) {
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

void tcp_stack_engine::tick() {
    const stack& s = *self_;
    if (s.area().live == 0 && bridge::empty()) {
        return;
    }
    check_owners(s);
    if (!pumped_by_process(s.core())) {
        // Else the process's own work moves them, on every tick.
        pump_kernel(s, false);
    }
    // The sessions' records stay where they are while the card is mapped.
    const uint32_t opened = s.opened();
    const session_record* records = &s.record(0);
    for (uint32_t i = 0; i < opened; ++i) {
        if (records[i].state != closed) {
            pump(s, i);
            pump_credit(s, i);
        }
    }
    schedule(s);
}

// The next tick this stack needs: soon while bytes wait for a window or
// room (the host's reading is no event of the card), at a deadline, now
// and then while a session has a kernel socket (whose owner may die).
void tcp_stack_engine::schedule(const stack& s) {
    uint64_t now = now_us(s.core());
    uint64_t next = UINT64_MAX;
    // Looked up once for all sessions (held, for each).
    const uint32_t dwell = s.area().dwell_ms;
    const uint64_t now_ms = dwell != 0 ? s.core().now_ms() : 0;
    const uint32_t opened = s.opened();
    const session_record* records = &s.record(0);
    for (uint32_t i = 0; i < opened; ++i) {
        const session_record& r = records[i];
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
        if (dwell != 0 && held(r, dwell, now_ms)) {
            next = std::min(next, (r.public_since_ms + dwell + 1) * 1000);
        }
    }
    if (next != UINT64_MAX) {
        wake_at(s.core(), next);
    }
}

}  // namespace qorl::sim::tcp::detail
