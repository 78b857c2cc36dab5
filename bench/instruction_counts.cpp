// The programs of bench/instruction_counts.sh, which runs them and the card
// process under callgrind:
//
//   instruction-counts hold
//       opens the card of QORL_SIM_STATE as a program does, says "holding"
//       and keeps it open until a signal ends it: a card process started by
//       hand serves while it holds, however long the tools between take.
//   instruction-counts stir SECONDS STREAM
//       for SECONDS, every 20 us, puts a byte on the a2c stream STREAM of the
//       card of QORL_SIM_STATE (qorl_sim_stream_push) and takes it off again:
//       the card process's thread of that stream's group sees its ring move
//       and goes on passing through its loop, with nothing to do.
//   instruction-counts calls READS SENDS
//       on a card of its own (a plain core, a UDP stack core and its c2a
//       DATA stream) READS register reads of the plain core, with no card
//       process yet, then SENDS sends of 64 bytes on the stack's stream
//       (first_sends), which start the card process, and SENDS more (sends),
//       which it takes as they come. Each kind is made by a function of its
//       own, so that callgrind's calls from reads to qorl_hw_read and from
//       sends to qorl_hw_c2a_stream_send_io_vec are the counted ones and no
//       others. A send that finds the ring full is made again: the closing
//       line says how many times one of the counted sends found it so.
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_card.h"
#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"

namespace {

const char board[] = R"({"accelerators": [{"name": "bench",
  "mmios": [{"root": {"hwid": 106, "major": 1, "children": [
    {"id": "plain", "hwid": 77, "base": "0x1000"},
    {"id": "udp", "hwid": 524, "base": "0x20000", "children": [
      {"hwid": 523, "base": "0x26000"}]}]}}],
  "streams": [{"name": "UDP0_CHAN0_DATA", "dir": "a2c", "core": "udp"},
    {"name": "UDP0_CHAN0_DATA", "dir": "c2a", "core": "udp"}]}]})";

int hold() {
    const qorl::bench::opened_card card;
    if (card.root() == nullptr) {
        std::fprintf(stderr, "instruction-counts: cannot open the card: %s\n",
                     std::strerror(errno));
        return 1;
    }
    std::printf("holding\n");
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}

int stir(double seconds, const char* name) {
    const qorl::bench::opened_card card;
    const ssize_t count = qorl_hw_accelerator_count_a2c_streams(card.accelerator);
    std::vector<const qorl_hw_a2c_stream_descriptor*> descriptors(count > 0 ? count : 0);
    qorl_hw_a2c_stream* stream = nullptr;
    if (count > 0 && qorl_hw_accelerator_enumerate_all_a2c_streams(
                         card.accelerator, descriptors.data(), descriptors.size()) == count) {
        for (const auto* descriptor : descriptors) {
            char found[64] = {};
            qorl_hw_prop_get_name(qorl_hw_a2c_stream_descriptor_get_properties(descriptor), found,
                                  sizeof found);
            if (stream == nullptr && std::strcmp(found, name) == 0) {
                stream = qorl_hw_a2c_stream_create(descriptor, nullptr);
            }
            qorl_hw_a2c_stream_put_descriptor(descriptor);
        }
    }
    if (stream == nullptr) {
        std::fprintf(stderr, "instruction-counts: no a2c stream %s: %s\n", name,
                     std::strerror(errno));
        return 1;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const char byte = 0;
    uint64_t pushes = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (qorl_sim_stream_push(name, &byte, 1) != 0 ||
            qorl_hw_a2c_stream_poll_once(
                stream, [](const void*, uint32_t, void*) {}, nullptr) < 0) {
            std::fprintf(stderr, "instruction-counts: stream %s: %s\n", name, std::strerror(errno));
            qorl_hw_a2c_stream_destroy(stream);
            return 1;
        }
        ++pushes;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    qorl_hw_a2c_stream_destroy(stream);
    std::printf("%llu pushes\n", static_cast<unsigned long long>(pushes));
    return 0;
}

__attribute__((noinline)) uint64_t reads(qorl_hw_core* core, uint64_t count) {
    const qorl_hw_register_description field{0x10, 4, 8};
    uint64_t failed = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t value = 0;
        failed += qorl_hw_read(core, &field, &value) != 0;
    }
    return failed;
}

// The sends that found the ring full, or UINT64_MAX on another failure. In
// the function that calls it, which callgrind then names as the caller.
__attribute__((always_inline)) inline uint64_t send_all(qorl_hw_c2a_stream* stream,
                                                        uint64_t count) {
    char message[64] = {};
    const qorl_hw_io_vec part{message, sizeof message};
    uint64_t full = 0;
    for (uint64_t i = 0; i < count; ++i) {
        while (qorl_hw_c2a_stream_send_io_vec(stream, &part, 1) != 0) {
            if (errno != EAGAIN) {
                return UINT64_MAX;
            }
            ++full;
            sched_yield();
        }
    }
    return full;
}

// The first send starts the card process, and those until it serves fill
// the ring: the sends counted come once it takes them as they come. An
// error (UINT64_MAX) when none serves then, as the program would do the
// card's work itself.
__attribute__((noinline)) uint64_t first_sends(qorl_hw_c2a_stream* stream, uint64_t count) {
    const uint64_t full = send_all(stream, count);
    if (full != UINT64_MAX && qorl_sim_card_process() <= 0) {
        errno = ESRCH;
        return UINT64_MAX;
    }
    return full;
}

__attribute__((noinline)) uint64_t sends(qorl_hw_c2a_stream* stream, uint64_t count) {
    return send_all(stream, count);
}

int calls(uint64_t read_count, uint64_t send_count) {
    const qorl::bench::bench_card card(board);
    qorl_hw_core* plain = card.child(0);
    const qorl_hw_c2a_stream_descriptor* descriptors[1] = {};
    if (plain == nullptr ||
        qorl_hw_accelerator_enumerate_all_c2a_streams(card.accelerator, descriptors, 1) != 1) {
        std::fprintf(stderr, "instruction-counts: cannot open the card: %s\n",
                     std::strerror(errno));
        return 1;
    }
    qorl_hw_c2a_stream* stream = qorl_hw_c2a_stream_create(descriptors[0], nullptr);
    qorl_hw_c2a_stream_put_descriptor(descriptors[0]);
    if (stream == nullptr) {
        std::fprintf(stderr, "instruction-counts: cannot open the stream: %s\n",
                     std::strerror(errno));
        return 1;
    }
    const uint64_t failed = reads(plain, read_count);
    const uint64_t first = first_sends(stream, send_count);
    const uint64_t full = first == UINT64_MAX ? first : sends(stream, send_count);
    qorl_hw_c2a_stream_destroy(stream);
    if (failed != 0 || full == UINT64_MAX) {
        std::fprintf(stderr, "instruction-counts: %s failed: %s\n",
                     failed != 0 ? "a register read" : "a send", std::strerror(errno));
        return 1;
    }
    std::printf("%llu reads, %llu sends, %llu found the ring full\n",
                static_cast<unsigned long long>(read_count),
                static_cast<unsigned long long>(send_count), static_cast<unsigned long long>(full));
    return 0;
}

bool count_of(const char* text, uint64_t& count) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    count = value;
    return errno == 0 && end != text && *end == '\0' && text[0] != '-' && value > 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    uint64_t read_count = 0;
    uint64_t send_count = 0;
    if (mode == "hold" && argc == 2) {
        return hold();
    }
    if (mode == "stir" && argc == 4) {
        char* end = nullptr;
        const double seconds = std::strtod(argv[2], &end);
        if (end != argv[2] && *end == '\0' && seconds > 0 && seconds < 3600) {
            return stir(seconds, argv[3]);
        }
    }
    if (mode == "calls" && argc == 4 && count_of(argv[2], read_count) &&
        count_of(argv[3], send_count)) {
        return calls(read_count, send_count);
    }
    std::fprintf(stderr,
                 "usage: instruction-counts hold | stir SECONDS STREAM | calls READS SENDS\n");
    return 2;
}
