// The UDP engine's kernel sockets of the loopback network: those of this
// process, their hand-over to the card process, and the datagrams they
// receive for the card's sessions.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

#include "sim/udp_engine_internal.h"

namespace qorl::sim::udp::detail {

// ---- Kernel sockets of this process ----

namespace {

struct socket_table {
    pid_t pid = 0;
    std::vector<kernel_socket> sockets;
};

}  // namespace

// Only ever used with the board locked.
std::vector<kernel_socket>& sockets() {
    static socket_table table;
    if (table.pid != current_process()) {
        // Inherited from the parent: its sockets are not ours to drive.
        for (auto& s : table.sockets) {
            ::close(s.fd);
        }
        table.sockets.clear();
        table.pid = current_process();
    }
    return table.sockets;
}

namespace {

// What the card process sleeps on: the next datagram of every socket.
void gather(std::vector<pollfd>& descriptors) {
    for (const auto& s : sockets()) {
        descriptors.push_back({s.fd, POLLIN, 0});
    }
}
const bool gathered = add_descriptor_source(gather);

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

// A non-blocking datagram socket bound to (address, port), or -1 with errno.
int bound_socket(uint32_t address, uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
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
    sockets().push_back({address, port, group, interface_address, fd});
    return &sockets().back();
}

namespace {

// The socket of this process bound to (source, port) and connected to a
// unicast peer, made when missing: nullptr with errno when the kernel refuses.
kernel_socket* connected_socket(uint32_t source, uint16_t port, uint32_t peer, uint16_t peer_port) {
    for (auto& s : sockets()) {
        if (s.peer == peer && s.peer_port == peer_port && s.address == source && s.port == port) {
            return &s;
        }
    }
    int fd = bound_socket(source, port);
    if (fd < 0) {
        return nullptr;
    }
    sockaddr_in to = socket_address(peer, peer_port);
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
    sockets().push_back(made);
    return &sockets().back();
}

}  // namespace

// Sends a datagram from (source, port) to the peer: 0, EAGAIN when the
// kernel has no room, or the error.
int kernel_send(uint32_t source, uint16_t port, uint32_t peer, uint16_t peer_port,
                const uint8_t* data, size_t size) {
    if (!is_multicast(peer)) {
        kernel_socket* s = connected_socket(source, port, peer, peer_port);
        if (s == nullptr) {
            return errno;
        }
        ssize_t sent = ::send(s->fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == ECONNREFUSED) {
            // The peer's port was closed for an earlier datagram, as an
            // unconnected socket never hears: this one goes all the same.
            sent = ::send(s->fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        if (sent < 0) {
            return errno == EWOULDBLOCK ? EAGAIN : errno;
        }
        return 0;
    }
    kernel_socket* s = open_socket(source, port, false, 0);
    if (s == nullptr) {
        return errno;
    }
    in_addr out{};
    out.s_addr = htonl(source);
    setsockopt(s->fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
    sockaddr_in to = socket_address(peer, peer_port);
    if (sendto(s->fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
               sizeof to) < 0) {
        return errno == EWOULDBLOCK ? EAGAIN : errno;
    }
    return 0;
}

namespace {

// A buffer of the largest datagram, made once a thread.
std::vector<uint8_t>& receive_buffer() {
    thread_local std::vector<uint8_t> buffer(largest_message);
    return buffer;
}

}  // namespace

// The card process's socket that receives there for a session already,
// which this one shares.
int32_t engine::socket_holder(uint32_t address, uint16_t port, bool group, uint32_t local) {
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
                return card;
            }
        }
    }
    return 0;
}

// The socket goes to the card process, which receives for the session
// from then on (also once this program is gone); it stays here when
// none serves. The owner of the session's socket.
int32_t engine::hand_socket(uint32_t address, uint16_t port, bool group, uint32_t local) {
    const auto me = static_cast<int32_t>(current_process());
    auto& list = sockets();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->address == address && it->port == port && it->group == group && it->peer == 0 &&
            (!group || it->interface_address == local)) {
            socket_note note{address, local, port, static_cast<uint16_t>(group ? 1 : 0)};
            if (!self_.core().hand_to_card(it->fd, &note, sizeof note)) {
                return me;
            }
            ::close(it->fd);
            list.erase(it);
            return static_cast<int32_t>(self_.core().card_process());
        }
    }
    return me;
}

// Whether a datagram from (source, port) to (address, to_port) came from
// a simulated transmit session, which delivered it on the card already.
bool engine::from_the_card(uint32_t source, uint16_t port, uint32_t address, uint16_t to_port) {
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

// Up to budget datagrams that socket k received, to the sessions it
// serves (known: those sessions, when the caller has them at hand).
void engine::pump(kernel_socket k, int budget, const std::vector<target>* known) {
    std::vector<uint8_t>& buffer = receive_buffer();
    for (; budget > 0; --budget, known = nullptr) {
        // A group's copy goes to the sessions of this process only: every
        // process's socket gets one.
        std::vector<target> to =
            known != nullptr
                ? *known
                : targets(k.address, k.port, k.group ? static_cast<int32_t>(current_process()) : 0);
        // With room for any datagram, it is taken at once; else looked
        // at first, and left queued in the kernel until there is room.
        bool any_fits = room_for(to, any_datagram);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n =
            recvfrom(k.fd, buffer.data(), buffer.size(), (any_fits ? 0 : MSG_PEEK) | MSG_DONTWAIT,
                     reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) {
            break;
        }
        uint32_t source = ntohl(from.sin_addr.s_addr);
        uint16_t source_port = ntohs(from.sin_port);
        // A group's copies from the card were handed over there already.
        if ((k.group && from_the_card(source, source_port, k.address, k.port)) ||
            static_cast<size_t>(n) + rx_header_size > largest_message) {
            to.clear();
        }
        if (!any_fits) {
            if (!room_for(to, static_cast<size_t>(n))) {
                break;
            }
            recv(k.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        }
        deliver(to, source, source_port, buffer.data(), static_cast<size_t>(n));
    }
}

// What this process's sockets received, to the sessions they serve.
void engine::pump() {
    auto list = sockets();  // copy: a close changes the table
    for (const kernel_socket& k : list) {
        pump(k, 256);
    }
    collect();
}

// Closes the sockets no session of this process needs any more: a
// receive session listening there, or a transmit session sending from it.
void engine::collect() {
    auto& list = sockets();
    int32_t me = static_cast<int32_t>(current_process());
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
        if (needed) {
            ++it;
        } else {
            ::close(it->fd);
            it = list.erase(it);
        }
    }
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
    core.every_tick([target, token, last = uint64_t{0}]() mutable {
        if (!engine_ready(*target)) {
            return false;
        }
        uint64_t now = target->now_us();
        // The card process reads its sockets at each of its rounds.
        if (now - last < (target->in_card_process() ? 0 : pump_interval_us)) {
            return true;
        }
        last = now;
        engine e(*target, layout_of(*target));
        e.pump();
        return !sockets().empty();
    });
    slot = token;
}

}  // namespace qorl::sim::udp::detail
