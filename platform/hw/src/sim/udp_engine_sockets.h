// This process's kernel sockets of the UDP engine as its kernel files share
// them: the table (udp_engine_sockets.cpp, with the opens and the hand-over),
// the send queues (udp_engine_sends.cpp) and the epoll set that the pump asks
// (udp_engine_kernel.cpp).
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "sim/udp_engine_internal.h"

namespace qorl::sim::udp::detail {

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

// A socket joins the epoll set when the table first meets it (whoever made
// the entry); one that cannot stays readable, read at every round as before.
void watch(kernel_socket& s);
// Out of the set before its descriptor goes: a copy elsewhere (a child's, or
// one in flight to the card process) would keep it there.
void forget(const kernel_socket& s);

// A socket bound to (source, port) that sends to a peer (connected to it,
// or send only): nullptr with errno when the kernel refuses.
kernel_socket* connected_socket(uint32_t source, uint16_t port, uint32_t peer, uint16_t peer_port,
                                bool send_only);

// The send queue of socket fd, or nullptr.
send_queue* queue_of(socket_table& table, int fd);

// Whether socket s receives a datagram sent to (peer, peer_port) from
// (source, port).
inline bool receives(const kernel_socket& s, uint32_t source, uint16_t port, uint32_t peer,
                     uint16_t peer_port) {
    return !s.send_only && s.port == peer_port &&
           (s.group || s.peer == 0 ? s.address == peer || (!s.group && s.address == 0)
                                   : s.address == peer && s.peer == source && s.peer_port == port);
}

// A datagram sent to (peer, peer_port) from (source, port): the socket of
// this process that receives it is read in this round, edge or not.
inline void expect(socket_table& table, uint32_t source, uint16_t port, uint32_t peer,
                   uint16_t peer_port) {
    for (auto& s : table.sockets) {
        if (receives(s, source, port, peer, peer_port)) {
            s.readable = true;
        }
    }
}

}  // namespace qorl::sim::udp::detail
