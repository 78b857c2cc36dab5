// A plain kernel-socket peer for the tester's benchmarks, on 127.0.0.1 only.
//
//   tester-socket-peer receive PORT COUNT [STALL_AT_BYTES STALL_MS]
//     accepts COUNT connections and reads them to their end; prints the
//     bytes, the seconds from the first byte to the last, the rate, the
//     bytes of each connection in the order they were accepted and how
//     many of them ended with an error (a reset) rather than their FIN, and
//     with a stall (reading stops for STALL_MS once STALL_AT_BYTES have
//     arrived) the largest count of bytes read in 10 ms after it.
//   tester-socket-peer send PORT COUNT BYTES [CHUNK]
//     COUNT connections that each send BYTES of the tester's pattern,
//     CHUNK bytes a write (64 KiB by default).
//   tester-socket-peer receive-udp PORT BYTES
//     reads datagrams until BYTES have arrived or none came for half a
//     second; prints the bytes, the datagrams, the largest one, the seconds
//     from the first to the last and the rate.
//   tester-socket-peer send-udp PORT BYTES DATAGRAM
//     sends BYTES of the pattern in datagrams of DATAGRAM bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int receive(int port, int count, long long stall_at, int stall_ms) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = loopback(port);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, count) != 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    std::vector<pollfd> peers;
    for (int i = 0; i < count; ++i) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) {
            std::perror("accept");
            return 1;
        }
        peers.push_back({fd, POLLIN, 0});
    }
    close(listener);
    std::vector<char> buffer(1 << 20);
    std::vector<long long> each(peers.size(), 0);
    int resets = 0;
    long long total = 0;
    clock_type::time_point first{}, last{};
    bool stalled = false;
    clock_type::time_point resumed{};
    long long bucket = 0, largest_burst = 0;
    clock_type::time_point bucket_start{};
    int open = count;
    while (open > 0) {
        if (poll(peers.data(), peers.size(), 1000) < 0) {
            break;
        }
        for (size_t k = 0; k < peers.size(); ++k) {
            auto& peer = peers[k];
            if (peer.fd < 0 || (peer.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            ssize_t n = read(peer.fd, buffer.data(), buffer.size());
            if (n <= 0) {
                resets += n < 0 ? 1 : 0;
                close(peer.fd);
                peer.fd = -1;
                --open;
                continue;
            }
            auto now = clock_type::now();
            if (total == 0) {
                first = now;
            }
            last = now;
            total += n;
            each[k] += n;
            if (stalled) {
                if (now - bucket_start >= std::chrono::milliseconds(10)) {
                    largest_burst = std::max(largest_burst, bucket);
                    bucket = 0;
                    bucket_start = now;
                }
                bucket += n;
            }
            if (stall_at > 0 && !stalled && total >= stall_at) {
                std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms));
                stalled = true;
                resumed = bucket_start = clock_type::now();
            }
        }
    }
    largest_burst = std::max(largest_burst, bucket);
    double seconds = std::chrono::duration<double>(last - first).count();
    std::printf("bytes %lld seconds %.3f rate %.3f MB/s sessions", total, seconds,
                seconds > 0 ? total / seconds / 1e6 : 0.0);
    for (long long bytes : each) {
        std::printf(" %lld", bytes);
    }
    std::printf(" resets %d\n", resets);
    if (stalled) {
        std::printf("largest 10 ms burst after the stall %lld bytes\n", largest_burst);
    }
    (void)resumed;
    return 0;
}

std::vector<unsigned char> pattern_of(size_t chunk) {
    std::vector<unsigned char> pattern(chunk + 256);
    for (size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<unsigned char>(i);
    }
    return pattern;
}

int send(int port, int count, long long bytes, size_t chunk_size) {
    std::vector<unsigned char> pattern = pattern_of(chunk_size);
    std::atomic<bool> failed{false};
    std::vector<std::thread> senders;
    for (int i = 0; i < count; ++i) {
        senders.emplace_back([&] {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address = loopback(port);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                std::perror("connect");
                failed = true;
                close(fd);
                return;
            }
            long long sent = 0;
            while (sent < bytes) {
                size_t offset = static_cast<size_t>(sent % 256);
                size_t chunk = static_cast<size_t>(
                    std::min<long long>(static_cast<long long>(chunk_size), bytes - sent));
                ssize_t n = write(fd, pattern.data() + offset, chunk);
                if (n <= 0) {
                    std::perror("write");
                    failed = true;
                    break;
                }
                sent += n;
            }
            close(fd);
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }
    return failed ? 1 : 0;
}

int receive_udp(int port, long long expected) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Room for bursts (the kernel caps it at its rmem_max); the card and the
    // plain sender meet the same receiver.
    int room = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_in address = loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("bind");
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    std::vector<char> buffer(1 << 16);
    long long total = 0, datagrams = 0, largest = 0;
    clock_type::time_point first{}, last{};
    pollfd peer{fd, POLLIN, 0};
    // A minute for the first datagram, then half a second of silence ends it.
    while (total < expected && poll(&peer, 1, total == 0 ? 60000 : 500) > 0) {
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            std::perror("recv");
            return 1;
        }
        last = clock_type::now();
        if (total == 0) {
            first = last;
        }
        total += n;
        ++datagrams;
        largest = std::max<long long>(largest, n);
    }
    close(fd);
    double seconds = std::chrono::duration<double>(last - first).count();
    std::printf("bytes %lld datagrams %lld largest %lld seconds %.3f rate %.3f MB/s\n", total,
                datagrams, largest, seconds, seconds > 0 ? total / seconds / 1e6 : 0.0);
    return 0;
}

int send_udp(int port, long long bytes, size_t datagram) {
    std::vector<unsigned char> pattern = pattern_of(datagram);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        return 1;
    }
    for (long long sent = 0; sent < bytes;) {
        size_t size = static_cast<size_t>(
            std::min<long long>(static_cast<long long>(datagram), bytes - sent));
        // A receiver that falls behind loses datagrams in its own buffer.
        if (::send(fd, pattern.data() + sent % 256, size, 0) < 0 && errno != ENOBUFS) {
            std::perror("send");
            return 1;
        }
        sent += static_cast<long long>(size);
    }
    close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "receive") == 0) {
        return receive(std::atoi(argv[2]), std::atoi(argv[3]), argc > 5 ? std::atoll(argv[4]) : 0,
                       argc > 5 ? std::atoi(argv[5]) : 0);
    }
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "send") == 0) {
        long long chunk = argc == 6 ? std::atoll(argv[5]) : 64 * 1024;
        if (chunk > 0) {
            return send(std::atoi(argv[2]), std::atoi(argv[3]), std::atoll(argv[4]),
                        static_cast<size_t>(chunk));
        }
    }
    if (argc == 4 && std::strcmp(argv[1], "receive-udp") == 0) {
        return receive_udp(std::atoi(argv[2]), std::atoll(argv[3]));
    }
    if (argc == 5 && std::strcmp(argv[1], "send-udp") == 0) {
        long long datagram = std::atoll(argv[4]);
        if (datagram > 0 && datagram <= 65507) {
            return send_udp(std::atoi(argv[2]), std::atoll(argv[3]), static_cast<size_t>(datagram));
        }
    }
    std::fprintf(stderr,
                 "usage: %s receive PORT COUNT [STALL_AT_BYTES STALL_MS] | send PORT COUNT "
                 "BYTES [CHUNK] | receive-udp PORT BYTES | send-udp PORT BYTES DATAGRAM\n",
                 argv[0]);
    return 2;
}
