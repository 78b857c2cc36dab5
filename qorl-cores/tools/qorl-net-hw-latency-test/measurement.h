// The measurement both latency tests run, over a protocol that gives the
// stack's own steps: its wrappers (constructor), its sessions
// (claim_sessions, held, open_sessions, ready, close_sessions), its framing
// sink (create_sink), its receive layer (on_data) and metadata, and the
// session ids each packet leaves and arrives on.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "LatencyMeasurement.h"
#include "configuration.h"
#include "exit_flag.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/v6/data_stream.h"
#include "qorl/v6/lookup.h"
#include "streams.h"

namespace qorl::v6 {

namespace latency {

[[noreturn]] inline void throw_errno() {
    throw std::system_error(errno, std::generic_category());
}

template <typename T>
T take(hw::v5::result<T> made) {
    return std::move(made.access_value_or_throw());
}

// Byte i holds i mod 256.
inline std::vector<std::uint8_t> make_payload(std::uint64_t size) {
    std::vector<std::uint8_t> payload(size);
    for (std::uint64_t i = 0; i < size; ++i) {
        payload[i] = static_cast<std::uint8_t>(i);
    }
    return payload;
}

// What the source chain hands each received message to.
template <typename Metadata>
struct Receiver {
    std::uint32_t session;
    std::uint64_t payload_size;
    Stopwatch::timestamp& after;
    bool& received;

    void operator()(const std::uint8_t* data, std::uint32_t size, const void* metadata) {
        auto const id = static_cast<Metadata const*>(metadata)->session_id;
        if (id != session) {
            throw std::runtime_error("Received packet for unexpected session " +
                                     std::to_string(id));
        }
        after = Stopwatch::now();
        received = true;
        if (size != payload_size) {
            throw std::runtime_error("received packet size mismatch!");
        }
        for (std::uint32_t i = 0; i < size; ++i) {
            auto const expected = static_cast<std::uint8_t>(i);
            if (data[i] != expected) {
                std::ostringstream text;
                text << std::hex << "Failed coherency check (expected " << unsigned{expected}
                     << ", got " << unsigned{data[i]} << ")\n";
                throw std::runtime_error(text.str());
            }
        }
    }
};

// A run's stack and the sink chain its packets leave by.
template <typename Protocol>
struct CardEnd {
    hw::v5::accelerator accelerator;
    hw::v5::mmio mmio;
    hw::v5::core_tree tree;
    Protocol stack;
    hw::v5::c2a_stream output;
    data_stream::sink lower;
    data_stream::sink upper;

    explicit CardEnd(ApplicationConfiguration const& config)
        : accelerator(create_accelerator(config.accelerator)),
          mmio(get_first_mmio(accelerator)),
          tree(mmio),
          stack(tree, config),
          output(filter_stream_by_name(accelerator.enumerate_c2a_streams(), config.c2a_channel)),
          lower(take(data_stream::create_sink(output))),
          upper(take(Protocol::create_sink(lower))) {}
};

// A run's packet, with its metadata, and the source chain that its way back
// ends in.
template <typename Protocol>
struct Echo {
    using Metadata = typename Protocol::metadata;

    Stopwatch::timestamp after{};
    bool received = false;
    Receiver<Metadata> receiver;
    data_stream::functor_source<Receiver<Metadata>&> top;
    data_stream::source source;
    Metadata metadata{};
    qorl_data_stream_sink_buffer buffer;

    Echo(Protocol& stack, std::vector<std::uint8_t> const& payload)
        : receiver{stack.receiving_id(), payload.size(), after, received},
          top(receiver),
          source(top.get(), &Protocol::on_data),
          buffer{payload.data(), static_cast<std::uint32_t>(payload.size()), nullptr} {
        metadata.head = {nullptr, 0};
        metadata.session_id = stack.sending_id();
    }
    Echo(Echo const&) = delete;
    Echo& operator=(Echo const&) = delete;

    // Sends the packet (again while its stream is full) and polls until it
    // is back: the time there and back.
    auto round_trip(data_stream::sink const& upper, hw::v5::a2c_stream& input) {
        received = false;
        Stopwatch::timestamp before;
        for (;;) {
            before = Stopwatch::now();
            if (qorl_data_stream_sink_send_io_vec(upper.get(), &buffer, &metadata) == 0) {
                break;
            }
            if (errno != EAGAIN) {
                throw_errno();
            }
        }
        while (!received) {
            if (data_stream::poll_once(input, source) < 0) {
                throw_errno();
            }
            top.rethrow_if_failed();
        }
        return Stopwatch::diff_timestamps(before, after);
    }
};

// Closes the sessions on every way out but the interrupted one, which
// closes them itself: a run that failed must not leave them taken.
template <typename Protocol>
struct SessionCloser {
    Protocol& stack;
    bool armed = true;
    ~SessionCloser() {
        if (armed) {
            stack.close_sessions();
        }
    }
};

template <typename Protocol>
void measure(int argc, char** argv) {
    install_signal_handlers();
    ApplicationConfiguration const config = parse_arguments(argc, argv);
    bind_to_cpu(config.core_binding);

    CardEnd<Protocol> end(config);
    auto& accelerator = end.accelerator;
    auto& stack = end.stack;
    auto const& upper = end.upper;
    // A packet the sink cannot frame in one message would be cut to its
    // 16-bit length and 32-bit buffer size, or refused after the sessions
    // opened.
    std::int64_t const mtu = upper.mtu();
    if (mtu < 0) {
        throw_errno();
    }
    std::uint64_t largest =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(mtu), Protocol::largest_payload);
    auto const input_descriptor =
        filter_stream_by_name(accelerator.enumerate_a2c_streams(), config.a2c_channel);
    if (Protocol::receive_header_size != 0) {
        // A datagram whose receive message the a2c stream cannot carry is
        // dropped on the way back: the test would wait for it for ever.
        std::uint32_t input_mtu = 0;
        if (qorl_hw_a2c_stream_descriptor_get_mtu(input_descriptor.get(), &input_mtu) != 0) {
            throw_errno();
        }
        std::uint64_t const carried = input_mtu > Protocol::receive_header_size
                                          ? input_mtu - Protocol::receive_header_size
                                          : 0;
        largest = std::min(largest, carried);
    }
    if (config.payload_size > largest) {
        throw std::runtime_error("--payload-size should be at most " + std::to_string(largest));
    }

    // Built once the size is known to fit: a size the sink refuses could
    // ask for gigabytes.
    std::vector<std::uint8_t> const payload = make_payload(config.payload_size);

    SessionCloser<Protocol> closer{stack};
    stack.claim_sessions();
    // Opened before the sessions, and emptied: nothing on it can be this
    // run's yet; it is what an earlier run (one killed while a packet was on
    // its way, say) or another program left there, and would be taken for
    // this run's packets. A session another program holds is not opened:
    // what waits there may be that program's.
    hw::v5::a2c_stream input(input_descriptor);
    if (!stack.held()) {
        discard_waiting(input);
    }
    stack.open_sessions();
    // Both ends must be ready, or the first packet may be lost for good.
    while (!stack.ready() && !is_exit_requested()) {
    }

    Statistics statistics(config.packet_count, config.cpu_frequency);

    Echo<Protocol> echo(stack, payload);
    for (std::uint64_t i = 0; i < config.packet_count && !is_exit_requested(); ++i) {
        statistics.insert_point(i, echo.round_trip(upper, input));
    }

    std::cout << "exiting" << std::endl;
    closer.armed = false;
    stack.close_sessions();
    if (is_exit_requested()) {
        std::exit(1);
    }
    statistics.sort();
    print_report(std::cout, statistics);
}

}  // namespace latency

// The whole program: the error's text alone on standard error and status 1
// for any failure.
template <typename Protocol>
int run_latency_test(int argc, char** argv) {
    try {
        latency::measure<Protocol>(argc, argv);
        return 0;
    } catch (std::exception const& error) {
        std::cerr << error.what() << std::endl;
    } catch (...) {
        std::cerr << "unknown error" << std::endl;
    }
    return 1;
}

}  // namespace qorl::v6
