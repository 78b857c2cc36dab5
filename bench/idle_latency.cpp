// The first round trip after an idle gap, through the simulated card and
// through plain loopback sockets (idle_latency.sh): the program sleeps for
// the gap, then times one packet of PAYLOAD bytes there and back, as the
// latency tests and latency-socket-loop time theirs.
// Usage: idle-latency card udp|tcp PAYLOAD SAMPLES GHZ CPU PORT GAP_US...
//        idle-latency socket udp|tcp PAYLOAD SAMPLES GHZ CPU GAP_US...
//   card: the latency test's sessions of stack 0 (server interface 0,
//   client interface 1, PORT) on its DATA stream 0 (UDP0_CHAN0_DATA,
//   TCP0_CHAN0_DATA); socket: a loopback pair, read by busy polling.
// Prints a line a gap (idle_gaps.h), in nanoseconds.
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "idle_gaps.h"
#include "measurement.h"
#include "socket_pair.h"
#include "tcp_protocol.h"
#include "udp_protocol.h"

namespace {

using namespace qorl;
using namespace qorl::v6;

template <typename Protocol>
void card_gaps(ApplicationConfiguration const& config, std::vector<std::uint64_t> const& gaps) {
    latency::CardEnd<Protocol> end(config);
    auto& accelerator = end.accelerator;
    auto& stack = end.stack;
    std::vector<std::uint8_t> const payload = latency::make_payload(config.payload_size);

    latency::SessionCloser<Protocol> closer{stack};
    stack.claim_sessions();
    if (stack.held()) {
        throw std::runtime_error("the sessions are another program's");
    }
    hw::v5::a2c_stream input(
        filter_stream_by_name(accelerator.enumerate_a2c_streams(), config.a2c_channel));
    discard_waiting(input);
    stack.open_sessions();
    while (!stack.ready()) {
    }

    latency::Echo<Protocol> echo(stack, payload);
    bench::time_gaps(gaps, config.packet_count, config.cpu_frequency,
                     [&] { return echo.round_trip(end.upper, input); });
}

// The loop of latency-socket-loop, a gap before each packet.
void socket_gaps(bool tcp, std::uint64_t payload, std::uint64_t samples, double ghz,
                 std::vector<std::uint64_t> const& gaps) {
    std::vector<std::uint8_t> const out = latency::make_payload(payload);
    std::vector<std::uint8_t> in(payload);
    // Plain ints: clang before 16 lets no lambda capture a structured binding.
    auto const ends = bench::connect_pair(tcp);
    int const sender = ends.first;
    int const receiver = ends.second;
    bench::time_gaps(gaps, samples, ghz, [&] {
        auto const before = Stopwatch::now();
        bench::send_and_poll(sender, receiver, out.data(), in.data(), payload);
        auto const after = Stopwatch::now();
        return Stopwatch::diff_timestamps(before, after);
    });
}

}  // namespace

int main(int argc, char** argv) try {
    std::string const mode = argc > 1 ? argv[1] : "";
    std::string const protocol = argc > 2 ? argv[2] : "";
    int const first_gap = mode == "card" ? 8 : 7;
    if ((mode != "card" && mode != "socket") || (protocol != "udp" && protocol != "tcp") ||
        argc <= first_gap) {
        std::fprintf(stderr,
                     "usage: %s card udp|tcp PAYLOAD SAMPLES GHZ CPU PORT GAP_US...\n"
                     "       %s socket udp|tcp PAYLOAD SAMPLES GHZ CPU GAP_US...\n",
                     argv[0], argv[0]);
        return 2;
    }
    bool const tcp = protocol == "tcp";
    ApplicationConfiguration config;
    config.payload_size = bench::parse_count(argv[3], "PAYLOAD");
    config.packet_count = bench::parse_count(argv[4], "SAMPLES");
    config.cpu_frequency = std::strtod(argv[5], nullptr);
    config.core_binding = static_cast<std::uint16_t>(std::strtoul(argv[6], nullptr, 10));
    if (config.cpu_frequency <= 0) {
        throw std::runtime_error(std::string("GHZ: not a frequency: ") + argv[5]);
    }
    std::vector<std::uint64_t> const gaps = bench::parse_gaps(argc, argv, first_gap);
    bind_to_cpu(config.core_binding);
    if (mode == "socket") {
        socket_gaps(tcp, config.payload_size, config.packet_count, config.cpu_frequency, gaps);
        return 0;
    }
    config.port = static_cast<std::uint16_t>(bench::parse_count(argv[7], "PORT"));
    config.a2c_channel = config.c2a_channel = tcp ? "TCP0_CHAN0_DATA" : "UDP0_CHAN0_DATA";
    if (tcp) {
        card_gaps<latency::TcpProtocol>(config, gaps);
    } else {
        card_gaps<latency::UdpProtocol>(config, gaps);
    }
    return 0;
} catch (std::exception const& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
}
