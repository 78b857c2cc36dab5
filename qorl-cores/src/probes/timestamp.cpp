// Probe time stamps: parsing the two formats, printing them, and the
// difference of two stamps of one format. Pure functions.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "qorl/cores_c/probes_timestamp.h"

namespace {

constexpr uint64_t ns_per_second = 1000000000u;
constexpr double fns_unit = 1.0 / 65536.0;  // ns

uint64_t little_endian(const uint8_t* bytes, unsigned count) {
    uint64_t value = 0;
    for (unsigned i = count; i > 0; --i) {
        value = value << 8 | bytes[i - 1];
    }
    return value;
}

// The digits that continue the nanosecond digits for a fraction of a
// nanosecond: six significant ones, after as many zeros as their place needs
// ("5" for one half, "0000152588" for one 65536th); empty for 0.
void fraction_digits(uint16_t fns, char (&digits)[24]) {
    digits[0] = '\0';
    if (fns == 0) {
        return;
    }
    const double value = fns * fns_unit;
    char text[sizeof digits + 2];  // "0." and the digits
    // Below 1e-4 "%g" turns to exponent form; these are the same six
    // significant digits in fixed form.
    if (value < 1e-4) {
        std::snprintf(text, sizeof text, "%.10f", value);
    } else {
        std::snprintf(text, sizeof text, "%g", value);
    }
    // Every value lies in (0, 1): the text starts "0.".
    std::snprintf(digits, sizeof digits, "%s", text + 2);
}

// The main part, then the fraction's digits in the rest of the buffer.
int print(uint64_t seconds, uint64_t nanoseconds, uint16_t fns, char* buffer, size_t size) {
    if (buffer == nullptr && size != 0) {
        errno = EINVAL;
        return -1;
    }
    const int main_length =
        std::snprintf(buffer, size, "%" PRIu64 ".%09" PRIu64, seconds, nanoseconds);
    if (main_length < 0) {
        return -1;
    }
    char digits[24];
    fraction_digits(fns, digits);
    const auto used = static_cast<size_t>(main_length);
    if (used < size) {
        std::snprintf(buffer + used, size - used, "%s", digits);
    }
    return main_length + static_cast<int>(std::strlen(digits));
}

// Magnitudes in units of 1/65536 ns: 96 bits of seconds and nanoseconds
// hold any stamp of either format.
using fine_time = unsigned __int128;

fine_time fine(uint64_t total_nanoseconds, uint16_t fns) {
    return static_cast<fine_time>(total_nanoseconds) << 16 | fns;
}

fine_time fine(uint64_t seconds, uint64_t nanoseconds, uint16_t fns) {
    return (static_cast<fine_time>(seconds) * ns_per_second + nanoseconds) << 16 | fns;
}

qorl_probes_duration duration(fine_time first, fine_time second) {
    qorl_probes_duration result{};
    result.positive = second > first ? 1 : 0;
    const fine_time difference = second > first ? second - first : first - second;
    const fine_time nanoseconds = difference >> 16;
    result.fns = static_cast<uint16_t>(difference & 0xffff);
    result.seconds = static_cast<uint64_t>(nanoseconds / ns_per_second);
    result.nanoseconds = static_cast<uint32_t>(nanoseconds % ns_per_second);
    return result;
}

}  // namespace

extern "C" {

qorl_probes_ts_64_v1 qorl_probes_ts_parse_64_v1(const void* bytes) {
    qorl_probes_ts_64_v1 ts{};
    if (bytes == nullptr) {
        errno = EINVAL;
        return ts;
    }
    const auto* b = static_cast<const uint8_t*>(bytes);
    ts.fns = static_cast<uint16_t>(little_endian(b, 2));
    ts.nanoseconds = little_endian(b + 2, 6);
    return ts;
}

qorl_probes_ts_96_v1 qorl_probes_ts_parse_96_v1(const void* bytes) {
    qorl_probes_ts_96_v1 ts{};
    if (bytes == nullptr) {
        errno = EINVAL;
        return ts;
    }
    const auto* b = static_cast<const uint8_t*>(bytes);
    ts.fns = static_cast<uint16_t>(little_endian(b, 2));
    ts.nanoseconds = static_cast<uint32_t>(little_endian(b + 2, 4));
    ts.seconds = little_endian(b + 6, 6);
    return ts;
}

int qorl_probes_ts_print_64_v1(const qorl_probes_ts_64_v1* ts, char* buffer, size_t size) {
    if (ts == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // In whole numbers: a double would round the last of the nine decimals
    // of a large stamp.
    return print(ts->nanoseconds / ns_per_second, ts->nanoseconds % ns_per_second, ts->fns, buffer,
                 size);
}

int qorl_probes_ts_print_96_v1(const qorl_probes_ts_96_v1* ts, char* buffer, size_t size) {
    if (ts == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return print(ts->seconds, ts->nanoseconds, ts->fns, buffer, size);
}

qorl_probes_duration qorl_probes_ts_64_v1_to_duration(const qorl_probes_ts_64_v1* first,
                                                      const qorl_probes_ts_64_v1* second) {
    if (first == nullptr || second == nullptr) {
        errno = EINVAL;
        return qorl_probes_duration{};
    }
    return duration(fine(first->nanoseconds, first->fns), fine(second->nanoseconds, second->fns));
}

qorl_probes_duration qorl_probes_ts_96_v1_to_duration(const qorl_probes_ts_96_v1* first,
                                                      const qorl_probes_ts_96_v1* second) {
    if (first == nullptr || second == nullptr) {
        errno = EINVAL;
        return qorl_probes_duration{};
    }
    return duration(fine(first->seconds, first->nanoseconds, first->fns),
                    fine(second->seconds, second->nanoseconds, second->fns));
}

}  // extern "C"
