// The UDP engine's session commands and the delivery of datagrams to the
// receive sessions of the card's network.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "sim/udp_engine_internal.h"

namespace qorl::sim::udp::detail {

namespace {

constexpr uint64_t owner_check_us = 100000;

}  // namespace

// A command whose bit stays set: the core is stuck.
bool udp_stack_engine::stuck() {
    int32_t& stuck = self_.area().stuck;
    if (stuck == 0) {
        return false;
    }
    if (stuck > 0) {
        --stuck;
    }
    return true;
}

bool udp_stack_engine::refuse_by_hook(int32_t& count) {
    if (count == 0) {
        return false;
    }
    if (count > 0) {
        --count;
    }
    return true;
}

// Opens receive session i: 0, or the refusal.
bool udp_stack_engine::open_rx(uint32_t i, bool multicast, uint32_t group, uint16_t port,
                               uint16_t interface) {
    const stack& s = self_;
    std::optional<uint32_t> local = s.interface_address(interface);
    bool refuse = s.rx(i).state != closed || !local || port == 0 ||
                  (multicast && !is_multicast(group)) || refuse_by_hook(s.area().open_refuse);
    bool kernel = false;
    int32_t owner = 0;
    uint32_t room = 0;
    const uint32_t address = multicast ? group : *local;
    if (!refuse && on_loopback(*local)) {
        owner = socket_holder(address, port, multicast, *local, room);
        const kernel_socket* made =
            owner != 0 ? nullptr : open_socket(address, port, multicast, *local);
        kernel = owner != 0 || made != nullptr;
        refuse = !kernel;
        if (made != nullptr) {
            room = made->room;
            owner = hand_socket(address, port, multicast, *local);
        }
    }
    if (refuse) {
        return false;
    }
    s.set_rx(i, rx_record{multicast ? joined : unicast, *local, multicast ? group : 0, port,
                          interface, owner, 0, room});
    for (const field& f : s.ull() ? ull_rx_counters : std_rx_counters) {
        s.rx_set(i, f, 0);
    }
    show_rx_state(i);
    if (kernel && owner == static_cast<int32_t>(current_process())) {
        keep_pumping(s.core());
    }
    if (kernel) {
        s.core().wake_at(s.core().now_us() + owner_check_us);
    }
    return true;
}

void udp_stack_engine::adopt_orphans() {
    const stack& s = self_;
    const auto me = static_cast<int32_t>(current_process());
    // While a card process serves, it is the one that adopts.
    const bool adopts = s.core().card_process() == 0;
    bool any = false;
    for (uint32_t i = 0; i < s.rx_sessions(); ++i) {
        const rx_record& r = s.rx(i);
        if (r.state == closed || !on_loopback(r.local_address)) {
            continue;
        }
        any = true;
        if (!adopts || alive(r.owner)) {
            continue;
        }
        const bool group = r.state == joined;
        if (const kernel_socket* k =
                open_socket(group ? r.group : r.local_address, r.port, group, r.local_address)) {
            rx_record adopted = r;
            adopted.owner = me;
            // What the dead socket held died with it.
            adopted.in_kernel = 0;
            adopted.kernel_room = k->room;
            s.set_rx(i, adopted);
            keep_pumping(s.core());
        }
    }
    if (any) {
        s.core().wake_at(s.core().now_us() + owner_check_us);
    }
}

void udp_stack_engine::close_rx(uint32_t i) {
    const stack& s = self_;
    bool mine = s.rx(i).owner == current_process();
    s.set_rx(i, rx_record{});
    show_rx_state(i);
    if (mine) {
        collect();
    }
}

void udp_stack_engine::show_rx_state(uint32_t i) {
    const stack& s = self_;
    uint32_t state = s.rx(i).state;
    if (s.ull()) {
        s.rx_set(i, ull::rx_is_open, state != closed ? 1 : 0);
        s.rx_set(i, ull::rx_joined, state == joined ? 1 : 0);
    } else {
        s.rx_set(i, std_map::rx_state, state);
    }
}

bool udp_stack_engine::open_tx(uint32_t i, uint32_t peer, uint16_t peer_port, uint16_t source_port,
                               uint16_t interface) {
    const stack& s = self_;
    const uint32_t state = s.tx(i).state;
    std::optional<uint32_t> local = s.interface_address(interface);
    if ((state != closed && state != tx_draining) || !local || source_port == 0 || peer == 0 ||
        peer_port == 0 || refuse_by_hook(s.area().open_refuse)) {
        return false;
    }
    s.set_tx(i, tx_record{1, *local, peer, peer_port, source_port, interface, 0, 0,
                          waiting_messages(i), 0});
    for (const field& f : s.ull() ? ull_tx_counters : std_tx_counters) {
        s.tx_set(i, f, 0);
    }
    show_tx_state(i);
    return true;
}

void udp_stack_engine::close_tx(uint32_t i) {
    const tx_record& t = self_.tx(i);
    const uint32_t waiting = t.state != closed ? waiting_messages(i) : 0;
    tx_record now{};
    if (waiting > 0) {
        now = t;
        now.state = tx_draining;
        now.before_close = waiting;
        now.stale = 0;
    }
    self_.set_tx(i, now);
    show_tx_state(i);
    collect();
}

uint32_t udp_stack_engine::waiting_messages(uint32_t i) {
    return static_cast<uint32_t>(self_.stream_core().c2a_waiting(
        [i](const stream_ref& stream, const uint8_t* bytes, size_t size) {
            return size >= tx_header_size && ends_with(stream.name, "_DATA") && bytes[2] == 1 &&
                   static_cast<size_t>(bytes[0] | bytes[1] << 8) == size && get32(bytes + 4) == i;
        }));
}

void udp_stack_engine::show_tx_state(uint32_t i) {
    const stack& s = self_;
    const uint32_t state = s.tx(i).state == tx_draining ? closed : s.tx(i).state;
    s.tx_set(i, s.ull() ? ull::tx_is_open : std_map::tx_state, state);
}

// The open receive sessions a datagram to (address, port) reaches;
// owner, when given, keeps only the sessions of that process. Looked up
// once while no session record changes: a datagram asks it, and so does
// every read of a socket.
target_list udp_stack_engine::targets(uint32_t address, uint16_t port, int32_t owner) {
    network_memo& m = memo();
    const uint64_t generation = m.records_generation();
    if (generation != m.generation) {
        m.lookups.clear();
        m.generation = generation;
    }
    for (const network_memo::lookup& l : m.lookups) {
        if (l.address == address && l.port == port && l.owner == owner) {
            return l.found;
        }
    }
    auto result = std::make_shared<std::vector<target>>();
    bool group = is_multicast(address);
    for (const stack& p : m.stacks) {
        for (uint32_t j = 0; j < p.rx_sessions(); ++j) {
            const rx_record& r = p.rx(j);
            bool match =
                r.port == port && (group ? r.state == joined && r.group == address
                                         : r.state == unicast && r.local_address == address);
            if (match && (owner == 0 || r.owner == owner)) {
                result->push_back({&p, j, p.stream_of(j)});
            }
        }
    }
    if (m.lookups.size() >= 64) {
        m.lookups.clear();  // destinations that come and go
    }
    m.lookups.push_back({address, port, owner, result});
    return result;
}

// Whether every target's stream has room for its copies.
bool udp_stack_engine::room_for(const std::vector<target>& targets, size_t size) {
    for (const target& t : targets) {
        if (!t.stream) {
            continue;
        }
        // Every copy bound for the same stream.
        size_t want = 0;
        for (const target& other : targets) {
            want += other.stream &&
                            &other.s->stream_core().config() == &t.s->stream_core().config() &&
                            other.stream->index == t.stream->index
                        ? copy_bytes(*other.stream, size)
                        : 0;
        }
        if (t.s->stream_core().a2c_room(*t.stream) + 4 < want) {
            return false;
        }
    }
    return true;
}

// Whether a kernel socket of a live process listens for one of the
// targets, so that a datagram sent to the kernel reaches them.
bool udp_stack_engine::heard_through_the_kernel(const std::vector<target>& targets) {
    for (const target& t : targets) {
        if (alive(t.s->rx(t.session).owner)) {
            return true;
        }
    }
    return false;
}

// A copy of a datagram with an armed fault applied: its middle byte
// inverted, its first byte lost or its first two swapped; false (and no
// copy) when the datagram is too short for it.
bool udp_stack_engine::damage(uint32_t kind, const uint8_t* message, size_t length,
                              std::vector<uint8_t>& damaged) {
    size_t size = length - rx_header_size;
    if (size < (kind == corrupt_byte ? 1u : 2u)) {
        return false;
    }
    damaged.assign(message, message + length);
    uint8_t* payload = damaged.data() + rx_header_size;
    if (kind == corrupt_byte) {
        payload[size / 2] ^= 0xff;
    } else if (kind == drop_byte) {
        damaged.erase(damaged.begin() + rx_header_size);
        put16(damaged.data(), static_cast<uint16_t>(damaged.size()));
    } else {
        std::swap(payload[0], payload[1]);
    }
    return true;
}

void udp_stack_engine::deliver(const std::vector<target>& targets, uint32_t source,
                               uint16_t source_port, const uint8_t* data, size_t size) {
    // One buffer for every datagram: no allocation a message.
    thread_local std::vector<uint8_t> message;
    message.resize(rx_header_size + size);
    if (size > 0) {
        std::memcpy(message.data() + rx_header_size, data, size);
    }
    deliver_framed(targets, source, source_port, message.data(), size);
}

void udp_stack_engine::deliver_framed(const std::vector<target>& targets, uint32_t source,
                                      uint16_t source_port, uint8_t* message, size_t size) {
    const size_t length = rx_header_size + size;
    put16(message, static_cast<uint16_t>(length));
    message[2] = 1;
    message[3] = 0;
    put32(message + 8, source);
    put16(message + 12, 0);
    put16(message + 14, source_port);
    for (const target& t : targets) {
        if (!t.stream || length > t.stream->mtu) {
            // The stack has no stream to hand it on, or the stream cannot
            // carry it: dropped, as a network drops it.
            t.s->count_rx_drop(t.session);
            continue;
        }
        put32(message + 4, t.session);
        const uint8_t* sent = message;
        size_t sent_size = length;
        uint32_t& fault = t.s->area().delivery_fault;
        thread_local std::vector<uint8_t> damaged;
        if (fault != 0 && (fault & 0xffff) == t.session &&
            damage(fault >> 16, message, length, damaged)) {
            fault = 0;
            sent = damaged.data();
            sent_size = damaged.size();
        }
        if (t.s->stream_core().push_a2c(*t.stream, sent, sent_size)) {
            t.s->count_rx(t.session, size);
        } else {
            t.s->count_rx_drop(t.session);
        }
    }
}

// A datagram of transmit session i: 0 or EAGAIN.
int udp_stack_engine::send(uint32_t i, const uint8_t* data, size_t size) {
    const stack& s = self_;
    const tx_record& record = s.tx(i);
    if (record.stale > 0 || record.state == closed) {
        s.stale(i) -= record.stale > 0 ? 1 : 0;
        s.count_tx_error(i);
        return 0;
    }
    int result = send_open(i, data, size);
    if (result != EAGAIN && record.state == tx_draining && --s.before_close(i) == 0) {
        // The last datagram sent before the close is out.
        s.set_tx(i, tx_record{});
        show_tx_state(i);
        collect();
    }
    return result;
}

bool udp_stack_engine::kernel_room_for(const tx_record& t, const std::vector<target>& to,
                                       size_t size) {
    const uint32_t cost = kernel_cost(size);
    auto fits = [&] {
        uint32_t queued = 0;
        uint32_t room = 0;
        for (const target& d : to) {
            const rx_record& r = d.s->rx(d.session);
            if (alive(r.owner)) {
                queued = std::max(queued, r.in_kernel);
                room = r.kernel_room == 0 ? room
                       : room == 0        ? r.kernel_room
                                          : std::min(room, r.kernel_room);
            }
        }
        // An empty socket takes a datagram of any size.
        return queued == 0 || uint64_t{queued} + cost <= (room == 0 ? default_kernel_room : room);
    };
    if (fits()) {
        return true;
    }
    const std::vector<kernel_socket> readers = receiving_sockets(
        kernel_source(t.local_address), t.source_port, t.peer_address, t.peer_port);
    if (readers.empty()) {
        return false;  // another process's to read: the datagram waits in its ring until then
    }
    bool emptied = true;
    for (const kernel_socket& k : readers) {
        emptied = pump(k, 256, &to) && emptied;
    }
    if (emptied) {
        // What the estimate kept beyond the buffer's content (a datagram the
        // kernel dropped for a stranger's) is gone too.
        for (const target& d : to) {
            d.s->in_kernel(d.session) = 0;
        }
    }
    return fits();
}

int udp_stack_engine::send_open(uint32_t i, const uint8_t* data, size_t size) {
    const stack& s = self_;
    // Counted where the network keeps this stack, its pages at hand.
    const stack& counted = kept_self();
    const tx_record t = s.tx(i);
    if (rx_header_size + size > largest_message) {
        // No receive header could describe it.
        counted.count_tx_error(i);
        return 0;
    }
    const target_list held = targets(t.peer_address, t.peer_port);
    const std::vector<target>& to = *held;
    bool group = is_multicast(t.peer_address);
    // From an interface on the loopback network to an address there, a
    // datagram crosses the kernel, and the receive sessions' sockets take
    // it back (unless nobody is left to read them). A group's copies are
    // handed over on the card and sent to the kernel for the others.
    // To its own source address and port, only the sending socket itself
    // would take it from the kernel: the card hands it over.
    const bool to_itself =
        t.peer_address == kernel_source(t.local_address) && t.peer_port == t.source_port;
    bool crosses = !group && !to_itself && on_loopback(t.local_address) &&
                   on_loopback(t.peer_address) && (to.empty() || heard_through_the_kernel(to));
    bool kernel = group ? on_loopback(t.local_address)
                        : crosses || (to.empty() && !to_itself && on_loopback(t.peer_address));
    if (!room_for(to, size) || (crosses && !kernel_room_for(t, to, size))) {
        return EAGAIN;
    }
    if (kernel) {
        int error = kernel_send(i, kernel_source(t.local_address), t.source_port, t.peer_address,
                                t.peer_port, data, size, to.empty());
        if (error == EAGAIN) {
            return EAGAIN;
        }
        if (error != 0) {
            counted.count_tx_error(i);
            if (to.empty()) {
                return 0;
            }
            crosses = false;  // handed over on the card instead
        } else {
            keep_pumping(s.core());
        }
    }
    if (crosses) {
        for (const target& d : to) {
            uint32_t& queued = d.s->in_kernel(d.session);
            queued += std::min(kernel_cost(size), UINT32_MAX - queued);
        }
        // When this process holds the receiving socket, the datagram
        // reaches the card now rather than at the next tick; the card
        // process reads a socket it watches in this round's pump, after the
        // drain, by its edge (read now, the edge would cost a read that
        // finds nothing).
        const kernel_socket* k = find_socket(t.peer_address, t.peer_port, false, 0);
        if (k != nullptr && !(s.core().in_card_process() && k->watched)) {
            pump(*k, 1, &to);
        }
    } else {
        deliver(to, t.local_address, t.source_port, data, size);
    }
    counted.count_tx(i, size);
    return 0;
}

}  // namespace qorl::sim::udp::detail
