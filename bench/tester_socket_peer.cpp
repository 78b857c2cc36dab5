// A plain kernel-socket peer for the tester's benchmarks, on 127.0.0.1 only.
//
//   tester-socket-peer receive PORT COUNT [STALL_AT_BYTES STALL_MS]
//     accepts COUNT connections and reads them to their end; prints the
//     bytes, the seconds from the first byte to the last and the rate, and
//     with a stall (reading stops for STALL_MS once STALL_AT_BYTES have
//     arrived) the largest count of bytes read in 10 ms after it.
//   tester-socket-peer send PORT COUNT BYTES
//     COUNT connections that each send BYTES of the tester's pattern.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
        for (auto& peer : peers) {
            if (peer.fd < 0 || (peer.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            ssize_t n = read(peer.fd, buffer.data(), buffer.size());
            if (n <= 0) {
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
    std::printf("bytes %lld seconds %.3f rate %.3f MB/s\n", total, seconds,
                seconds > 0 ? total / seconds / 1e6 : 0.0);
    if (stalled) {
        std::printf("largest 10 ms burst after the stall %lld bytes\n", largest_burst);
    }
    (void)resumed;
    return 0;
}

int send(int port, int count, long long bytes) {
    std::vector<unsigned char> pattern(64 * 1024 + 256);
    for (size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<unsigned char>(i);
    }
    std::vector<std::thread> senders;
    for (int i = 0; i < count; ++i) {
        senders.emplace_back([&] {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address = loopback(port);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                std::perror("connect");
                return;
            }
            long long sent = 0;
            while (sent < bytes) {
                size_t offset = static_cast<size_t>(sent % 256);
                size_t chunk = static_cast<size_t>(std::min<long long>(64 * 1024, bytes - sent));
                ssize_t n = write(fd, pattern.data() + offset, chunk);
                if (n <= 0) {
                    std::perror("write");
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
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "receive") == 0) {
        return receive(std::atoi(argv[2]), std::atoi(argv[3]), argc > 5 ? std::atoll(argv[4]) : 0,
                       argc > 5 ? std::atoi(argv[5]) : 0);
    }
    if (argc == 5 && std::strcmp(argv[1], "send") == 0) {
        return send(std::atoi(argv[2]), std::atoi(argv[3]), std::atoll(argv[4]));
    }
    std::fprintf(stderr,
                 "usage: %s receive PORT COUNT [STALL_AT_BYTES STALL_MS] | send PORT COUNT "
                 "BYTES\n",
                 argv[0]);
    return 2;
}
