#include "sim/tcp_bridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sim/card_process.h"
#include "sim/hardware_ids.h"
#include "sim/process_ids.h"
#include "sim/wire_bytes.h"

namespace qorl::sim::tcp::bridge {

struct table {
    pid_t pid = 0;
    std::vector<connection> connections;
    std::vector<listener> listeners;
    std::vector<handed_copy> handed;
    // One epoll set for every socket: a round asks it once which moved.
    int epoll = -1;
    // Connections added or removed, and that count when every connection's
    // other end was found one of this process's (edges_due): while none is
    // added or removed, each still is (none of them connects).
    uint64_t changes = 0;
    uint64_t paired_at = UINT64_MAX;
};

namespace {

// Only ever used with the board locked.
table& the_table() {
    static table instance;
    if (instance.pid != current_process()) {
        // Inherited from the parent: its sockets are not ours to drive.
        for (auto& c : instance.connections) {
            ::close(c.fd);
        }
        for (auto& l : instance.listeners) {
            ::close(l.fd);
        }
        for (auto& h : instance.handed) {
            ::close(h.c.fd);
        }
        if (instance.epoll >= 0) {
            ::close(instance.epoll);  // a copy shares the parent's set
        }
        instance.epoll = -1;
        instance.connections.clear();
        ++instance.changes;
        instance.listeners.clear();
        instance.handed.clear();
        instance.pid = current_process();
    }
    return instance;
}

// Each message of a session goes out at once, as the card's segments do:
// no waiting for an acknowledgement to gather small ones.
void no_delay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// With reset, a close sends an RST and drops what is unsent; else a FIN
// after the last byte.
void set_reset_on_close(int fd, bool reset) {
    linger option{reset ? 1 : 0, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

// A connection socket as the sessions use it. The kernel closes it when its
// process dies, which resets the session: the peer gets an RST, so that a
// cut transfer never looks complete. A close by the engine says which.
void take_connection(int fd) {
    no_delay(fd);
    set_reset_on_close(fd, true);
}

int epoll_set() {
    table& t = the_table();
    if (t.epoll < 0) {
        t.epoll = epoll_create1(EPOLL_CLOEXEC);
    }
    return t.epoll;
}

// A socket joins the set when the table first meets it; one that cannot
// stays ready, tried at every round as before.
bool watch(int fd, uint32_t events) {
    int set = epoll_set();
    epoll_event event{};
    event.events = events | EPOLLET;
    event.data.u64 = static_cast<uint64_t>(fd);
    return set >= 0 && epoll_ctl(set, EPOLL_CTL_ADD, fd, &event) == 0;
}

void watch(connection& c) {
    if (!c.watched) {
        c.watched = watch(c.fd, EPOLLIN | EPOLLOUT | EPOLLRDHUP);
        c.readable = c.writable = true;  // what came before it joined
    }
}

void watch(listener& l) {
    if (!l.watched) {
        l.watched = watch(l.fd, EPOLLIN);
        l.readable = true;
    }
}

void watch_all(table& t) {
    for (auto& c : t.connections) {
        watch(c);
    }
    for (auto& l : t.listeners) {
        watch(l);
    }
}

void watch_all() {
    watch_all(the_table());
}

// Out of the set before its descriptor goes: a copy elsewhere (a child's,
// or one in flight to the card process) would keep it there.
void forget(int fd, bool watched) {
    if (watched && the_table().epoll >= 0) {
        epoll_ctl(the_table().epoll, EPOLL_CTL_DEL, fd, nullptr);
    }
}

}  // namespace

namespace {

uint64_t edges_due_us = 0;

void know_local(connection& c) {
    if (c.local_known) {
        return;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(c.fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        local.sin_family == AF_INET) {
        c.local_address = ntohl(local.sin_addr.s_addr);
        c.local_port = ntohs(local.sin_port);
        c.local_known = c.local_port != 0;
    }
}

}  // namespace

connection* other_end(connection& c) {
    know_local(c);
    if (!c.local_known || c.connecting) {
        return nullptr;
    }
    for (auto& other : the_table().connections) {
        if (&other == &c || other.connecting || other.peer_address != c.local_address ||
            other.peer_port != c.local_port) {
            continue;
        }
        know_local(other);
        if (other.local_known && other.local_address == c.peer_address &&
            other.local_port == c.peer_port) {
            return &other;
        }
    }
    return nullptr;
}

bool edges_due(uint64_t now) {
    return edges_due(this_process(), now);
}

uint64_t edges_next_due(const sockets& mine) {
    return mine.whole.paired_at == mine.whole.changes ? edges_due_us : 0;
}

bool edges_due(const sockets& mine, uint64_t now) {
    table& t = mine.whole;
    bool due = now >= edges_due_us;
    if (!due && t.paired_at != t.changes) {
        for (auto& c : t.connections) {
            due = due || other_end(c) == nullptr;
        }
        if (!due) {
            t.paired_at = t.changes;
        }
    }
    if (due) {
        edges_due_us = now + edges_interval_us;
    }
    return due;
}

void take_edges() {
    take_edges(this_process());
}

void take_edges(const sockets& mine) {
    table& t = mine.whole;
    watch_all(t);
    if (t.epoll < 0) {
        return;
    }
    epoll_event events[64];
    for (;;) {
        int n = epoll_wait(t.epoll, events, 64, 0);
        for (int i = 0; i < n; ++i) {
            const int fd = static_cast<int>(events[i].data.u64);
            const uint32_t e = events[i].events;
            const bool failed = (e & (EPOLLERR | EPOLLHUP)) != 0;
            for (auto& c : t.connections) {
                if (c.fd == fd) {
                    c.readable = c.readable || failed || (e & (EPOLLIN | EPOLLRDHUP)) != 0;
                    c.writable = c.writable || failed || (e & EPOLLOUT) != 0;
                    c.hung_up = c.hung_up || failed || (e & EPOLLRDHUP) != 0;
                }
            }
            for (auto& l : t.listeners) {
                if (l.fd == fd) {
                    l.readable = true;
                }
            }
        }
        if (n < 64) {
            return;
        }
    }
}

void drained(connection& c, bool empty) {
    if (empty || !c.hung_up) {
        c.readable = !c.watched;
    }
}

void filled(connection& c) {
    c.writable = !c.watched;
}

std::vector<connection>& connections() {
    return the_table().connections;
}

std::vector<listener>& listeners() {
    return the_table().listeners;
}

bool empty() {
    auto& t = the_table();
    return t.connections.empty() && t.listeners.empty() && t.handed.empty();
}

sockets this_process() {
    auto& t = the_table();
    return {t.pid, t.connections, t.listeners, t.handed, t};
}

bool listen(uint32_t address, uint16_t port) {
    if (!on_loopback(address)) {
        errno = EADDRNOTAVAIL;
        return false;
    }
    auto& list = listeners();
    for (const auto& l : list) {
        if (l.address == address && l.port == port) {
            return true;
        }
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Another process of this card may listen there too.
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in where = socket_address(address, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 64) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    list.push_back({address, port, fd});
    watch(list.back());
    return true;
}

void close_listener(uint32_t address, uint16_t port) {
    auto& list = listeners();
    for (auto it = list.begin(); it != list.end();) {
        if (it->address == address && it->port == port) {
            forget(it->fd, it->watched);
            ::close(it->fd);
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

bool connect(const key& owner, uint32_t local_address, uint16_t local_port, uint32_t peer_address,
             uint16_t peer_port) {
    if (!on_loopback(peer_address)) {
        errno = EHOSTUNREACH;
        return false;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    uint32_t source = on_loopback(local_address) ? local_address : INADDR_LOOPBACK;
    sockaddr_in local = socket_address(source, local_port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        local.sin_port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
    }
    take_connection(fd);
    sockaddr_in peer = socket_address(peer_address, peer_port);
    // Whatever the first answer (in progress, or refused at once), the
    // session learns the outcome at its next tick from the socket's error.
    int early = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 &&
        errno != EINPROGRESS) {
        early = errno;
    }
    connections().push_back({owner, fd, peer_address, peer_port, true, early, {}});
    ++the_table().changes;
    watch(connections().back());
    return true;
}

bool pending(const listener& from) {
    for (const auto& l : listeners()) {
        if (l.fd == from.fd && l.watched) {
            return l.readable;
        }
    }
    pollfd p{from.fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

bool accept(const listener& from, const key& owner, uint32_t& peer_address, uint16_t& peer_port) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd =
        accept4(from.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            for (auto& l : listeners()) {
                if (l.fd == from.fd) {
                    l.readable = !l.watched;  // the next connection brings an edge
                }
            }
        }
        return false;
    }
    take_connection(fd);
    peer_address = ntohl(peer.sin_addr.s_addr);
    peer_port = ntohs(peer.sin_port);
    connections().push_back({owner, fd, peer_address, peer_port, false, 0, {}});
    ++the_table().changes;
    watch(connections().back());
    return true;
}

connection* find(const key& owner) {
    for (auto& c : connections()) {
        if (c.owner == owner) {
            return &c;
        }
    }
    return nullptr;
}

void close(const key& owner, bool reset) {
    auto& copies = handed_copies();
    for (auto it = copies.begin(); it != copies.end(); ++it) {
        if (it->c.owner == owner) {
            // The card process may yet take the socket: it closes it then,
            // as the session it finds closed says.
            set_reset_on_close(it->c.fd, reset);
            ::close(it->c.fd);
            copies.erase(it);
            break;
        }
    }
    auto& list = connections();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->owner == owner) {
            set_reset_on_close(it->fd, reset);
            forget(it->fd, it->watched);
            ::close(it->fd);
            list.erase(it);
            ++the_table().changes;
            return;
        }
    }
}

int take_listener(uint32_t address, uint16_t port) {
    auto& list = listeners();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->address == address && it->port == port) {
            int fd = it->fd;
            forget(fd, it->watched);
            list.erase(it);
            return fd;
        }
    }
    return -1;
}

std::optional<connection> take_connection_of(const key& owner) {
    auto& list = connections();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->owner == owner) {
            connection taken = std::move(*it);
            forget(taken.fd, taken.watched);
            taken.watched = false;
            taken.readable = taken.writable = true;
            list.erase(it);
            ++the_table().changes;
            return taken;
        }
    }
    return std::nullopt;
}

// One that the card process holds already may be on its way out (its last
// session closed): both listen, so that no connection waiting in either is
// lost, until no session listens there.
void adopt_listener(uint32_t address, uint16_t port, int fd) {
    listeners().push_back({address, port, fd});
    watch(listeners().back());
}

void adopt_connection(connection c) {
    close(c.owner, true);
    c.watched = false;
    connections().push_back(std::move(c));
    ++the_table().changes;
    watch(connections().back());
}

std::vector<handed_copy>& handed_copies() {
    return the_table().handed;
}

void keep_handed(connection c, pid_t to) {
    handed_copies().push_back({std::move(c), to});
}

// The card process holds the socket, or its session is over and the card
// process closes it as it finds it: this copy only kept it alive.
void drop_handed(size_t k) {
    auto& copies = handed_copies();
    ::close(copies[k].c.fd);
    copies.erase(copies.begin() + static_cast<ptrdiff_t>(k));
}

void take_back_handed(size_t k) {
    auto& copies = handed_copies();
    connection c = std::move(copies[k].c);
    copies.erase(copies.begin() + static_cast<ptrdiff_t>(k));
    adopt_connection(std::move(c));
}

namespace {

// What the card process sleeps on: the epoll set (every socket's next
// bytes, room, connection or end of a connect), and any socket not in it.
void gather(std::vector<pollfd>& descriptors) {
    watch_all();
    for (const auto& c : connections()) {
        if (!c.watched) {
            descriptors.push_back(
                {c.fd, static_cast<short>(POLLIN | (c.connecting ? POLLOUT : 0)), 0});
        }
    }
    for (const auto& l : listeners()) {
        if (!l.watched) {
            descriptors.push_back({l.fd, POLLIN, 0});
        }
    }
    if (!empty() && the_table().epoll >= 0) {
        descriptors.push_back({the_table().epoll, POLLIN, 0});
    }
}
bool tcp_core(uint16_t hardware_id) {
    return hardware_id == hardware_id::tcp_std || hardware_id == hardware_id::tcp_ull ||
           hardware_id == hardware_id::tcp_session_ull;
}
const bool gathered = add_descriptor_source(gather, tcp_core);

}  // namespace

int connect_result(connection& c, bool fresh) {
    if (!c.connecting) {
        return 0;
    }
    if (c.early_error != 0) {
        return c.early_error;
    }
    if (!c.writable && !fresh) {
        return EINPROGRESS;  // its end brings an edge
    }
    pollfd p{c.fd, POLLOUT, 0};
    if (poll(&p, 1, 0) != 1) {
        filled(c);
        return EINPROGRESS;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
    }
    if (error == 0) {
        c.connecting = false;
    }
    return error;
}

}  // namespace qorl::sim::tcp::bridge
