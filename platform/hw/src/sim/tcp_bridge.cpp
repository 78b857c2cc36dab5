#include "sim/tcp_bridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sim/card_process.h"
#include "sim/process.h"
#include "sim/wire_bytes.h"

namespace qorl::sim::tcp::bridge {

namespace {

struct table {
    pid_t pid = 0;
    std::vector<connection> connections;
    std::vector<listener> listeners;
};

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
        instance.connections.clear();
        instance.listeners.clear();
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

}  // namespace

std::vector<connection>& connections() {
    return the_table().connections;
}

std::vector<listener>& listeners() {
    return the_table().listeners;
}

bool empty() {
    auto& t = the_table();
    return t.connections.empty() && t.listeners.empty();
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
    return true;
}

void close_listener(uint32_t address, uint16_t port) {
    auto& list = listeners();
    for (auto it = list.begin(); it != list.end();) {
        if (it->address == address && it->port == port) {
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
    return true;
}

bool pending(const listener& from) {
    pollfd p{from.fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

bool accept(const listener& from, const key& owner, uint32_t& peer_address, uint16_t& peer_port) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd =
        accept4(from.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    take_connection(fd);
    peer_address = ntohl(peer.sin_addr.s_addr);
    peer_port = ntohs(peer.sin_port);
    connections().push_back({owner, fd, peer_address, peer_port, false, 0, {}});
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
    auto& list = connections();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->owner == owner) {
            set_reset_on_close(it->fd, reset);
            ::close(it->fd);
            list.erase(it);
            return;
        }
    }
}

int take_listener(uint32_t address, uint16_t port) {
    auto& list = listeners();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->address == address && it->port == port) {
            int fd = it->fd;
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
            list.erase(it);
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
}

void adopt_connection(connection c) {
    close(c.owner, true);
    connections().push_back(std::move(c));
}

namespace {

// What the card process sleeps on: every socket's next bytes or connection,
// and the end of a connect.
void gather(std::vector<pollfd>& descriptors) {
    for (const auto& c : connections()) {
        descriptors.push_back({c.fd, static_cast<short>(POLLIN | (c.connecting ? POLLOUT : 0)), 0});
    }
    for (const auto& l : listeners()) {
        descriptors.push_back({l.fd, POLLIN, 0});
    }
}
const bool gathered = add_descriptor_source(gather);

}  // namespace

int connect_result(connection& c) {
    if (!c.connecting) {
        return 0;
    }
    if (c.early_error != 0) {
        return c.early_error;
    }
    pollfd p{c.fd, POLLOUT, 0};
    if (poll(&p, 1, 0) != 1) {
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
