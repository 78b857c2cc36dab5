// Board descriptions for the cases the default card does not show.
#pragma once

#include <string>
#include <vector>

#include "qorl/testing/board.h"

namespace qorl::config_test {

// Each member has a default, so a designated initializer may leave any out.
struct ull_options {
    int filter_minor = 1;    // 0: no UDP session copy
    int ethernet_minor = 1;  // 0: no flow control
    bool filter = true;
    std::string params{};         // extra "params" members of the stack core
    std::string filter_params{};  // and of its filter
    std::string ipv4_params{};    // and of its IPv4 sub-core
};

struct stack_description {
    qorl::testing::core_description core;
    bool tcp = false;
};

// A TCP ULL (507) or UDP ULL (524) stack with its sub-cores.
inline stack_description ull_stack(std::string const& id, uint16_t hardware_id, unsigned base,
                                   ull_options const& options = {}) {
    auto sub = [&](uint16_t hwid, int minor, unsigned offset, std::string const& params = "") {
        return qorl::testing::core_description{.hardware_id = hwid,
                                               .minor = unsigned(minor),
                                               .base = base + offset,
                                               .size = 4096,
                                               .params = params};
    };
    qorl::testing::core_description stack{
        .id = id, .hardware_id = hardware_id, .base = base, .size = 4096, .params = options.params};
    stack.children = {sub(502, options.ethernet_minor, 0x1000),
                      sub(503, 0, 0x2000, options.ipv4_params), sub(504, 0, 0x3000),
                      sub(505, 1, 0x4000), sub(hardware_id == 507 ? 506 : 523, 0, 0x5000)};
    if (options.filter) {
        stack.children.push_back(sub(514, options.filter_minor, 0x6000, options.filter_params));
    }
    return {stack, hardware_id == 507};
}

// A TCP STD (59) or UDP STD (60) stack.
inline stack_description std_stack(std::string const& id, uint16_t hardware_id, unsigned base) {
    const bool tcp = hardware_id == 59;
    return {{.id = id,
             .hardware_id = hardware_id,
             .major = tcp ? 2u : 1u,
             .minor = tcp ? 3u : 5u,
             .base = base,
             .size = 4096},
            tcp};
}

// One accelerator whose root holds the given stacks in order; each TCP stack
// gets the event streams the card needs.
inline std::string board_of(std::vector<stack_description> const& stacks) {
    qorl::testing::accelerator_description board{.mmio_size = 1048576};
    board.root = {.id = "top", .hardware_id = 106, .major = 1, .base = 0, .size = 4096};
    int tcp = 0;
    for (auto const& stack : stacks) {
        board.root.children.push_back(stack.core);
        if (stack.tcp) {
            for (auto& stream : qorl::testing::tcp_event_streams(stack.core.id, tcp++)) {
                board.streams.push_back(stream);
            }
        }
    }
    return qorl::testing::board_json(board);
}

}  // namespace qorl::config_test
