// What the memory tool tests share: the tool run as a user runs it, test
// boards of memory testers, and the testers' parameter record read back from
// their registers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "checks.h"
#include "qorl/testing/board.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"

namespace memory_test {

using qorl::bsp::testing::trace_of;

inline qorl::testing::program_result run_memory(
    std::vector<std::string> const& arguments,
    std::map<std::string, std::string> const& variables = {}) {
    return qorl::testing::run_program(qorl::testing::program_path("qorl-bsp-memory"), arguments,
                                      variables);
}

struct board_options {
    int testers = 2;
    bool shell = true;
    unsigned shell_major = 0;
    // The top-level core's params: memory count and initialisation mask. A
    // pointer, not a string: GCC 12 at -O3 warns falsely of a defaulted
    // string member in designated initialisers.
    const char* top_params = "\"memory_count\": 2, \"memories_init\": 3";
};

// A container root with a top-level core, the testers memory0, memory1, ...
// and the shell module memory_shell.
inline std::string memory_board(board_options const& options = {}) {
    qorl::testing::accelerator_description board{.uid = "mem-0001", .mmio_uid = "mem-0001-bar0"};
    board.root = {.id = "top", .hardware_id = 1, .size = 0x1000};
    board.root.children.push_back({.id = "hw_top",
                                   .hardware_id = 106,
                                   .major = 1,
                                   .base = 0x1000,
                                   .params = options.top_params});
    for (int i = 0; i < options.testers; ++i) {
        board.root.children.push_back({.id = "memory" + std::to_string(i),
                                       .hardware_id = 405,
                                       .major = 0,
                                       .base = 0x10000 + 0x1000 * static_cast<uint64_t>(i)});
    }
    if (options.shell) {
        board.root.children.push_back({.id = "memory_shell",
                                       .hardware_id = 406,
                                       .major = options.shell_major,
                                       .base = 0x20000});
    }
    return qorl::testing::board_json(board);
}

// The four bytes of the parameter record as the tester's registers hold them.
inline std::array<unsigned, 4> record_of(std::string const& tester) {
    using qorl::testing::peek;
    unsigned const first = static_cast<unsigned>(peek(tester, {0x24, 0, 4}));
    unsigned const last = static_cast<unsigned>(peek(tester, {0x24, 4, 4}));
    return {last << 4 | first, static_cast<unsigned>(peek(tester, {0x21, 0, 8})),
            static_cast<unsigned>(peek(tester, {0x20, 3, 1})),
            static_cast<unsigned>(peek(tester, {0x20, 4, 1}))};
}

}  // namespace memory_test
