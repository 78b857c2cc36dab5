// Pattern generation and verification of qorl-net-hw-tester per byte,
// against memcpy and memcmp over the same buffers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "application.h"

namespace {

// Each Arg becomes a separate run, read back as state.range(0) and used as the buffer length in
// bytes, from 1460 up to 1 << 20 = 1048576. The benchmarks share this list so that their rates can
// be compared size by size.
void buffer_sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1460)->Arg(8992)->Arg(64 * 1024)->Arg(1 << 20);
}

void BM_memcpy(benchmark::State& state) {
    std::vector<std::uint8_t> from(static_cast<std::size_t>(state.range(0)), 1);
    std::vector<std::uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        // Passing the pointer out and then clobbering memory makes the compiler treat the copied
        // bytes as read. Without the pair it could drop the copy, since nothing else uses the
        // result.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_memcpy)->Apply(buffer_sizes);

void BM_fill_pattern(benchmark::State& state) {
    std::vector<std::uint8_t> to(static_cast<std::size_t>(state.range(0)));
    std::uint64_t offset = 0;
    for (auto _ : state) {
        // The offset grows by one per iteration, so successive calls start the pattern at a
        // different place.
        qorl::v6::fill_pattern(to.data(), to.size(), offset++);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_fill_pattern)->Apply(buffer_sizes);

void BM_memcmp(benchmark::State& state) {
    std::vector<std::uint8_t> a(static_cast<std::size_t>(state.range(0)));
    qorl::v6::fill_pattern(a.data(), a.size(), 300);
    // An equal copy in its own storage: memcmp finds no difference that would let it stop before
    // the end.
    std::vector<std::uint8_t> b = a;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), a.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_memcmp)->Apply(buffer_sizes);

void BM_verify_all(benchmark::State& state) {
    std::vector<std::uint8_t> message(static_cast<std::size_t>(state.range(0)));
    // Generated at offset 300, the same value given to is_rx_data_valid below; the two have to
    // change together.
    qorl::v6::fill_pattern(message.data(), message.size(), 300);
    qorl::v6::SessionConfiguration all;
    all.verify = qorl::v6::SessionConfiguration::all;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qorl::v6::is_rx_data_valid(
            all, 300, message.data(), static_cast<std::uint32_t>(message.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_verify_all)->Apply(buffer_sizes);

}  // namespace

BENCHMARK_MAIN();
