// The UDP engine's kernel sockets of the loopback network: those of this
// process, their hand-over to the card process, and the datagrams they
// receive for the card's sessions.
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
#include "sim/udp_engine_internal.h"

namespace qorl::sim::udp::detail {

// ---- Kernel sockets of this process ----

struct queued_datagram {
    const core_config* stack;  // the sender's, to count a refusal
    uint32_t session;
    uint32_t size;
};

// The datagrams a connected socket has yet to hand to the kernel, in order.
struct send_queue {
    int fd = -1;
    bool addressed = false;  // a send-only socket's: each datagram names the peer
    sockaddr_in to{};
    std::vector<uint8_t> bytes;
    std::vector<queued_datagram> datagrams;
    bool stalled = false;  // the kernel had no room at the last flush
};

struct socket_table {
    pid_t pid = 0;
    std::vector<kernel_socket> sockets;
    // One epoll set for every socket: a round asks it once which have
    // datagrams, rather than a read a socket.
    int epoll = -1;
    // The card process asks the set at most every edges_interval_us
    // (udp_stack_engine::pump), every round while datagrams come from elsewhere.
    uint64_t edges_due_us = 0;
    uint64_t foreign_until_us = 0;
    uint64_t added = 0;  // sockets added (network_memo::collected)
    // The sockets a round reads (udp_stack_engine::pump), kept for the next.
    std::vector<kernel_socket> ready;
    // The datagrams each connected socket has yet to send.
    std::vector<send_queue> queues;
    // Emptied queues, their room kept: a socket that sends batch after
    // batch allocates (and the allocator trims, page by page) only once.
    std::vector<send_queue> spare;
};

// A datagram this process sends to its own socket is queued there once the
// send returns: the socket is read without asking the set. Others' come by
// the set, asked every edges_interval_us while none came lately, and at
// every round for this long after one did.
namespace {
constexpr uint64_t foreign_us = 10000;
}  // namespace

socket_table& the_table() {
    static socket_table table;
    if (table.pid != current_process()) {
        table.queues.clear();  // the parent's to send
        // Inherited from the parent: its sockets are not ours to drive, and
        // its epoll set is its own (a copy shares it).
        for (auto& s : table.sockets) {
            ::close(s.fd);
        }
        if (table.epoll >= 0) {
            ::close(table.epoll);
        }
        table.epoll = -1;
        table.sockets.clear();
        table.pid = current_process();
    }
    return table;
}

namespace {

int epoll_set() {
    socket_table& table = the_table();
    if (table.epoll < 0) {
        table.epoll = epoll_create1(EPOLL_CLOEXEC);
    }
    return table.epoll;
}

// A socket joins the set when the table first meets it (whoever made the
// entry); one that cannot stays readable, read at every round as before.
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

void watch_all() {
    for (auto& s : the_table().sockets) {
        watch(s);
    }
}

// Out of the set before its descriptor goes: a copy elsewhere (a child's, or
// one in flight to the card process) would keep it there.
void forget(const kernel_socket& s) {
    if (s.watched && the_table().epoll >= 0) {
        epoll_ctl(the_table().epoll, EPOLL_CTL_DEL, s.fd, nullptr);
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

// Whether socket s receives a datagram sent to (peer, peer_port) from
// (source, port).
bool receives(const kernel_socket& s, uint32_t source, uint16_t port, uint32_t peer,
              uint16_t peer_port) {
    return !s.send_only && s.port == peer_port &&
           (s.group || s.peer == 0 ? s.address == peer || (!s.group && s.address == 0)
                                   : s.address == peer && s.peer == source && s.peer_port == port);
}

// A datagram sent to (peer, peer_port) from (source, port): the socket of
// this process that receives it is read in this round, edge or not.
void expect(socket_table& table, uint32_t source, uint16_t port, uint32_t peer,
            uint16_t peer_port) {
    for (auto& s : table.sockets) {
        if (receives(s, source, port, peer, peer_port)) {
            s.readable = true;
        }
    }
}

}  // namespace

int32_t udp_stack_engine::table_pid() {
    return static_cast<int32_t>(table().pid);
}

// Only ever used with the board locked.
std::vector<kernel_socket>& sockets() {
    return the_table().sockets;
}

kernel_socket& add_socket(const kernel_socket& made) {
    socket_table& table = the_table();
    ++table.added;
    table.sockets.push_back(made);
    return table.sockets.back();
}

std::vector<kernel_socket> receiving_sockets(uint32_t source, uint16_t port, uint32_t peer,
                                             uint16_t peer_port) {
    std::vector<kernel_socket> found;
    for (const auto& s : the_table().sockets) {
        if (!s.group && receives(s, source, port, peer, peer_port)) {
            found.push_back(s);
        }
    }
    return found;
}

namespace {

// The receive buffer the kernel keeps for a socket, 0 when unknown.
int receive_buffer_of(int fd) {
    int size = 0;
    socklen_t length = sizeof size;
    return getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0 && size > 0 ? size : 0;
}

}  // namespace

uint32_t room_of(int fd) {
    // A quarter left for datagrams from elsewhere.
    return static_cast<uint32_t>(receive_buffer_of(fd)) / 4 * 3;
}

namespace {

// A socket this process made, in the table and watched from now on.
kernel_socket* keep(const kernel_socket& made) {
    kernel_socket& kept = add_socket(made);
    kept.room = room_of(made.fd);
    watch(kept);
    return &kept;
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

kernel_socket* find_socket(uint32_t address, uint16_t port, bool group,
                           uint32_t interface_address) {
    for (auto& s : sockets()) {
        if (s.address == address && s.port == port && s.group == group && s.peer == 0 &&
            (!group || s.interface_address == interface_address)) {
            return &s;
        }
    }
    return nullptr;
}

namespace {

// What the card's sockets ask the kernel to buffer: a round's datagrams of
// the tester's size to one of them. The kernel grants up to its rmem_max,
// doubled; a sender keeps within what it granted (room_of).
constexpr int receive_buffer = 2 << 20;

// A non-blocking datagram socket bound to (address, port), or -1 with errno.
int bound_socket(uint32_t address, uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int wanted = receive_buffer;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Other processes of this card may send from or listen on it too.
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in where = socket_address(address, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace

// The socket of this process bound there, made when missing: nullptr with
// errno when the kernel refuses (another program holds the port).
kernel_socket* open_socket(uint32_t address, uint16_t port, bool group,
                           uint32_t interface_address) {
    if (kernel_socket* found = find_socket(address, port, group, interface_address)) {
        return found;
    }
    int fd = bound_socket(address, port);
    if (fd < 0) {
        return nullptr;
    }
    bool ok = true;
    if (group) {
        ip_mreq membership{};
        membership.imr_multiaddr.s_addr = htonl(address);
        membership.imr_interface.s_addr = htonl(interface_address);
        ok = setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
    }
    if (!ok) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    kernel_socket made;
    made.address = address;
    made.port = port;
    made.group = group;
    made.interface_address = interface_address;
    made.fd = fd;
    return keep(made);
}

namespace {

// The socket of this process bound to (source, port) that sends to a peer,
// or nullptr.
kernel_socket* sending_socket(uint32_t source, uint16_t port, uint32_t peer, uint16_t peer_port) {
    for (auto& s : sockets()) {
        if (s.peer == peer && s.peer_port == peer_port && s.address == source && s.port == port) {
            return &s;
        }
    }
    return nullptr;
}

// A socket bound to (source, port) that sends to a peer (connected to it,
// or send only): nullptr with errno when the kernel refuses.
kernel_socket* connected_socket(uint32_t source, uint16_t port, uint32_t peer, uint16_t peer_port,
                                bool send_only) {
    int fd = bound_socket(source, port);
    if (fd < 0) {
        return nullptr;
    }
    sockaddr_in to = send_only ? socket_address(source, port) : socket_address(peer, peer_port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    kernel_socket made;
    made.address = source;
    made.port = port;
    made.fd = fd;
    made.peer = peer;
    made.peer_port = peer_port;
    made.send_only = send_only;
    return keep(made);
}

}  // namespace

// ---- Datagrams to the kernel, in batches ----

namespace {

constexpr size_t send_batch = 64;  // datagrams a sendmmsg

send_queue& new_queue(socket_table& table, int fd) {
    table.queues.emplace_back();
    send_queue& q = table.queues.back();
    if (!table.spare.empty()) {
        q = std::move(table.spare.back());
        table.spare.pop_back();
    }
    q.fd = fd;
    q.stalled = false;
    return q;
}

void keep_room(socket_table& table, send_queue&& emptied) {
    if (table.spare.size() < 4) {
        emptied.bytes.clear();
        emptied.datagrams.clear();
        table.spare.push_back(std::move(emptied));
    }
}

send_queue* queue_of(socket_table& table, int fd) {
    for (auto& q : table.queues) {
        if (q.fd == fd) {
            return &q;
        }
    }
    return nullptr;
}

int kernel_error(int error) {
    return error == EWOULDBLOCK ? EAGAIN : error;
}

// A datagram counted as sent when it was taken that the kernel then refused
// counts as an error instead.
void uncount(std::vector<stack>& all, const queued_datagram& d) {
    for (const stack& s : all) {
        if (&s.core().config() != d.stack || d.session >= s.tx_sessions()) {
            continue;
        }
        const field& packets = s.ull() ? ull::tx_packets : std_map::tx_packets;
        const field& bytes = s.ull() ? ull::tx_bytes : std_map::tx_bytes;
        s.tx_set(d.session, packets, (s.tx_get(d.session, packets) - 1) & 0xffffffffu);
        s.tx_set(d.session, bytes, (s.tx_get(d.session, bytes) - d.size) & 0xffffffffu);
        s.count_tx_error(d.session);
        return;
    }
}

// Hands a queue to the kernel: as many datagrams as it takes, a refused one
// counted as an error (after a second try for a refusal an earlier
// datagram's port-unreachable left on the socket, which an unconnected
// socket would not have heard).
void flush(send_queue& q, std::vector<stack>& all) {
    const size_t count = q.datagrams.size();
    if (count == 0) {
        q.stalled = false;
        return;
    }
    thread_local std::vector<iovec> parts;
    thread_local std::vector<mmsghdr> messages;
    parts.resize(count);
    messages.resize(count);
    size_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        parts[i] = {q.bytes.data() + offset, q.datagrams[i].size};
        offset += q.datagrams[i].size;
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        if (q.addressed) {
            messages[i].msg_hdr.msg_name = &q.to;
            messages[i].msg_hdr.msg_namelen = sizeof q.to;
        }
    }
    size_t next = 0;
    bool retried = false;
    q.stalled = false;
    while (next < count) {
        int n = sendmmsg(q.fd, messages.data() + next, static_cast<unsigned>(count - next),
                         MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            next += static_cast<size_t>(n);
            retried = false;
            continue;
        }
        int error = n == 0 ? EAGAIN : kernel_error(errno);
        if (error == EINTR) {
            continue;
        }
        if (error == ECONNREFUSED && !retried) {
            retried = true;
            continue;
        }
        if (error == EAGAIN) {
            q.stalled = true;
            break;
        }
        uncount(all, q.datagrams[next]);
        ++next;
        retried = false;
    }
    size_t sent_bytes = 0;
    for (size_t i = 0; i < next; ++i) {
        sent_bytes += q.datagrams[i].size;
    }
    q.bytes.erase(q.bytes.begin(), q.bytes.begin() + static_cast<ptrdiff_t>(sent_bytes));
    q.datagrams.erase(q.datagrams.begin(), q.datagrams.begin() + static_cast<ptrdiff_t>(next));
}

}  // namespace

void udp_stack_engine::flush_sends(int fd) {
    auto& queues = table().queues;
    bool stalled = false;
    for (auto it = queues.begin(); it != queues.end();) {
        if (fd < 0 || it->fd == fd) {
            flush(*it, all());
        }
        if (it->datagrams.empty()) {
            keep_room(table(), std::move(*it));
            it = queues.erase(it);
        } else {
            stalled = stalled || it->stalled;
            ++it;
        }
    }
    if (stalled) {
        // Tried again soon: the kernel's room frees no edge that is watched.
        self_.core().wake_at(self_.core().now_us() + 1000);
    }
}

int udp_stack_engine::kernel_send(uint32_t i, uint32_t source, uint16_t port, uint32_t peer,
                                  uint16_t peer_port, const uint8_t* data, size_t size,
                                  bool may_wait) {
    const sockaddr_in to = socket_address(peer, peer_port);
    kernel_socket* s = sending_socket(source, port, peer, peer_port);
    if (s == nullptr) {
        // What the peer sends to (source, port) is for the card's receive
        // sessions there, through their own socket, which its holder reads,
        // all of it in order. A connected socket, which the kernel prefers,
        // is made only by the card process (which reads its sockets at
        // every round) and only when no receive session listens there.
        const bool send_only = !self_.core().in_card_process() ||
                               (!is_multicast(peer) && !targets(source, port)->empty());
        if (is_multicast(peer) && !send_only) {
            s = open_socket(source, port, false, 0);
        } else {
            s = connected_socket(source, port, peer, peer_port, send_only);
        }
        if (s == nullptr) {
            return errno;
        }
    }
    const bool send_only = s->send_only;
    if (!is_multicast(peer)) {
        const int fd = s->fd;
        expect(table(), source, port, peer, peer_port);
        send_queue* q = queue_of(table(), fd);
        // What waits goes first; a datagram that cannot wait needs the
        // queue empty, and a full or stalled queue pushes back.
        if (q != nullptr && (!may_wait || q->stalled || q->datagrams.size() >= send_batch)) {
            flush_sends(fd);
            q = queue_of(table(), fd);
            if (q != nullptr) {
                return EAGAIN;
            }
        }
        if (may_wait) {
            if (q == nullptr) {
                q = &new_queue(table(), fd);
                q->addressed = send_only;
                q->to = to;
            }
            q->bytes.insert(q->bytes.end(), data, data + size);
            q->datagrams.push_back({&self_.core().config(), i, static_cast<uint32_t>(size)});
            return 0;
        }
        auto send_one = [&] {
            return ::sendto(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL,
                            send_only ? reinterpret_cast<const sockaddr*>(&to) : nullptr,
                            send_only ? sizeof to : 0);
        };
        ssize_t sent = send_one();
        if (sent < 0 && errno == ECONNREFUSED) {
            // The peer's port was closed for an earlier datagram, as an
            // unconnected socket never hears: this one goes all the same.
            sent = send_one();
        }
        return sent < 0 ? kernel_error(errno) : 0;
    }
    expect(table(), source, port, peer, peer_port);
    in_addr out{};
    out.s_addr = htonl(source);
    setsockopt(s->fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
    if (sendto(s->fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
        return kernel_error(errno);
    }
    return 0;
}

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

// The card process's socket that receives there for a session already,
// which this one shares.
int32_t udp_stack_engine::socket_holder(uint32_t address, uint16_t port, bool group, uint32_t local,
                                        uint32_t& room) {
    const auto card = static_cast<int32_t>(self_.core().card_process());
    if (card == 0) {
        return 0;
    }
    for (const stack& p : all()) {
        for (uint32_t j = 0; j < p.rx_sessions(); ++j) {
            const rx_record& r = p.rx(j);
            if (r.owner == card && r.port == port && r.local_address == local &&
                (group ? r.state == joined && r.group == address
                       : r.state == unicast && local == address) &&
                process_running(card)) {
                room = r.kernel_room;
                return card;
            }
        }
    }
    return 0;
}

// The socket goes to the card process, which receives for the session
// from then on (also once this program is gone); it stays here when
// none serves. The owner of the session's socket.
int32_t udp_stack_engine::hand_socket(uint32_t address, uint16_t port, bool group, uint32_t local) {
    const auto me = static_cast<int32_t>(current_process());
    auto& list = sockets();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->address == address && it->port == port && it->group == group && it->peer == 0 &&
            (!group || it->interface_address == local)) {
            socket_note note{address, local, port, static_cast<uint16_t>(group ? 1 : 0)};
            if (!self_.core().hand_to_card(it->fd, &note, sizeof note)) {
                return me;
            }
            forget(*it);
            ::close(it->fd);
            list.erase(it);
            return static_cast<int32_t>(self_.core().card_process());
        }
    }
    return me;
}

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
            uint32_t& queued = t.s->rx(t.session).in_kernel;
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
