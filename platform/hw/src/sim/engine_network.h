// The network of the TCP or UDP engine: every stack of its kind on the card.
#pragma once

#include <cstdint>
#include <memory>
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

// The network gathered anew into self's memo.
template <class Memo, class Layout>
[[gnu::noinline]] Memo& gather_engine_network(core_context& self, uint16_t ull_session_core,
                                              uint16_t std_stack_core, bool (*ready)(core_context&),
                                              Layout (*layout_of)(const core_context&),
                                              const void* mapping) {
    auto made = std::make_shared<Memo>();
    made->stacks = engine_network<typename decltype(made->stacks)::value_type>(
        self, ull_session_core, std_stack_core, ready, layout_of);
    made->mapping = mapping;
    return self.keep_engine_memo(std::move(made));
}

// The network as the engine on core self keeps it in this process, with
// what the engine looks up in it (Memo: a struct with the members stacks
// and mapping, default-constructible), gathered once: the stacks of a card
// are fixed while its state stays mapped where it was (a state made anew
// maps elsewhere, and is gathered again).
// mapping: self.area(), when the caller has it at hand.
// Asked by every hook: the gathering, rare, is kept out of the way.
template <class Memo, class Layout>
Memo& engine_network_memo(core_context& self, uint16_t ull_session_core, uint16_t std_stack_core,
                          bool (*ready)(core_context&), Layout (*layout_of)(const core_context&),
                          const void* mapping) {
    Memo* memo = self.engine_memo<Memo>();
    if (memo != nullptr && memo->mapping == mapping) [[likely]] {
        return *memo;
    }
    return gather_engine_network<Memo>(self, ull_session_core, std_stack_core, ready, layout_of,
                                       mapping);
}

template <class Memo, class Layout>
Memo& engine_network_memo(core_context& self, uint16_t ull_session_core, uint16_t std_stack_core,
                          bool (*ready)(core_context&), Layout (*layout_of)(const core_context&)) {
    return engine_network_memo<Memo>(self, ull_session_core, std_stack_core, ready, layout_of,
                                     self.area());
}

}  // namespace qorl::sim
