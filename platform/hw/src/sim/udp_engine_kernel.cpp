// The UDP engine's kernel sockets of the loopback network at work: the
// epoll set that tells which have datagrams, the reads that take those to
// the card's sessions, and the pump of each process's sockets on its ticks
// (the table, the opens and the hand-over in udp_engine_sockets.cpp, the
// sends in udp_engine_sends.cpp).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>

#include "sim/due_work.h"
#include "sim/udp_engine_sockets.h"

namespace qorl::sim::udp::detail {

// ---- The epoll set ----

namespace {

// A datagram this process sends to its own socket is queued there once the
// send returns: the socket is read without asking the set. Others' come by
// the set, asked every edges_interval_us while none came lately, and at
// every round for this long after one did.
constexpr uint64_t foreign_us = 10000;

int epoll_set() {
    socket_table& table = the_table();
    if (table.epoll < 0) {
        table.epoll = epoll_create1(EPOLL_CLOEXEC);
    }
    return table.epoll;
}

}  // namespace

void watch(kernel_socket& s) {
    if (s.watched) {
        return;
    }
    int set = epoll_set();
    epoll_event event{};
    event.events = EPOLLIN | EPOLLET;
    event.data.u64 = static_cast<uint64_t>(s.fd);
    s.watched = set >= 0 && epoll_ctl(set, EPOLL_CTL_ADD, s.fd, &event) == 0;
    s.readable = true;  // what came before it joined
}

// Out of the set before its descriptor goes: a copy elsewhere (a child's, or
// one in flight to the card process) would keep it there.
void forget(const kernel_socket& s) {
    if (s.watched && the_table().epoll >= 0) {
        epoll_ctl(the_table().epoll, EPOLL_CTL_DEL, s.fd, nullptr);
    }
}

namespace {

void watch_all() {
    for (auto& s : the_table().sockets) {
        watch(s);
    }
}

kernel_socket* socket_of(socket_table& table, int fd) {
    for (auto& s : table.sockets) {
        if (s.fd == fd) {
            return &s;
        }
    }
    return nullptr;
}

// The edges since the last look, onto the sockets' readiness.
void take_edges(socket_table& table) {
    if (table.epoll < 0) {
        return;
    }
    epoll_event events[64];
    for (;;) {
        int n = epoll_wait(table.epoll, events, 64, 0);
        for (int i = 0; i < n; ++i) {
            if (kernel_socket* s = socket_of(table, static_cast<int>(events[i].data.u64))) {
                s->readable = true;
            }
        }
        if (n < 64) {
            return;
        }
    }
}

// Whether the set is to be asked in this round of the card process.
bool edges_due(socket_table& table, uint64_t now) {
    if (now < table.edges_due_us && now >= table.foreign_until_us) {
        return false;
    }
    table.edges_due_us = now + edges_interval_us;
    return true;
}

// A datagram from (source, port): one of another process's sockets has the
// set asked at every round for a while.
void heard_from(socket_table& table, uint32_t source, uint16_t port, uint64_t now) {
    for (const auto& s : table.sockets) {
        if (s.address == source && s.port == port) {
            return;
        }
    }
    table.foreign_until_us = now + foreign_us;
}

// What the card process sleeps on: the epoll set of every socket.
void gather(std::vector<pollfd>& descriptors) {
    watch_all();
    for (const auto& s : sockets()) {
        if (!s.watched) {
            descriptors.push_back({s.fd, POLLIN, 0});
        }
    }
    if (!sockets().empty() && the_table().epoll >= 0) {
        descriptors.push_back({the_table().epoll, POLLIN, 0});
    }
}
bool udp_core(uint16_t hardware_id) {
    return hardware_id == hardware_id::udp_std || hardware_id == hardware_id::udp_ull ||
           hardware_id == hardware_id::udp_session_ull;
}
const bool gathered = add_descriptor_source(gather, udp_core);

}  // namespace

// ---- Datagrams from the kernel ----

namespace {

constexpr int receive_batch = 64;  // datagrams a recvmmsg

// Room for a batch of the largest datagrams, made once a thread and left
// untouched until the kernel fills it. Each datagram lands behind room for
// its receive header, and goes to the a2c ring from there.
constexpr size_t receive_slot = rx_header_size + largest_message;

uint8_t* receive_buffers() {
    thread_local std::unique_ptr<uint8_t[]> buffers(new uint8_t[receive_slot * receive_batch]);
    return buffers.get();
}

// A batch's headers, each on its buffer, laid out once a thread: a read
// sets again only what the kernel wrote into the headers it filled.
struct receive_headers {
    mmsghdr messages[receive_batch];
    iovec parts[receive_batch];
    sockaddr_in sources[receive_batch];
    int filled = 0;

    receive_headers() {
        uint8_t* buffers = receive_buffers();
        for (int i = 0; i < receive_batch; ++i) {
            parts[i] = {buffers + receive_slot * static_cast<size_t>(i) + rx_header_size,
                        largest_message};
            sources[i] = {};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &sources[i];
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        filled = receive_batch;
    }
    mmsghdr* ready() {
        for (int i = 0; i < filled; ++i) {
            messages[i].msg_hdr.msg_namelen = sizeof sources[i];
            messages[i].msg_hdr.msg_flags = 0;
        }
        filled = 0;
        return messages;
    }
};

receive_headers& headers() {
    thread_local receive_headers kept;
    return kept;
}

}  // namespace

// Whether a datagram from (source, port) to (address, to_port) came from
// a simulated transmit session, which delivered it on the card already.
bool udp_stack_engine::from_the_card(uint32_t source, uint16_t port, uint32_t address,
                                     uint16_t to_port) {
    for (const stack& p : all()) {
        for (uint32_t j = 0; j < p.tx_sessions(); ++j) {
            const tx_record& t = p.tx(j);
            if (t.state != closed && kernel_source(t.local_address) == source &&
                t.source_port == port && t.peer_address == address && t.peer_port == to_port) {
                return true;
            }
        }
    }
    return false;
}

namespace {

// How many datagrams of any size the targets' streams take, every copy of
// each (a count that keeps the streams from filling mid-batch).
size_t datagrams_fitting(const std::vector<target>& to) {
    size_t fitting = SIZE_MAX;
    for (const target& t : to) {
        if (!t.stream) {
            continue;
        }
        size_t per_datagram = 0;
        for (const target& other : to) {
            if (other.stream && &other.s->stream_core().config() == &t.s->stream_core().config() &&
                other.stream->index == t.stream->index) {
                per_datagram +=
                    udp_stack_engine::copy_bytes(*other.stream, udp_stack_engine::any_datagram);
            }
        }
        fitting = std::min(fitting, t.s->stream_core().a2c_room(*t.stream) / per_datagram);
    }
    return fitting;
}

}  // namespace

// Up to budget datagrams that socket k received, to the sessions it
// serves (known: those sessions, when the caller has them at hand, which
// reads the socket whatever its readiness). The socket is read only when
// its sessions can take what it has. Whether a read found it empty.
bool udp_stack_engine::pump(kernel_socket k, int budget, const std::vector<target>* known) {
    socket_table& table = this->table();
    kernel_socket* live = socket_of(table, k.fd);
    if (k.send_only || (known == nullptr && live != nullptr && !live->readable)) {
        return false;
    }
    // A group's copy goes to the sessions of this process only: every
    // process's socket gets one.
    target_list held;
    if (known == nullptr) {
        held = targets(k.address, k.port, k.group ? table_pid() : 0);
        known = held.get();
    }
    const std::vector<target>& to = *known;
    if (to.empty() && k.peer != 0) {
        // A transmit session's socket that no receive session listens
        // through: not read (what its peer sends waits in the kernel).
        if (live != nullptr) {
            network_memo& m = memo();
            live->unheard_mapping = m.mapping;
            live->unheard_generation = m.records_generation();
        }
        return false;
    }
    const std::vector<target> nobody;
    // data: behind rx_header_size bytes of room (receive_slot).
    // The clock read once for the socket's datagrams.
    const bool card_process = self_.core().in_card_process();
    uint64_t now = 0;
    auto deliver_one = [&](const sockaddr_in& from, uint8_t* data, size_t size) {
        uint32_t source = ntohl(from.sin_addr.s_addr);
        uint16_t source_port = ntohs(from.sin_port);
        if (card_process) {
            now = now != 0 ? now : self_.core().now_us();
            heard_from(table, source, source_port, now);
        }
        // A group's copies from the card were handed over there already.
        const bool skip = (k.group && from_the_card(source, source_port, k.address, k.port)) ||
                          size + rx_header_size > largest_message;
        deliver_framed(skip ? nobody : to, source, source_port, data - rx_header_size, size);
        // Out of the kernel's buffer (whoever sent it).
        for (const target& t : to) {
            uint32_t& queued = t.s->in_kernel(t.session);
            queued -= std::min(queued, kernel_cost(size));
        }
    };
    bool empty = false;
    auto drained = [&] {
        empty = true;
        if (kernel_socket* now = socket_of(table, k.fd); now != nullptr && now->watched) {
            now->readable = false;
        }
    };
    uint8_t* buffers = receive_buffers() + rx_header_size;
    while (budget > 0) {
        size_t fitting = datagrams_fitting(to);
        int want = static_cast<int>(std::min<size_t>(
            {fitting, static_cast<size_t>(budget), static_cast<size_t>(receive_batch)}));
        if (want == 0 && room_for(to, any_datagram)) {
            want = 1;
        }
        if (want == 0) {
            // Looked at first, and left queued in the kernel until there is
            // room for it.
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n = recvfrom(k.fd, buffers, largest_message, MSG_PEEK | MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    drained();
                }
                break;
            }
            const bool skip = (k.group && from_the_card(ntohl(from.sin_addr.s_addr),
                                                        ntohs(from.sin_port), k.address, k.port)) ||
                              static_cast<size_t>(n) + rx_header_size > largest_message;
            if (!skip && !room_for(to, static_cast<size_t>(n))) {
                // Read again once the sessions have room: ask for a look.
                self_.core().wake_at(self_.core().now_us() + 1000);
                break;
            }
            n = recv(k.fd, buffers, largest_message, MSG_DONTWAIT);
            if (n >= 0) {
                deliver_one(from, buffers, static_cast<size_t>(n));
            }
            --budget;
            continue;
        }
        receive_headers& batch = headers();
        mmsghdr* messages = batch.ready();
        int got = recvmmsg(k.fd, messages, static_cast<unsigned>(want), MSG_DONTWAIT, nullptr);
        batch.filled = got >= 0 ? got : want;  // a failed read: any it may have touched
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                drained();
            }
            // Another error (a port unreachable on a connected socket) is
            // taken by this read: the datagrams behind it at the next round.
            break;
        }
        for (int i = 0; i < got; ++i) {
            deliver_one(batch.sources[i], static_cast<uint8_t*>(batch.parts[i].iov_base),
                        messages[i].msg_len);
        }
        budget -= got;
        if (got < want) {
            drained();  // the next datagram brings an edge
            break;
        }
    }
    return empty;
}

namespace {

// The sockets this process added, told apart from its parent's.
uint64_t sockets_added(const socket_table& table) {
    return table.added + (uint64_t{static_cast<uint32_t>(table.pid)} << 40);
}

// Whether the last collect saw what is so now: no socket added, no record
// changed since.
bool collected_already(const network_memo& m, uint64_t generation, const socket_table& table) {
    return m.collected && m.collected_generation == generation &&
           m.collected_added == sockets_added(table);
}

}  // namespace

// What this process's sockets received, to the sessions they serve, and
// the batches still to send.
uint64_t udp_stack_engine::pump() {
    socket_table& table = this->table();
    // The card process's rounds have read the clock for their ticks.
    if (!self_.core().in_card_process() || edges_due(table, due_work::tick_now())) {
        take_edges(table);
    }
    if (!table.queues.empty()) {
        flush_sends();
    }
    // A close changes the table. Kept from round to round: no allocation.
    std::vector<kernel_socket>& ready = table.ready;
    ready.clear();
    network_memo& m = memo();
    const uint64_t generation = m.records_generation();
    for (kernel_socket& k : table.sockets) {
        watch(k);
        if (k.readable && !k.send_only &&
            (k.unheard_mapping != m.mapping || k.unheard_generation != generation)) {
            ready.push_back(k);
        }
    }
    for (const kernel_socket& k : ready) {
        pump(k, 256);
    }
    // A read changes no record: nothing to collect while no socket is added
    // and no record changes.
    if (!collected_already(m, generation, table)) {
        collect(generation);
    }
    // Nothing read or left to send in the card process, while only its own
    // sockets send to it: nothing until the set is asked again, but for what
    // a hook brings.
    if (ready.empty() && table.queues.empty() && self_.core().in_card_process() &&
        collected_already(m, generation, table) && due_work::tick_now() >= table.foreign_until_us) {
        return table.edges_due_us;
    }
    return 0;
}

// Closes the sockets no session of this process needs any more: a
// receive session listening there, or a transmit session sending from it.
void udp_stack_engine::collect() {
    collect(memo().records_generation());
}

void udp_stack_engine::collect(uint64_t generation) {
    socket_table& table = this->table();
    network_memo& m = memo();
    if (collected_already(m, generation, table)) {
        return;  // nothing changed since
    }
    const uint64_t added = sockets_added(table);
    auto& list = table.sockets;
    int32_t me = static_cast<int32_t>(current_process());
    bool all_needed = true;
    for (auto it = list.begin(); it != list.end();) {
        bool needed = false;
        for (const stack& p : all()) {
            for (uint32_t j = 0; j < p.rx_sessions() && !needed && it->peer == 0; ++j) {
                const rx_record& r = p.rx(j);
                needed = r.state != closed && r.owner == me && r.port == it->port &&
                         (it->group ? r.state == joined && r.group == it->address &&
                                          r.local_address == it->interface_address
                                    : r.state == unicast && r.local_address == it->address);
            }
            for (uint32_t j = 0; j < p.tx_sessions() && !needed && !it->group; ++j) {
                const tx_record& t = p.tx(j);
                needed =
                    t.state != closed && kernel_source(t.local_address) == it->address &&
                    t.source_port == it->port &&
                    (it->peer == 0 || (t.peer_address == it->peer && t.peer_port == it->peer_port));
            }
        }
        if (!needed && queue_of(table, it->fd) != nullptr) {
            // Datagrams sent before the close still go; the socket stays
            // while the kernel has no room for them.
            flush_sends(it->fd);
            needed = queue_of(table, it->fd) != nullptr;
            all_needed = all_needed && !needed;
        }
        if (needed) {
            ++it;
        } else {
            forget(*it);
            ::close(it->fd);
            it = list.erase(it);
        }
    }
    m.collected = all_needed;
    m.collected_generation = generation;
    m.collected_added = added;
}

// Ticks come with every access of the card: the sockets are read at most this
// often, so that a busy process does not pay a system call a socket for each
// access (or every few). A datagram sent by this process to its own socket
// is taken at once.
constexpr uint64_t pump_interval_us = 1000;

// This process's sockets move on the ticks of the process, whichever core is
// due, while it has sockets. One work per stack and card (the token dies with
// the card's list of works).
void keep_pumping(core_context& core) {
    static std::map<const core_config*, std::weak_ptr<int>> registered;
    // Asked on every datagram a socket sends, mostly for one stack.
    static const core_config* last = nullptr;
    static std::weak_ptr<int>* last_slot = nullptr;
    const core_config* config = &core.config();
    if (config == last && !last_slot->expired()) {
        return;
    }
    auto& slot = registered[config];
    last = config;
    last_slot = &slot;
    if (!slot.expired()) {
        return;
    }
    auto token = std::make_shared<int>(0);
    core_context* target = &core;
    // The area as ready_area last found it: what the area's size allows its
    // sessions is judged again only when the mapping or the counts of
    // sessions change; the magic, which a reset writes anew, at every pass.
    struct ready_seen {
        const uint8_t* mapping = nullptr;
        uint32_t rx_sessions = 0;
        uint32_t tx_sessions = 0;
    };
    core.every_tick([target, token, where = layout_of(core), last = uint64_t{0},
                     seen = ready_seen{}]() mutable {
        auto* mapping = static_cast<uint8_t*>(target->area());
        const stack_area* area =
            mapping != nullptr && mapping == seen.mapping
                ? reinterpret_cast<const stack_area*>(mapping + where.area_offset)
                : nullptr;
        if (area == nullptr || area->magic != area_magic || area->rx_sessions != seen.rx_sessions ||
            area->tx_sessions != seen.tx_sessions) {
            mapping = ready_area(*target, where);
            if (mapping == nullptr) {
                return work_result::done();
            }
            area = reinterpret_cast<const stack_area*>(mapping + where.area_offset);
            seen = {mapping, area->rx_sessions, area->tx_sessions};
        }
        // The card process reads its sockets at each of its rounds.
        if (!target->in_card_process()) {
            const uint64_t now = target->now_us();
            if (now - last < pump_interval_us) {
                return work_result::again();
            }
            last = now;
        }
        udp_stack_engine e(*target, where, mapping);
        const uint64_t quiet_until_us = e.pump();
        if (e.table().sockets.empty() && e.table().queues.empty()) {
            return work_result::done();
        }
        return work_result::quiet_until(quiet_until_us);
    });
    slot = token;
}

}  // namespace qorl::sim::udp::detail

namespace qorl::sim::udp {

void after_c2a(core_context& core, const layout& where) {
    if (uint8_t* mapping = detail::ready_area(core, where)) {
        detail::udp_stack_engine(core, where, mapping).flush_sends();
    }
}

}  // namespace qorl::sim::udp
