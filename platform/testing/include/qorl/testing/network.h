// Kernel sockets on the loopback network, for tests that put real peers
// beside the simulated card.
#pragma once

#include <sys/socket.h>

#include <cstdint>

namespace qorl::testing {

// A port of 127.0.0.1 that was free a moment ago, of a stream (TCP) or
// datagram (UDP) socket type, and that no other test process is given
// meanwhile; 0 when none is free.
std::uint16_t free_loopback_port(int type = SOCK_STREAM);

// A TCP connection to 127.0.0.1:port, or -1.
int connect_to_loopback(std::uint16_t port);

// A plain Python program (its source) beside the card, a real peer of its
// sockets: it prints its port as its first line, and is ended with SIGTERM
// when the test ends.
class python_peer {
  public:
    explicit python_peer(const char* program);
    ~python_peer();
    python_peer(const python_peer&) = delete;
    python_peer& operator=(const python_peer&) = delete;

    // 0 when the program did not start or printed no port.
    std::uint16_t port() const { return port_; }

  private:
    int pid_ = -1;
    std::uint16_t port_ = 0;
};

// A Python echo server on 127.0.0.1 for python_peer: it sends back what its
// one connection brings, until that connection closes.
inline constexpr const char* python_echo_server =
    "import socket\n"
    "s = socket.socket()\n"
    "s.bind(('127.0.0.1', 0))\n"
    "s.listen(1)\n"
    "print(s.getsockname()[1], flush=True)\n"
    "c, _ = s.accept()\n"
    "while True:\n"
    "    d = c.recv(65536)\n"
    "    if not d:\n"
    "        break\n"
    "    c.sendall(d)\n"
    "c.close()\n";

}  // namespace qorl::testing
