// A simulated card with a FIX engine core, opened through the binding layer as
// the library opens it, and its register trace read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "qorl/hw/sim.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/testing/card.h"
#include "qorl/testing/testing.h"

namespace fix_test {

// Root "top" (no model) with the FIX engine core "fix" below it (8 tags, 2
// currency slots, 3 month slots, 4 sessions) and a plain-storage core
// "plain".
inline std::string engine_board(int major = 2) {
    return R"({"accelerators": [{"name": "acc", "mmios": [{"name": "bar0", "root": {
      "id": "top", "hwid": 1, "size": "0x1000", "children": [
      {"id": "fix", "hwid": 562, "major": )" +
           std::to_string(major) + R"(, "minor": 1, "base": "0x1000", "size": "0x1000",
       "params": {"name": "fixA", "tags": 8, "currencies": 2, "months": 3, "sessions": 4}},
      {"id": "plain", "hwid": 2, "base": "0x2000", "size": "0x1000"}]}}]}]})";
}

// Accelerator 0, its first MMIO, its tree and the root, as binding owners.
struct bound_card {
    qorl::hw::v5::accelerator accelerator{qorl::hw::v5::enumerate_accelerators().at(0)};
    qorl::hw::v5::mmio mmio{accelerator.enumerate_mmios().at(0)};
    qorl::hw::v5::core_tree tree{mmio};
    qorl::hw::v5::core root{tree.root()};
};

// One access of the trace: kind (W, R, L, U), address, low bit, width, value.
struct access {
    char kind;
    uint64_t address = 0;
    unsigned low = 0;
    unsigned width = 0;
    uint64_t value = 0;

    friend bool operator==(const access& a, const access& b) {
        return std::tie(a.kind, a.address, a.low, a.width, a.value) ==
               std::tie(b.kind, b.address, b.low, b.width, b.value);
    }
    friend std::ostream& operator<<(std::ostream& out, const access& a) {
        out << a.kind;
        if (a.kind == 'W' || a.kind == 'R') {
            out << " 0x" << std::hex << a.address << std::dec << ':' << a.low << ':' << a.width
                << " = 0x" << std::hex << a.value << std::dec;
        }
        return out;
    }
};

inline access W(uint64_t address, unsigned low, unsigned width, uint64_t value) {
    return {'W', address, low, width, value};
}

// The FIX core's accesses since the last call: writes, locks and unlocks, and
// with reads the reads too.
inline std::vector<access> take(bool with_reads = false) {
    std::vector<access> result;
    for (const auto& record : qorl::testing::take_trace()) {
        if (record.core != "fix") {
            continue;
        }
        if (record.kind == 'R' && !with_reads) {
            continue;
        }
        result.push_back({record.kind, record.address, record.low, record.width, record.value});
    }
    return result;
}

// Only the writes.
inline std::vector<access> writes_of(const std::vector<access>& accesses) {
    std::vector<access> result;
    for (const access& a : accesses) {
        if (a.kind == 'W') {
            result.push_back(a);
        }
    }
    return result;
}

}  // namespace fix_test
