// A plain kernel-socket peer for the tester's benchmarks, on 127.0.0.1 only.
//
//   tester-socket-peer receive PORT COUNT [STALL_AT_BYTES STALL_MS]
//     accepts COUNT connections and reads each to its end, with blocking
//     reads in a thread of its own; prints the bytes, the seconds from the
//     first byte to the last, the rate, the bytes of each connection in the
//     order they were accepted and how many of them ended with an error (a
//     reset) rather than their FIN, and with a stall (reading stops for
//     STALL_MS once STALL_AT_BYTES have arrived) the largest count of bytes
//     a connection read in 10 ms after it.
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
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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

// What one connection's reader saw.
struct reading {
    long long bytes = 0;
    bool reset = false;
    clock_type::time_point first{}, last{};
    long long largest_burst = 0;
};

// Reading stops for every connection once, when the bytes of all of them
// reach stall_at.
struct stall {
    long long at;
    int ms;
    std::atomic<long long> total{0};
    std::atomic<bool> started{false};
    std::atomic<clock_type::rep> until{0};
};

// Blocking reads into a megabyte of its own until the connection ends: the
// leanest reader, the same for the card's bytes and the plain sender's.
void read_to_end(int fd, stall& pause, reading& seen) {
    std::vector<char> buffer(1 << 20);
    long long bucket = 0;
    clock_type::time_point bucket_start{};
    bool after_stall = false;
    while (true) {
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            seen.reset = n < 0;
            break;
        }
        auto now = clock_type::now();
        if (seen.bytes == 0) {
            seen.first = now;
        }
        seen.last = now;
        seen.bytes += n;
        if (pause.at <= 0) {
            continue;
        }
        if (after_stall) {
            if (now - bucket_start >= std::chrono::milliseconds(10)) {
                seen.largest_burst = std::max(seen.largest_burst, bucket);
                bucket = 0;
                bucket_start = now;
            }
            bucket += n;
        }
        long long before = pause.total.fetch_add(n);
        if (before < pause.at && before + n >= pause.at) {
            pause.until = (now + std::chrono::milliseconds(pause.ms)).time_since_epoch().count();
            pause.started = true;
        }
        if (pause.started && !after_stall) {
            std::this_thread::sleep_until(
                clock_type::time_point(clock_type::duration(pause.until.load())));
            after_stall = true;
            bucket_start = clock_type::now();
        }
    }
    seen.largest_burst = std::max(seen.largest_burst, bucket);
    close(fd);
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
    std::vector<int> peers;
    for (int i = 0; i < count; ++i) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) {
            std::perror("accept");
            return 1;
        }
        peers.push_back(fd);
    }
    close(listener);
    stall pause{stall_at, stall_ms};
    std::vector<reading> each(peers.size());
    std::vector<std::thread> readers;
    for (size_t k = 0; k < peers.size(); ++k) {
        readers.emplace_back(read_to_end, peers[k], std::ref(pause), std::ref(each[k]));
    }
    for (auto& reader : readers) {
        reader.join();
    }
    long long total = 0, largest_burst = 0;
    int resets = 0;
    clock_type::time_point first = clock_type::time_point::max(), last{};
    for (const reading& seen : each) {
        total += seen.bytes;
        resets += seen.reset ? 1 : 0;
        largest_burst = std::max(largest_burst, seen.largest_burst);
        if (seen.bytes > 0) {
            first = std::min(first, seen.first);
            last = std::max(last, seen.last);
        }
    }
    double seconds = total > 0 ? std::chrono::duration<double>(last - first).count() : 0;
    std::printf("bytes %lld seconds %.3f rate %.3f MB/s sessions", total, seconds,
                seconds > 0 ? total / seconds / 1e6 : 0.0);
    for (const reading& seen : each) {
        std::printf(" %lld", seen.bytes);
    }
    std::printf(" resets %d\n", resets);
    if (pause.started) {
        std::printf("largest 10 ms burst after the stall %lld bytes\n", largest_burst);
    }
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
    // Blocking reads, as the TCP receiver's: a minute for the first
    // datagram, then half a second of silence ends it.
    auto wait_at_most = [fd](long long ms) {
        timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    };
    wait_at_most(60000);
    while (total < expected) {
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (n < 0) {
            std::perror("recv");
            return 1;
        }
        last = clock_type::now();
        if (total == 0) {
            first = last;
            wait_at_most(500);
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
