// The UDP engine's datagrams to the kernel: what each socket of this process
// has yet to send, queued and handed over in batches.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstddef>
#include <utility>

#include "sim/udp_engine_sockets.h"

namespace qorl::sim::udp::detail {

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

}  // namespace

send_queue* queue_of(socket_table& table, int fd) {
    for (auto& q : table.queues) {
        if (q.fd == fd) {
            return &q;
        }
    }
    return nullptr;
}

namespace {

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

}  // namespace qorl::sim::udp::detail
