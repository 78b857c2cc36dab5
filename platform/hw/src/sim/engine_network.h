// The network of the TCP or UDP engine: every stack of its kind on the card.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/model.h"

namespace qorl::sim {

// The stacks in a fixed order, the same in every process: the ULL session
// cores, then the STD stack cores; those whose engine is ready.
template <class Stack, class Layout>
std::vector<Stack> engine_network(core_context& any, uint16_t ull_session_core,
                                  uint16_t std_stack_core, bool (*ready)(core_context&),
                                  Layout (*layout_of)(const core_context&)) {
    std::vector<Stack> result;
    for (uint16_t kind : {ull_session_core, std_stack_core}) {
        for (core_context* c : any.cores_of_kind(kind)) {
            if (ready(*c)) {
                result.emplace_back(*c, layout_of(*c));
            }
        }
    }
    return result;
}

}  // namespace qorl::sim
