// The two loopback ends of the plain-socket loops (latency-socket-loop,
// idle-latency): a UDP socket connected to another, or the two ends of a
// TCP connection with Nagle off.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace qorl::bench {

inline int checked(int value, char const* what) {
    if (value < 0) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    }
    return value;
}

inline sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

inline uint16_t port_of(int socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    checked(getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size), "getsockname");
    return ntohs(address.sin_port);
}

// The two ends: sender first, receiver second.
inline std::pair<int, int> connect_pair(bool tcp) {
    if (!tcp) {
        int receiver = checked(socket(AF_INET, SOCK_DGRAM, 0), "socket");
        sockaddr_in any = loopback(0);
        checked(bind(receiver, reinterpret_cast<sockaddr*>(&any), sizeof any), "bind");
        int sender = checked(socket(AF_INET, SOCK_DGRAM, 0), "socket");
        sockaddr_in to = loopback(port_of(receiver));
        checked(connect(sender, reinterpret_cast<sockaddr*>(&to), sizeof to), "connect");
        return {sender, receiver};
    }
    int listener = checked(socket(AF_INET, SOCK_STREAM, 0), "socket");
    sockaddr_in any = loopback(0);
    checked(bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), "bind");
    checked(listen(listener, 1), "listen");
    int sender = checked(socket(AF_INET, SOCK_STREAM, 0), "socket");
    sockaddr_in to = loopback(port_of(listener));
    checked(connect(sender, reinterpret_cast<sockaddr*>(&to), sizeof to), "connect");
    int receiver = checked(accept(listener, nullptr, nullptr), "accept");
    close(listener);
    int one = 1;
    setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return {sender, receiver};
}

// One message of size bytes sent, then received whole by busy polling, as
// the latency tests poll their stream.
inline void send_and_poll(int sender, int receiver, uint8_t const* out, uint8_t* in,
                          std::size_t size) {
    checked(static_cast<int>(send(sender, out, size, 0)), "send");
    std::size_t got = 0;
    while (got < size) {
        ssize_t const n = recv(receiver, in + got, size - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            checked(-1, "recv");
        }
    }
}

}  // namespace qorl::bench
