// The plain-socket round trip that latency_compare.sh sets beside the latency
// tests: one pinned thread sends PAYLOAD bytes on one loopback socket and
// reads them back whole from the other, COUNT times, timed with the latency
// tests' Stopwatch and Statistics.
// Usage: latency-socket-loop udp|tcp PAYLOAD COUNT GHZ CPU
// Prints: p50 NANOSECONDS p99 NANOSECONDS p99.9 NANOSECONDS
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "LatencyMeasurement.h"
#include "socket_pair.h"

using qorl::bench::checked;
using qorl::bench::connect_pair;
using qorl::bench::send_and_poll;

int main(int argc, char** argv) try {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s udp|tcp PAYLOAD COUNT GHZ CPU\n", argv[0]);
        return 1;
    }
    bool const tcp = std::string(argv[1]) == "tcp";
    std::size_t const payload = std::strtoull(argv[2], nullptr, 0);
    std::uint64_t const count = std::strtoull(argv[3], nullptr, 0);
    double const ghz = std::strtod(argv[4], nullptr);
    qorl::v6::bind_to_cpu(std::atoi(argv[5]));
    std::vector<std::uint8_t> out(payload);
    for (std::size_t i = 0; i < payload; ++i) {
        out[i] = static_cast<std::uint8_t>(i);
    }
    std::vector<std::uint8_t> in(payload);
    auto [sender, receiver] = connect_pair(tcp);
    qorl::v6::Statistics statistics(count, ghz);
    for (std::uint64_t i = 0; i < count; ++i) {
        auto const before = qorl::v6::Stopwatch::now();
        send_and_poll(sender, receiver, out.data(), in.data(), payload);
        auto const after = qorl::v6::Stopwatch::now();
        statistics.insert_point(i, qorl::v6::Stopwatch::diff_timestamps(before, after));
    }
    statistics.sort();
    std::printf("p50 %.1f p99 %.1f p99.9 %.1f\n", statistics.get_percentile(50),
                statistics.get_percentile(99), statistics.get_percentile(99.9));
    return 0;
} catch (std::exception const& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
}
