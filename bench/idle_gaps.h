// The first round trip after an idle gap, as idle-latency and
// futex-wake-floor time it: rounds of every gap in turn, each sample taken
// after a sleep of its gap, so that a change of the machine's load during
// a run reaches every gap alike.
#pragma once

#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "LatencyMeasurement.h"

namespace qorl::bench {

// GAP_US arguments from first on: microseconds, 0 for none (the round trip
// right after the one before, a reference).
inline std::vector<std::uint64_t> parse_gaps(int argc, char** argv, int first) {
    std::vector<std::uint64_t> gaps;
    for (int i = first; i < argc; ++i) {
        char* end = nullptr;
        errno = 0;
        unsigned long long const gap = std::strtoull(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0' || errno != 0 || argv[i][0] == '-') {
            throw std::runtime_error(std::string("not a gap in microseconds: ") + argv[i]);
        }
        gaps.push_back(gap);
    }
    if (gaps.empty()) {
        throw std::runtime_error("no gap");
    }
    return gaps;
}

inline std::uint64_t parse_count(char const* text, char const* what) {
    char* end = nullptr;
    unsigned long long const value = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || value == 0 || text[0] == '-') {
        throw std::runtime_error(std::string(what) + ": not a positive number: " + text);
    }
    return value;
}

// The caller sleeps, as a program waiting for its next event does.
inline void idle_for(std::uint64_t us) {
    if (us == 0) {
        return;
    }
    timespec pause{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000 * 1000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, &pause) == EINTR) {
    }
}

// samples rounds of every gap; round_trip() gives one sample in ticks of
// the time-stamp counter. Prints a line a gap:
//   gap US samples N min NS p50 NS p90 NS max NS
template <typename RoundTrip>
void time_gaps(std::vector<std::uint64_t> const& gaps, std::uint64_t samples, double ghz,
               RoundTrip&& round_trip) {
    std::vector<v6::Statistics> statistics;
    statistics.reserve(gaps.size());
    for (std::size_t g = 0; g < gaps.size(); ++g) {
        statistics.emplace_back(samples, ghz);
    }
    // One round trip first, untimed: the first of a run also pays for what
    // the sessions' opening left cold.
    round_trip();
    for (std::uint64_t s = 0; s < samples; ++s) {
        for (std::size_t g = 0; g < gaps.size(); ++g) {
            idle_for(gaps[g]);
            statistics[g].insert_point(s, round_trip());
        }
    }
    for (std::size_t g = 0; g < gaps.size(); ++g) {
        v6::Statistics& gap = statistics[g];
        gap.sort();
        std::printf("gap %llu samples %llu min %.0f p50 %.0f p90 %.0f max %.0f\n",
                    static_cast<unsigned long long>(gaps[g]),
                    static_cast<unsigned long long>(samples), gap.get_percentile(0),
                    gap.get_percentile(50), gap.get_percentile(90), gap.get_max());
    }
    std::fflush(stdout);
}

}  // namespace qorl::bench
