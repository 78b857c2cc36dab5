// The test boards of the board-support tests, the shipped card of every board
// type, and the accelerators of the card of a test opened through the
// binding layer.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "checks.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/testing/testing.h"

namespace qorl::bsp::testing {

inline std::string board(std::string const& name) {
    std::ifstream file(qorl::testing::source_path("qorl-bsp/tests/boards/" + name + ".json"));
    if (!file) {
        throw std::runtime_error("no test board " + name);
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The shipped card of every board type.
inline std::string board_types() {
    return source_text("platform/hw/boards/board-types.json");
}

// A machine of accelerators that each lack a part a board needs.
inline std::string broken_machine() {
    return source_text("qorl-bsp/tests/board/broken.json");
}

// The accelerator at that position of the library's list.
inline qorl::hw::v5::accelerator_descriptor accelerator_at(std::size_t position) {
    return qorl::hw::v5::enumerate_accelerators().at(position);
}

// The root core of the accelerator at that position.
inline qorl::hw::v5::core root_of(std::size_t position) {
    qorl::hw::v5::accelerator const accelerator(accelerator_at(position));
    qorl::hw::v5::mmio const region(accelerator.enumerate_mmios().at(0));
    return qorl::hw::v5::core_tree(region).root();
}

}  // namespace qorl::bsp::testing
