// A field's bytes where they lie in the card's state: read and written
// little-endian, touching only the field's own bytes (1 to 8), so that a
// field at the end of a page never reaches past it. The register engine and
// the engines that keep their session pages at hand share them; inlined
// always, so that a field known where it is used costs a load and a store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sim/model.h"

namespace qorl::sim {

[[gnu::always_inline]] inline unsigned field_bytes(const qorl_hw_register_description& f) {
    return (f.low + f.width + 7u) / 8u;
}

// The bytes of a field (1 to 8) in one move of their size where there is
// one, not a copy of any length.
[[gnu::always_inline]] inline uint64_t load_bytes(const uint8_t* at, unsigned bytes) {
    uint64_t raw = 0;
    switch (bytes) {
        case 1:
            return *at;
        case 2: {
            uint16_t half = 0;
            std::memcpy(&half, at, 2);
            return half;
        }
        case 4: {
            uint32_t word = 0;
            std::memcpy(&word, at, 4);
            return word;
        }
        case 8:
            std::memcpy(&raw, at, 8);
            return raw;
        default:
            std::memcpy(&raw, at, bytes);
            return raw;
    }
}

[[gnu::always_inline]] inline void store_bytes(uint8_t* at, uint64_t raw, unsigned bytes) {
    switch (bytes) {
        case 1:
            *at = static_cast<uint8_t>(raw);
            return;
        case 2: {
            const auto half = static_cast<uint16_t>(raw);
            std::memcpy(at, &half, 2);
            return;
        }
        case 4: {
            const auto word = static_cast<uint32_t>(raw);
            std::memcpy(at, &word, 4);
            return;
        }
        case 8:
            std::memcpy(at, &raw, 8);
            return;
        default:
            std::memcpy(at, &raw, bytes);
            return;
    }
}

// A field (1 to 64 bits) whose first byte is at.
[[gnu::always_inline]] inline uint64_t read_field(const uint8_t* at,
                                                  const qorl_hw_register_description& f) {
    return (load_bytes(at, field_bytes(f)) >> f.low) & mask_of(f.width);
}

[[gnu::always_inline]] inline void write_field(uint8_t* at, const qorl_hw_register_description& f,
                                               uint64_t value) {
    const unsigned bytes = field_bytes(f);
    const uint64_t mask = mask_of(f.width) << f.low;
    const uint64_t bits = (value & mask_of(f.width)) << f.low;
    store_bytes(at, (load_bytes(at, bytes) & ~mask) | bits, bytes);
}

// The fields of addresses first..last of a block's pages, placed once
// (core_context::page_fields): each then costs a load or a store.
class page_fields {
  public:
    page_fields() = default;  // none placed
    page_fields(const core_context& core, size_t block, uint64_t first, uint64_t last)
        : first_(first), length_(last - first + 1) {
        if (auto run = core.page_fields(block, first, last)) {
            run_ = *run;
        }
    }

    // A field's first byte in page, or null where the caller goes through
    // the core: a field outside the range, a page at or beyond the count,
    // a range the core did not place.
    [[gnu::always_inline]] uint8_t* at(uint32_t page, const qorl_hw_register_description& f) const {
        if (page >= run_.pages || f.width < 1 || f.low + f.width > 64 || f.address < first_ ||
            f.address - first_ > length_ || field_bytes(f) > length_ - (f.address - first_)) {
            return nullptr;
        }
        return run_.first + page * run_.stride + (f.address - first_);
    }

  private:
    uint64_t first_ = 0;
    uint64_t length_ = 0;
    core_context::page_run run_;
};

}  // namespace qorl::sim
