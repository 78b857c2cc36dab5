// The card's shared state as this process maps it, which each part of the
// card works on: the card places it anew each time it maps the state, so a
// part made once sees the mapping of the moment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorl::sim {

struct state_view {
    uint8_t* base = nullptr;
    size_t size = 0;

    uint8_t* at(uint64_t offset) const { return base + offset; }
};

}  // namespace qorl::sim
