// What the text parser and the text builder of the FIX engine core share:
// the field separator, a day in microseconds, a little-endian word and a
// civil date.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorl::sim::fix_wire::text_internal {

inline constexpr char soh = '\x01';
inline constexpr uint64_t microseconds_a_day = 86400ull * 1000000;

inline uint64_t get(const uint8_t* at, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) {
        value |= static_cast<uint64_t>(at[i]) << (8 * i);
    }
    return value;
}

struct date {
    unsigned year = 0, month = 0, day = 0;
};

}  // namespace qorl::sim::fix_wire::text_internal
