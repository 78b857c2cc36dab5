// What both latency tests measure with: time stamps of the processor's
// counter, the samples of a run with their percentiles, and the pinning of
// the one thread to one CPU.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace qorl::v6 {

class Stopwatch {
  public:
    struct timestamp {
        // TSC_AUX: on Linux, the CPU (the kernel's CPU number where the
        // processor does not announce rdtscp, and TSC_AUX means nothing).
        std::uint32_t coreId = 0;
        std::uint64_t tsc = 0;
    };

    // One rdtscp: the counter and the processor it was read on.
    static timestamp now();
    // Ticks from before to after; both must come from one CPU.
    static std::uint64_t diff_timestamps(timestamp const& before, timestamp const& after);
};

// count samples in ticks, stored by index, read in nanoseconds once sorted.
class Statistics {
  public:
    Statistics(std::uint64_t count, double cpu_frequency);

    void insert_point(std::uint64_t index, std::uint64_t ticks);
    void sort();
    // p in percent: the sample at p * count / 100, in nanoseconds.
    double get_percentile(double p) const;
    double get_max() const;

    std::uint64_t count() const { return count_; }
    bool sorted() const { return sorted_; }

  private:
    bool sorted_ = false;
    std::uint64_t count_;
    std::vector<std::uint64_t> samples_;
    double cpu_frequency_;  // GHz: ticks / GHz = nanoseconds
};

struct Percentile {
    double value = 0;
};

// Fixed point, one decimal, width 12.
std::ostream& operator<<(std::ostream& out, Percentile const& percentile);

// The percentile table of a sorted run.
void print_report(std::ostream& out, Statistics const& statistics);

// Pins the calling thread to cpu.
void bind_to_cpu(int cpu);

}  // namespace qorl::v6
