// The three flash manager generations on small simulated boards: a 256 KiB
// part of 64 sectors of 4 KiB and 256-byte transfers, and what each
// generation's register map gives (independent readings of the maps).
#pragma once

#include <cstdint>
#include <string>

#include "qorl/testing/board.h"

namespace flash_test {

struct generation {
    const char* name;
    uint8_t major;
    uint8_t minor;
    uint64_t start_bit;  // address of the command start bit
    uint64_t opcode;     // address of the command opcode
    uint8_t erase_opcode;
    uint8_t read_opcode;
};

constexpr generation major_0{"major_0", 0, 5, 0x38, 0x3c, 4, 0};
constexpr generation major_1{"major_1", 1, 0, 0x2c, 0x30, 4, 0};
constexpr generation major_2{"major_2", 2, 0, 0x2c, 0x30, 2, 0};

constexpr uint64_t sector = 4096;
constexpr uint64_t memory = 256 * 1024;

// A board whose root holds the flash manager "flash"; params and init are
// JSON members added to the flash core.
inline std::string board(const generation& g, const std::string& params = "",
                         const std::string& extra = "") {
    std::string members = "\"address_width\": 16, \"sector_count\": 64";
    if (params.find("\"transfer\"") == std::string::npos) {
        members += ", \"transfer\": 256";
    }
    if (!params.empty()) {
        members += ", " + params;
    }
    qorl::testing::accelerator_description board{.mmio_name = ""};
    board.root = {.id = "root", .hardware_id = 1};
    board.root.children = {{.id = "flash",
                            .hardware_id = 66,
                            .major = g.major,
                            .minor = g.minor,
                            .base = 0x1000,
                            .size = 0x100,
                            .params = members,
                            .members = extra}};
    return qorl::testing::board_json(board);
}

}  // namespace flash_test
