// Register accesses and empty polls per second on the simulated card, on a
// board of its own in a temporary state folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_card.h"
#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"

namespace {

const char board[] = R"({"accelerators": [{"name": "bench",
  "mmios": [{"root": {"hwid": 106, "major": 1, "children": [
    {"id": "plain", "hwid": 77, "base": "0x1000"},
    {"id": "ipv4", "hwid": 503, "base": "0x2000"}]}}],
  "streams": [{"name": "OUT", "dir": "a2c"}, {"name": "IN", "dir": "c2a", "loopback": "OUT"}]}]})";

// The card with its handles, opened once for every benchmark.
struct card : qorl::bench::bench_card {
    card() : bench_card(board) {
        plain = child(0);
        paged = child(1);
        const qorl_hw_a2c_stream_descriptor* a2c[1] = {};
        qorl_hw_accelerator_enumerate_all_a2c_streams(accelerator, a2c, 1);
        out = qorl_hw_a2c_stream_create(a2c[0], nullptr);
        qorl_hw_a2c_stream_put_descriptor(a2c[0]);
        const qorl_hw_c2a_stream_descriptor* c2a[1] = {};
        qorl_hw_accelerator_enumerate_all_c2a_streams(accelerator, c2a, 1);
        in = qorl_hw_c2a_stream_create(c2a[0], nullptr);
        qorl_hw_c2a_stream_put_descriptor(c2a[0]);
    }
    ~card() {
        qorl_hw_c2a_stream_destroy(in);
        qorl_hw_a2c_stream_destroy(out);
    }
    qorl_hw_core* plain = nullptr;
    qorl_hw_core* paged = nullptr;
    qorl_hw_a2c_stream* out = nullptr;
    qorl_hw_c2a_stream* in = nullptr;
};

card& the_card() {
    static card instance;
    return instance;
}

// Writes of one field of the core, a new value each (the count below mask).
void writes(benchmark::State& state, qorl_hw_core* core, qorl_hw_register_description field,
            uint64_t mask) {
    uint64_t value = 0;
    for (auto _ : state) {
        qorl_hw_write(core, &field, value++ & mask);
    }
    state.SetItemsProcessed(state.iterations());
}

// Reads of one field of the core.
void reads(benchmark::State& state, qorl_hw_core* core, qorl_hw_register_description field) {
    uint64_t value = 0;
    for (auto _ : state) {
        qorl_hw_read(core, &field, &value);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}

void register_write(benchmark::State& state) {
    writes(state, the_card().plain, {0x10, 0, 32}, 0xffffffff);
}
BENCHMARK(register_write);

void register_read(benchmark::State& state) {
    reads(state, the_card().plain, {0x10, 4, 8});
}
BENCHMARK(register_read);

// Whatever models the library holds for the IPv4 core take part here.
void register_read_modelled_core(benchmark::State& state) {
    reads(state, the_card().paged, {0x0, 0, 32});
}
BENCHMARK(register_read_modelled_core);

void empty_poll(benchmark::State& state) {
    auto& c = the_card();
    int delivered = 0;
    for (auto _ : state) {
        delivered += qorl_hw_a2c_stream_poll_once(
            c.out, [](const void*, uint32_t, void*) {}, nullptr);
    }
    benchmark::DoNotOptimize(delivered);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(empty_poll);

void loopback_message(benchmark::State& state) {
    auto& c = the_card();
    char payload[256] = {};
    qorl_hw_io_vec entry{payload, sizeof payload};
    for (auto _ : state) {
        qorl_hw_c2a_stream_send_io_vec(c.in, &entry, 1);
        qorl_hw_a2c_stream_poll_once(
            c.out, [](const void*, uint32_t, void*) {}, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(loopback_message);

// A card of its own: count modelled cores (IPv4, 503) under the root, the
// trace to a file or not. The accesses go to the first core.
struct sized_card : qorl::bench::bench_card {
    sized_card(int count, bool traced) : bench_card(board_of(count), traced), first(child(0)) {}
    static std::string board_of(int count) {
        std::string children;
        for (int c = 0; c < count; ++c) {
            char base[32];
            std::snprintf(base, sizeof base, "0x%x", 0x1000 * (c + 1));
            children +=
                std::string(c == 0 ? "" : ",") + R"({"hwid": 503, "base": ")" + base + "\"}";
        }
        return R"({"accelerators": [{"name": "bench", "mmios": [{"size": "0x10000000",
                "root": {"hwid": 106, "major": 1, "children": [)" +
               children + "]}}]}]}";
    }
    qorl_hw_core* first = nullptr;
};

// The cost of an access against the size of the board: the same at 4096
// modelled cores as at 16 when only cores with work due are visited.
void register_read_by_board_size(benchmark::State& state) {
    sized_card c(static_cast<int>(state.range(0)), false);
    reads(state, c.first, {0x0, 0, 32});
}
BENCHMARK(register_read_by_board_size)->Arg(16)->Arg(256)->Arg(4096);

// A traced access against an untraced one (the trace goes to a file).
void register_write_traced(benchmark::State& state) {
    sized_card c(16, state.range(0) != 0);
    writes(state, c.first, {0x0, 0, 32}, 0xffff);
}
BENCHMARK(register_write_traced)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
