// Kernel sockets of the simulated TCP sessions on the host's loopback network
// (interfaces or peers in 127.0.0.0/8). The sockets are the process's own: a
// table per process, keyed by (stack, session, the session's count of opens),
// and listening sockets per (address, port). A forked child starts with an
// empty table (the inherited descriptors are closed in the child only).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace qorl::sim::tcp::bridge {

inline bool on_loopback(uint32_t address) {
    return (address >> 24) == 127;
}

struct key {
    int stack = -1;
    uint32_t session = 0;
    uint32_t opens = 0;
    bool operator==(const key&) const = default;
};

struct connection {
    key owner;
    int fd = -1;
    // Where an active open goes (for the established event).
    uint32_t peer_address = 0;
    uint16_t peer_port = 0;
    bool connecting = false;
    int early_error = 0;  // the connect's own failure
    // Bytes read from the socket that the session has not taken yet.
    std::vector<uint8_t> held;
    // Readiness as the process's epoll set gave it (edge-triggered): set by
    // an edge, cleared once a call found the socket empty (or full), so
    // that a session that could not take all is read again when it can,
    // edge or not.
    bool readable = true;
    bool writable = true;
    bool watched = false;  // in the epoll set
    // The peer's FIN (or a failure) was seen: read on until the end shows,
    // as no edge follows it.
    bool hung_up = false;
    // Its own end, asked of the kernel once (other_end).
    uint32_t local_address = 0;
    uint16_t local_port = 0;
    bool local_known = false;
};

// A connection handed to the card process: this process keeps its
// descriptor until the card process has taken the socket (its session's
// owner from then on), for one that ends or dies first takes what waits on
// its own socket with it.
struct handed_copy {
    connection c;
    pid_t to = 0;  // the card process it went to
};

struct listener {
    uint32_t address = 0;
    uint16_t port = 0;
    int fd = -1;
    bool readable = true;  // a connection may be waiting
    bool watched = false;
};

// This process's table (emptied first when the process is not the one that
// filled it).
std::vector<connection>& connections();
std::vector<listener>& listeners();
bool empty();
// The same, looked up once for a whole pass over them: the lists stay this
// process's until it forks.
struct table;
struct sockets {
    pid_t pid;  // this process
    std::vector<connection>& connections;
    std::vector<listener>& listeners;
    std::vector<handed_copy>& handed;
    table& whole;
    bool empty() const { return connections.empty() && listeners.empty() && handed.empty(); }
};
sockets this_process();

// A listening socket on (address, port) in this process, made when missing:
// false with errno when the address cannot be listened on.
bool listen(uint32_t address, uint16_t port);
void close_listener(uint32_t address, uint16_t port);

// Starts a non-blocking connect from (local address, port) to the peer:
// false with errno when no socket can be made. The local port is used when
// free, else the kernel picks one.
bool connect(const key& owner, uint32_t local_address, uint16_t local_port, uint32_t peer_address,
             uint16_t peer_port);
// A connection arrived on a listener: accepted and taken into the table
// under owner; false when none is waiting.
bool accept(const listener& from, const key& owner, uint32_t& peer_address, uint16_t& peer_port);
// Whether a listener may have a connection waiting.
bool pending(const listener& from);

// The edges the epoll set has seen since the last look, onto the sockets'
// readiness (and the sockets made elsewhere into the set).
void take_edges();
void take_edges(const sockets& mine);
// Whether the card process asks the epoll set in this round: at most every
// edges_interval_us while every connection's other end is one of its own,
// whose bytes it reads without asking (other_end); at every round else.
bool edges_due(uint64_t now);
bool edges_due(const sockets& mine, uint64_t now);
// When the set is next asked, as edges_due left it: 0 while it is asked at
// every round (a connection's other end is not this process's).
uint64_t edges_next_due(const sockets& mine);
// The connection of this process at the other end of c, if any: what c
// sends is queued there once the send returns.
connection* other_end(connection& c);
// Readiness of a connection's socket found spent: read until it had no
// more (empty: nothing at all), or written until the kernel took no more.
void drained(connection& c, bool empty);
void filled(connection& c);

connection* find(const key& owner);
// Closes the connection (and this process's copy of it once handed over);
// reset: with an RST rather than a FIN.
void close(const key& owner, bool reset);

// The card process holds the sockets of every program: a program that made
// one hands it over (take_*: out of this process's table, the descriptor
// still open), and the card process takes it into its own (adopt_*).
int take_listener(uint32_t address, uint16_t port);  // -1 when none
std::optional<connection> take_connection_of(const key& owner);
void adopt_listener(uint32_t address, uint16_t port, int fd);
void adopt_connection(connection c);
// The copies this process keeps of the connections it handed over.
std::vector<handed_copy>& handed_copies();
void keep_handed(connection c, pid_t to);
// The copy at index k: closed (taken, or its session over), or back into
// this process's table (its card process went before taking it).
void drop_handed(size_t k);
void take_back_handed(size_t k);

// Outcome of a connect in progress: 0 connected, EINPROGRESS still going, or
// the error. Fresh: the socket is asked, whatever its readiness says.
int connect_result(connection& c, bool fresh = false);

}  // namespace qorl::sim::tcp::bridge
