// Choice of the stack a scope works on, among the stack cores of the tree.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "application.h"
#include "qorl/hw/v5/hw.h"

namespace qorl::v6 {

// Stack kinds, as a set of bits.
enum stack_kind : unsigned {
    tcp_std_stack = 1,
    udp_std_stack = 2,
    tcp_ull_stack = 4,
    udp_ull_stack = 8,
    any_stack = 15,
};

// The kinds a stack type accepts.
unsigned accepted_kinds(Application::StackType type);

// The kind of a core, 0 for a core that is no stack.
unsigned kind_of(hw::v5::core const& core);

std::uint16_t hardware_id_of(stack_kind kind);

// Keeps the wrapper at index; the others are destroyed with the list.
template <typename Wrapper>
Wrapper keep_stack(std::vector<Wrapper>& wrappers, unsigned int index) {
    if (index >= wrappers.size()) {
        // In 64 bits: the highest index must not wrap to "at least 0".
        throw std::runtime_error("Expected at least " +
                                 std::to_string(static_cast<std::uint64_t>(index) + 1) +
                                 " stack(s)");
    }
    return std::move(wrappers[index]);
}

// Builds a wrapper on every stack of the kinds that both the scope and the
// type accept, in pre-order from the root, and keeps the one at index. Every
// wrapper is built, so a stack whose component cannot be made ends the command
// whichever index is asked for.
template <typename Wrapper>
Wrapper select_stack(hw::v5::core& root, Application::StackType type, unsigned int index,
                     unsigned scope_kinds) {
    unsigned const kinds = accepted_kinds(type) & scope_kinds;
    std::vector<Wrapper> wrappers;
    for (auto at = root.begin(), end = root.end(); at != end; ++at) {
        if ((kind_of(*at) & kinds) != 0) {
            wrappers.emplace_back(*at);
        }
    }
    return keep_stack(wrappers, index);
}

}  // namespace qorl::v6
