// The TCP engine's sessions on the loopback network, carried by kernel
// sockets: their hand-over to the card process, the owners' checks,
// accepts, and the bytes moved between sockets and sessions.
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "sim/due_work.h"
#include "sim/tcp_engine_internal.h"

namespace qorl::sim::tcp::detail {

namespace {

// The keys a pump walks, kept from round to round.
struct kept_keys {
    std::vector<bridge::key> owners;
    std::vector<bridge::key> receiving;
};

// The thread's own, looked up once a call: the compiler would look up a
// thread-local of the library at each use.
[[gnu::noinline]] kept_keys& this_thread_keys() {
    thread_local kept_keys kept;
    return kept;
}

[[gnu::noinline]] std::vector<uint8_t>& this_thread_buffer() {
    thread_local std::vector<uint8_t> buffer(delivery_budget);
    return buffer;
}

}  // namespace

// The process whose socket listens on (address, port) for a session
// already, when this one may share it (its own, or the card process's).
pid_t tcp_stack_engine::listening_socket_holder(uint32_t address, uint16_t port) {
    const pid_t card = self_->core().card_process();
    for (const stack& p : all()) {
        for (uint32_t j = 0; j < p.sessions(); ++j) {
            const session_record& q = p.record(j);
            if (q.state == listen && (q.flags & kernel) != 0 && q.local_address == address &&
                p.get(j, session_source_port) == port && q.owner != 0 &&
                ((card != 0 && q.owner == card) || q.owner == current_process()) &&
                process_running(q.owner)) {
                return q.owner;
            }
        }
    }
    return 0;
}

// The socket a hook of this program made goes to the card process,
// which moves its bytes from then on; it stays here when none serves.
void tcp_stack_engine::hand_listener(const stack& s, session_record& r, uint32_t address,
                                     uint16_t port) {
    int fd = bridge::take_listener(address, port);
    socket_note note{listener_note, address, port, 0, 0, -1, 0, 0};
    if (fd >= 0 && s.core().hand_to_card(fd, &note, sizeof note)) {
        ::close(fd);
        r.owner = s.core().card_process();
    } else if (fd >= 0) {
        bridge::adopt_listener(address, port, fd);
    }
}

void tcp_stack_engine::hand_connection(const stack& s, const bridge::key& key) {
    auto c = bridge::take_connection_of(key);
    if (!c) {
        return;
    }
    socket_note note{connection_note, c->peer_address,
                     c->peer_port,    static_cast<uint16_t>(c->connecting ? 1 : 0),
                     c->early_error,  key.stack,
                     key.session,     key.opens};
    if (s.core().hand_to_card(c->fd, &note, sizeof note)) {
        // The session stays this process's until the card process has taken
        // the socket: one that ends or dies first would take it along.
        bridge::keep_handed(std::move(*c), s.core().card_process());
    } else {
        bridge::adopt_connection(std::move(*c));
    }
}

// This process's copies of the connections of the stack it handed over: a
// copy goes once the card process has taken its socket or the session is
// over; one whose card process went before taking it is handed to the next
// (or kept here, when none serves).
void tcp_stack_engine::follow_handed(const stack& s, int me) {
    auto& copies = bridge::handed_copies();
    const pid_t self = current_process();
    for (size_t k = 0, left = copies.size(); k < copies.size() && left > 0; --left) {
        const bridge::key owner = copies[k].c.owner;
        if (owner.stack != me) {
            ++k;
            continue;
        }
        session_record* r = owner.session < s.sessions() ? &s.record(owner.session) : nullptr;
        if (r == nullptr || r->opens != owner.opens || (r->flags & kernel) == 0 ||
            r->state == closed || r->owner != self) {
            bridge::drop_handed(k);
        } else if (copies[k].to != s.core().card_process()) {
            // What the card process that went had not taken waits here: a
            // copy handed anew goes to the end of the list.
            bridge::take_back_handed(k);
            hand_connection(s, owner);
        } else {
            ++k;
        }
    }
}

// Sessions of this stack whose kernel socket this process holds.
void tcp_stack_engine::pump_process() {
    pump_kernel(*self_, true);
    // A sender that has spent half its credit hears at once what the
    // sockets took, rather than at the stack's next tick.
    const stack& s = *self_;
    pid_t self = current_process();
    const uint32_t half = s.area().buffer / 2;
    const uint32_t opened = s.opened();
    session_record* records = &s.record(0);
    for (uint32_t i = 0; i < opened; ++i) {
        session_record& r = records[i];
        if ((r.flags & kernel) == 0 || r.owner != self ||
            (r.state != established && r.state != close_wait) || r.last_credit == no_credit ||
            r.last_credit >= half) {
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
bool tcp_stack_engine::kernel_work_due() {
    const stack& s = *self_;
    pid_t self = current_process();
    const uint32_t opened = s.opened();
    const session_record* records = &s.record(0);
    for (uint32_t i = 0; i < opened; ++i) {
        const session_record& r = records[i];
        if ((r.flags & kernel) != 0 && r.owner == self && r.state != closed &&
            (r.queued > r.sent || (r.flags & fin_due) != 0 || r.state == syn_sent)) {
            return true;
        }
    }
    return false;
}

// Whether a pump of the card process's sockets of this stack would find
// nothing to do: no session with bytes, a FIN, a connect, the end of a time
// wait or credit to move, no socket that its readiness says may have
// something, no listener (whose sessions a pump looks at). It asks the
// epoll set when a pump would.
bool tcp_stack_engine::nothing_to_pump(const bridge::sockets& mine) {
    const stack& s = *self_;
    if (!s.core().in_card_process() || !mine.listeners.empty()) {
        return false;
    }
    const pid_t self = mine.pid;
    const uint32_t half = s.area().buffer / 2;
    const session_record* const records = &s.record(0);
    const session_record* const end = records + s.opened();
    for (const session_record* at = records; at != end; ++at) {
        const session_record& r = *at;
        if ((r.flags & kernel) == 0 || r.owner != self || r.state == closed) {
            continue;
        }
        if (r.queued > r.sent || (r.flags & fin_due) != 0 || r.state == syn_sent ||
            r.state == time_wait) {
            return false;
        }
        if ((r.state == established || r.state == close_wait) && r.last_credit != no_credit &&
            r.last_credit < half &&
            credit_of(s, static_cast<uint32_t>(at - records)) > r.last_credit) {
            return false;
        }
    }
    // The card process's rounds have read the clock for their ticks.
    if (bridge::edges_due(mine, due_work::tick_now())) {
        bridge::take_edges(mine);
    }
    for (const auto& c : mine.connections) {
        if (c.owner.stack != me_) {
            continue;
        }
        if (c.readable || !c.held.empty() || c.connecting || c.owner.session >= s.sessions()) {
            return false;
        }
        const session_record& r = s.record(c.owner.session);
        if (r.opens != c.owner.opens || (r.flags & kernel) == 0 || r.state == closed) {
            return false;  // its socket closes
        }
    }
    return true;
}

void tcp_stack_engine::check_owners(const stack& s) {
    stack_area& a = s.area();
    uint64_t now = s.core().now_ms();
    if (now - a.owner_check_ms < owner_check_ms) {
        return;
    }
    a.owner_check_ms = now;
    pid_t self = current_process();
    const uint32_t opened = s.opened();
    for (uint32_t i = 0; i < opened; ++i) {
        session_record& r = s.record(i);
        if ((r.flags & kernel) == 0 || r.owner == 0) {
            continue;
        }
        if (r.owner != self && !process_running(r.owner)) {
            // The socket died with its process. A listen outlives the program
            // that opened it, as on the card: this process listens for it.
            if (r.state == listen &&
                bridge::listen(r.local_address,
                               static_cast<uint16_t>(s.get(i, session_source_port)))) {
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
                   (r.flags & fin_due) == 0 && !process_running(r.opener) && !held(s, i)) {
            // The program that opened it is gone: its connection ends as the
            // kernel ends a dead program's, with an RST. One it closed first
            // still sends what it was given and its FIN (fin_due until then);
            // once that is out, its socket closes without discarding what the
            // kernel has yet to deliver.
            const bool closed_first = r.state == fin_wait_2 || r.state == time_wait;
            if (r.owner == self) {
                bridge::close({index_in(all(), s), i, r.opens}, !closed_first);
            }
            r.flags &= ~kernel;
            r.owner = 0;
            set_state(s, i, closed, closed_first ? 0 : reset_opcode);
        }
    }
}

void tcp_stack_engine::accept_kernel(const stack& s) {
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
                    p.get(j, session_source_port) == l.port) {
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
                        q.local_address == l.address && p.get(j, session_source_port) == l.port) {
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
            if (!bridge::accept(l, {index_in(all(), *target), session, q.opens}, address, port)) {
                break;
            }
            q.owner = current_process();
            if (!process_running(q.opener)) {
                q.opener = 0;  // the card's own, as its listen is
            }
            keep_pumping(target->core());
            establish(*target, session, nullptr, 0, address, port, 0, 1460, 65535);
        }
        (void)s;
    }
}

// One session's part of a pump before the reads: its connect's outcome,
// what it has queued, its FIN. Whether it then receives.
bool tcp_stack_engine::send_kernel(const stack& s, bridge::key owner, bool& wrote) {
    uint32_t session = owner.session;
    if (session >= s.sessions()) {
        bridge::close(owner, true);
        return false;
    }
    session_record& r = s.record(session);
    if (r.opens != owner.opens || (r.flags & kernel) == 0 || r.state == closed) {
        // Reset or reopened elsewhere: the connection ends with an RST.
        bridge::close(owner, true);
        if (r.opens == owner.opens) {
            r.flags &= ~kernel;
            r.owner = 0;
        }
        return false;
    }
    bridge::connection* live = bridge::find(owner);
    if (live == nullptr || held(s, session)) {
        return false;
    }
    if (r.state == syn_sent) {
        int result = bridge::connect_result(*live);
        if (result == EINPROGRESS && r.deadline_ms != 0 && s.core().now_ms() >= r.deadline_ms) {
            // Timed out only as the socket is now: a late round may find the
            // connect done with its edge not yet taken.
            result = bridge::connect_result(*live, true);
            if (result == EINPROGRESS) {
                set_state(s, session, closed);
                return false;
            }
        }
        if (result == EINPROGRESS) {
            return false;
        }
        if (result != 0) {
            set_state(s, session, closed, result == ECONNREFUSED ? reset_opcode : 0);
            return false;
        }
        establish(s, session, nullptr, 0, live->peer_address, live->peer_port, 0, 1460, 65535);
        live = bridge::find(owner);
        if (live == nullptr || held(s, session)) {
            return false;
        }
    }
    int fd = live->fd;
    bool failed = false;
    // Send what is queued, both runs of its ring in one call, while the
    // socket takes it.
    if (r.queued > r.sent && live->writable) {
        const uint64_t before = r.sent;
        failed = !send_queued(s, session, *live);
        if (r.sent != before) {
            wrote = true;
            if (bridge::connection* other = bridge::other_end(*live)) {
                other->readable = true;
            }
        }
    }
    if (failed) {
        set_state(s, session, closed, reset_opcode);
        return false;
    }
    if ((r.flags & fin_due) != 0 && r.before_close == 0 && r.queued == r.sent) {
        shutdown(fd, SHUT_WR);
        if (bridge::connection* other = bridge::other_end(*live)) {
            other->readable = true;  // its end of the bytes
        }
        fin_sent(s, session);
        if (r.state == closed) {
            return false;
        }
    }
    return true;
}

void tcp_stack_engine::pump_kernel(const stack& s, bool edges) {
    const int me = &s == self_ && me_ >= 0 ? me_ : index_in(all(), s);
    if (!bridge::handed_copies().empty()) {
        follow_handed(s, me);
    }
    // Keys only: closes change the table. Kept from round to round (no
    // allocation), a call's own part at their ends: a close's hooks may
    // pump another stack meanwhile.
    kept_keys& kept = this_thread_keys();
    std::vector<bridge::key>& owners = kept.owners;
    std::vector<bridge::key>& receiving = kept.receiving;
    const size_t owners_from = owners.size();
    const size_t receiving_from = receiving.size();
    struct trim {
        kept_keys& kept;
        size_t owners_from;
        size_t receiving_from;
        ~trim() {
            kept.owners.resize(owners_from);
            kept.receiving.resize(receiving_from);
        }
    } trimmed{kept, owners_from, receiving_from};
    bool room_awaited = false;
    for (const auto& c : bridge::connections()) {
        if (c.owner.stack == me) {
            owners.push_back(c.owner);
            if (c.owner.session < s.sessions() && !c.writable) {
                const session_record& r = s.record(c.owner.session);
                room_awaited = room_awaited || r.queued > r.sent;
            }
        }
    }
    // The edges are looked at once a round, after the writes, so that what
    // a session writes to another of this process is read in the same
    // round; before them too when a socket waits for room.
    const bool looked_first = edges && room_awaited;
    if (looked_first) {
        bridge::take_edges();
    }
    // Every session sends first, then every session receives: bytes one
    // session sends to another of this process over loopback arrive within
    // the same tick.
    bool wrote = false;
    for (size_t o = owners_from; o < owners.size(); ++o) {
        const bridge::key owner = owners[o];
        if (send_kernel(s, owner, wrote)) {
            receiving.push_back(owner);
        }
    }
    if (edges && (!looked_first || wrote) &&
        (!s.core().in_card_process() || bridge::edges_due(s.core().now_us()))) {
        bridge::take_edges();
    }
    accept_kernel(s);
    for (size_t k = receiving_from; k < receiving.size(); ++k) {
        const bridge::key owner = receiving[k];
        uint32_t session = owner.session;
        session_record& r = s.record(session);
        bridge::connection* live = bridge::find(owner);
        if (live == nullptr || r.opens != owner.opens || (r.flags & kernel) == 0) {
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
// The socket is read while readiness says it has bytes and the session has
// room; one whose session had none is looked at again within a millisecond.
void tcp_stack_engine::pump_received(const stack& s, uint32_t session, bridge::connection& live) {
    session_record& r = s.record(session);
    bool failed = false;
    bool blocked = false;
    size_t budget = delivery_budget;
    // Nothing came since the socket was read to its end, and nothing read
    // waits: a pass with nothing to do asks nothing more.
    if (!live.readable && live.held.empty()) {
        return;
    }
    std::vector<uint8_t>& buffer = this_thread_buffer();
    // The window cannot change within the call (the group is locked).
    const uint32_t open_window = static_cast<uint32_t>(s.get(session, session_window));
    tied_user* const user = s.tied().first;
    while ((r.state == established || r.state == fin_wait_1 || r.state == fin_wait_2) &&
           budget > 0) {
        size_t want = buffer.size();
        if (user == nullptr) {
            const auto& streams = s.data_streams();
            if (auto k = s.stream_of(session, streams.size())) {
                refresh(s, *k, *streams[*k]);
            }
            uint32_t allowance = open_window > r.unread ? open_window - r.unread : 0;
            want = std::min<size_t>(want, allowance);
        } else if (open_window == 0) {
            want = 0;
        }
        want = std::min(want, budget);
        if (want == 0) {
            blocked = live.readable || !live.held.empty();
            break;
        }
        const uint8_t* data = nullptr;
        size_t size = 0;
        bool held = !live.held.empty();
        if (held) {
            data = live.held.data();
            size = std::min(want, live.held.size());
        } else if (!live.readable) {
            break;  // nothing came since the socket was read to its end
        } else {
            ssize_t n = recv(live.fd, buffer.data(), want, MSG_DONTWAIT);
            if (n == 0) {
                receive_fin(s, session);
                break;
            }
            if (n < 0) {
                failed = errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    bridge::drained(live, true);
                }
                break;
            }
            if (static_cast<size_t>(n) < want) {
                bridge::drained(live, false);  // the next bytes, or the FIN, bring an edge
            }
            data = buffer.data();
            size = static_cast<size_t>(n);
        }
        // Refreshed above when the bytes go to a DATA stream.
        size_t taken = receive(s, session, data, size, 0, true, open_window);
        if (held) {
            live.held.erase(live.held.begin(), live.held.begin() + static_cast<ptrdiff_t>(taken));
        } else if (taken < size) {
            live.held.assign(data + taken, data + size);
        }
        budget -= std::min(budget, taken);
        if (taken < size) {
            blocked = true;
            break;
        }
    }
    if (failed) {
        set_state(s, session, closed, reset_opcode);
    } else if (blocked) {
        // The host's reading is no event of the card: look again soon.
        wake_at(s.core(), now_us(s.core()) + 1000);
    }
}

// Writes what a session has queued, the two runs of its ring in one call,
// up to the tick's budget: false when the socket failed.
bool tcp_stack_engine::send_queued(const stack& s, uint32_t session, bridge::connection& live) {
    session_record& r = s.record(session);
    const uint32_t capacity = s.area().queue_bytes;
    size_t budget = delivery_budget;
    while (r.queued > r.sent && budget > 0) {
        iovec parts[2];
        int count = 0;
        size_t total = 0;
        uint64_t at_byte = r.sent;
        while (count < 2 && at_byte < r.queued && total < budget) {
            size_t at = static_cast<size_t>(at_byte % capacity);
            size_t run = static_cast<size_t>(std::min<uint64_t>(r.queued - at_byte, capacity - at));
            run = std::min(run, budget - total);
            parts[count++] = {s.queue(session) + at, run};
            total += run;
            at_byte += run;
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        ssize_t n = ::sendmsg(live.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                bridge::filled(live);  // room brings an edge
                return true;
            }
            return false;
        }
        sent(s, session, static_cast<size_t>(n));
        budget -= std::min(budget, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < total) {
            bridge::filled(live);
            return true;
        }
    }
    return true;
}

namespace {

// This process's kernel sockets of a stack move on every tick of the
// process, whichever core is due: the work stays while the process has
// sockets. One work per stack and card. A work says it ends before the card
// drops it, so that a socket handed over in between (the card process takes
// them on its thread 0, once the group is free) starts the next one rather
// than being left to a work that is gone.
struct pumping {
    bool running = true;  // under pumping_lock
};

std::mutex& pumping_lock() {
    static std::mutex lock;
    return lock;
}

std::map<const core_config*, std::weak_ptr<pumping>>& pumping_works() {
    static std::map<const core_config*, std::weak_ptr<pumping>> registered;
    return registered;
}

bool running(const std::weak_ptr<pumping>& slot) {
    auto work = slot.lock();
    return work != nullptr && work->running;
}

}  // namespace

bool pumped_by_process(core_context& core) {
    std::lock_guard guard(pumping_lock());
    auto& registered = pumping_works();
    auto found = registered.find(&core.config());
    return found != registered.end() && running(found->second);
}

void keep_pumping(core_context& core) {
    std::lock_guard guard(pumping_lock());
    auto& slot = pumping_works()[&core.config()];
    if (running(slot)) {
        return;
    }
    auto token = std::make_shared<pumping>();
    core_context* target = &core;
    // The layout of a core stays while its card is mapped, as this work does.
    const layout where = layout_of(core);
    bool kept = every_tick(core, [target, token, where, last = uint64_t{0},
                                  ready_at = static_cast<const void*>(nullptr)]() mutable {
        auto end = [&token] {
            std::lock_guard ending(pumping_lock());
            token->running = false;
            return work_result::done();
        };
        // The mapping is looked at once a pass. What the core's area holds
        // is judged once a mapping (its size stays with the layout); the
        // magic, which a reset writes anew, at every pass.
        void* const mapping = target->area();
        const bool ready =
            mapping != nullptr &&
            (mapping != ready_at ? engine_ready(*target, mapping)
                                 : reinterpret_cast<const stack_area*>(
                                       static_cast<const uint8_t*>(mapping) + where.area_offset)
                                           ->magic == area_magic);
        if (!ready) {
            return end();
        }
        ready_at = mapping;
        // Ticks come with every access of the card: the sockets are read
        // when this process has bytes, a FIN or a connect to move, else at
        // most every pump_interval_us, so that an access costs no system
        // call a socket. What one session sends to another of this process
        // arrives in the same pump.
        tcp_stack_engine e(*target, where, mapping);
        // The card process reads its sockets at each of its rounds (no
        // clock to read).
        if (!target->in_card_process()) {
            const uint64_t now = now_us(*target);
            if (!e.kernel_work_due() && now - last < pump_interval_us) {
                return work_result::again();
            }
            last = now;
        }
        const bridge::sockets mine = bridge::this_process();
        if (!e.nothing_to_pump(mine)) {
            e.pump_process();
        } else if (!mine.empty()) {
            // Nothing to move (in the card process only): nothing until the
            // epoll set is asked again, but for what a hook brings.
            return work_result::quiet_until(bridge::edges_next_due(mine));
        }
        // A socket left keeps the work, whatever a later keep_pumping does.
        if (!mine.empty()) {
            return work_result::again();
        }
        // Looked at with the lock held: a socket added before a later
        // keep_pumping is seen here, or that call finds this work ended.
        std::lock_guard deciding(pumping_lock());
        if (bridge::empty()) {
            token->running = false;
            return work_result::done();
        }
        return work_result::again();
    });
    if (kept) {
        slot = token;
    }
}

}  // namespace qorl::sim::tcp::detail
