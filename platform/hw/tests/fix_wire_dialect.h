// A small dialect of the simulated FIX core, shared by its tests and its
// fuzzer.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/fix_wire/text.h"

namespace qorl::sim::fix_wire::small_dialect {

// Microseconds from the epoch to the first of a month, for the month table.
inline constexpr uint64_t jan_2024 = 1704067200ull * 1000000;
inline constexpr uint64_t feb_2024 = 1706745600ull * 1000000;
inline constexpr uint64_t mar_2024 = 1709251200ull * 1000000;

inline entry e(uint16_t tag, bool mandatory, bool forward = true, uint16_t msgtype = 0) {
    entry x;
    x.tag = tag;
    x.msgtype = msgtype;
    x.mandatory = mandatory;
    x.forward = forward;
    return x;
}

inline uint16_t type_of(const char* t) {
    return static_cast<uint16_t>(static_cast<uint8_t>(t[0]) |
                                 (t[1] != 0 ? static_cast<uint8_t>(t[1]) << 8 : 0));
}

// A small dialect: the session messages a test needs and one order message
// "D" with a currency, a price that may not be 0, a side of 1 or 2, a
// symbol of at most 8 characters, a date, a timestamp and a group.
inline dictionary dialect(const char* comp_id = "CARD") {
    dictionary d;
    d.comp_id = comp_id;
    d.tags = {
        {8, string_type},
        {9, uint_type},
        {35, string_type},
        {49, string_type},
        {56, string_type},
        {34, uint_type},
        {52, timestamp_type},
        {43, boolean_type},
        {112, string_type},
        {98, int_type},
        {108, int_type},
        {141, boolean_type},
        {15, currency_type},
        {44, decimal_type, not_zero},
        {54, char_type, accepted_values, 0x3132},
        {38, udecimal_type},
        {55, string_type, max_length, 8},
        {75, date_type},
        {60, timestamp_type},
        {78, uint_type},
        {79, string_type},
        {80, udecimal_type},
        {40, char_type, accepted_ranges, 0x43413331},
    };
    auto in = [&](const char* type, std::vector<entry> list) {
        for (entry x : list) {
            x.msgtype = type_of(type);
            d.templates.push_back(x);
        }
    };
    in("0", {e(112, false)});
    in("1", {e(112, true)});
    in("A", {e(98, true), e(108, true), e(141, false)});
    in("D", {e(55, true), e(54, true), e(38, true), e(44, false, false), e(15, false), e(75, false),
             e(60, false), e(78, false), e(40, false)});
    d.commons = {e(49, true), e(56, true), e(34, true), e(52, true), e(43, false)};
    entry start = e(78, true);
    start.group_start = true;
    entry separator = e(79, true);
    separator.separator = true;
    d.groups = {start, separator, e(80, false)};
    d.currencies = {{'E' | 'U' << 8 | 'R' << 16, 978}, {'U' | 'S' << 8 | 'D' << 16, 840}, {0, 0}};
    d.start_year = 2024;
    d.start_month = 1;
    d.month_starts = {jan_2024, feb_2024, mar_2024};
    return d;
}

}  // namespace qorl::sim::fix_wire::small_dialect
