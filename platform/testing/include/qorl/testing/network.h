// Kernel sockets on the loopback network, for tests that put real peers
// beside the simulated card.
#pragma once

#include <sys/socket.h>

#include <cstdint>

namespace qorl::testing {

// A port of 127.0.0.1 that was free a moment ago, of a stream (TCP) or
// datagram (UDP) socket type.
std::uint16_t free_loopback_port(int type = SOCK_STREAM);

// A TCP connection to 127.0.0.1:port, or -1.
int connect_to_loopback(std::uint16_t port);

}  // namespace qorl::testing
