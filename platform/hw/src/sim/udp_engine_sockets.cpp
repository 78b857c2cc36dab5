// The UDP engine's table of this process's kernel sockets, the sockets it
// opens and connects, and their hand-over to the card process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "sim/udp_engine_sockets.h"

namespace qorl::sim::udp::detail {

// ---- The table ----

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

// ---- Opens and connects ----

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

// What the card's sockets ask the kernel to buffer: a round's datagrams of
// the tester's size to one of them. The kernel grants up to its rmem_max,
// doubled; a sender keeps within what it granted (room_of).
constexpr int receive_buffer = 2 << 20;

void close_keeping_errno(int fd) {
    int saved = errno;
    ::close(fd);
    errno = saved;
}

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
        close_keeping_errno(fd);
        return -1;
    }
    return fd;
}

// The bound socket fd as made describes it, once set up (ready): in the
// table and watched from now on. Else closed: nullptr with errno.
kernel_socket* keep(int fd, bool ready, kernel_socket made) {
    if (!ready) {
        close_keeping_errno(fd);
        return nullptr;
    }
    made.fd = fd;
    kernel_socket& kept = add_socket(made);
    kept.room = room_of(fd);
    watch(kept);
    return &kept;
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
    kernel_socket made;
    made.address = address;
    made.port = port;
    made.group = group;
    made.interface_address = interface_address;
    return keep(fd, ok, made);
}

kernel_socket* connected_socket(uint32_t source, uint16_t port, uint32_t peer, uint16_t peer_port,
                                bool send_only) {
    int fd = bound_socket(source, port);
    if (fd < 0) {
        return nullptr;
    }
    sockaddr_in to = send_only ? socket_address(source, port) : socket_address(peer, peer_port);
    kernel_socket made;
    made.address = source;
    made.port = port;
    made.peer = peer;
    made.peer_port = peer_port;
    made.send_only = send_only;
    return keep(fd, connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0, made);
}

// ---- The hand-over to the card process ----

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

}  // namespace qorl::sim::udp::detail
