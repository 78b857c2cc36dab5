// Writing and verifying a 64 MiB firmware image through the flash component
// on the simulated card: the cost of the register accesses behind every
// flash word (each sector is erased, written, read back and compared, then
// the image is read again as a firmware check does). Well under a minute is
// the aim.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_card.h"
#include "qorl/cores_c/flash.h"
#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"

namespace {

constexpr uint64_t image_size = 64ull << 20;
constexpr uint64_t sector = 64 << 10;

// A 256 MiB part of 64 KiB sectors with 512-byte transfers and a 96 MiB
// primary program section.
const char board[] = R"({"accelerators": [{"name": "bench",
  "mmios": [{"root": {"hwid": 106, "major": 1, "children": [
    {"id": "flash", "hwid": 66, "major": 1, "base": "0x1000", "size": "0x100",
     "params": {"address_width": 26, "sector_count": 4096, "transfer": 512,
       "sections": "PROGRAM 0 0x6000000; PROGRAM 0x6000000 0x6000000; USER 0xc000000 0x2000000; PARAMS 0xe000000 0x1000000; PARAMS 0xf000000 0x1000000"}}]}}]}]})";

struct card : qorl::bench::bench_card {
    card() : bench_card(board), flash(qorl_flash_create(root())) {}
    ~card() { qorl_flash_destroy(flash); }
    qorl_flash* flash = nullptr;
};

void write_and_verify_64_mib_image(benchmark::State& state) {
    card c;
    if (c.flash == nullptr) {
        state.SkipWithError("no flash");
        return;
    }
    qorl_flash_section* program = qorl_flash_get_section_pgm(c.flash);
    std::vector<uint8_t> image(image_size);
    for (uint64_t i = 0; i < image_size; ++i) {
        image[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    }
    std::vector<uint8_t> read(sector);
    for (auto _ : state) {
        // As the firmware tool flashes: one sector a call, then a check.
        for (uint64_t offset = 0; offset < image_size; offset += sector) {
            if (qorl_flash_write_section(program, image.data() + offset, offset, sector) != 0) {
                state.SkipWithError("write failed");
                return;
            }
        }
        for (uint64_t offset = 0; offset < image_size; offset += sector) {
            if (qorl_flash_read_section(program, read.data(), offset, sector) != 0 ||
                std::equal(read.begin(), read.end(), image.begin() + offset) == false) {
                state.SkipWithError("check failed");
                return;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image_size));
}
BENCHMARK(write_and_verify_64_mib_image)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
