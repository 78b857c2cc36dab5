/*
 * Times round trips with the processor's tick counter and turns the ticks into a latency table in
 * nanoseconds. Statistics has two phases: samples are inserted by index, then sort() closes
 * insertion and opens the percentile reads, and a call in the wrong phase throws. The thread
 * should be pinned before the first time stamp, because a difference is refused when its two ends
 * come from different CPUs.
 */
#include "LatencyMeasurement.h"

#include <cpuid.h>
#include <pthread.h>
#include <sched.h>
#include <x86intrin.h>

#include <algorithm>
#include <iomanip>
#include <stdexcept>
#include <string>

namespace qorl::v6 {

namespace {

constexpr int cpu_set_size = 1024;
// Ties the limit checked in bind_to_cpu to the real number of bits in cpu_set_t.
static_assert(sizeof(cpu_set_t) * 8 == cpu_set_size);

// CPUID 0x80000001, EDX bit 27: the processor has rdtscp.
constexpr unsigned int rdtscp_bit = 1u << 27;

// Linux writes each CPU's number into TSC_AUX only when the processor says it
// has rdtscp. Some virtual machines run the instruction without saying so:
// the value is then the host's, and changes whenever the host moves the
// virtual CPU, under a thread that never left its CPU.
bool aux_names_the_cpu() {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid returns 0 when the processor lacks this leaf, and edx is then not consulted.
    return __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) != 0 && (edx & rdtscp_bit) != 0;
}

// Evaluated once at start, so that now() does not run cpuid inside the timed interval.
bool const aux_is_the_cpu = aux_names_the_cpu();

}  // namespace

Stopwatch::timestamp Stopwatch::now() {
    unsigned int aux = 0;
    std::uint64_t const tsc = __rdtscp(&aux);
    if (!aux_is_the_cpu) {
        // The kernel's own answer, read just after the counter.
        aux = static_cast<unsigned int>(sched_getcpu());
    }
    return timestamp{aux, tsc};
}

std::uint64_t Stopwatch::diff_timestamps(timestamp const& before, timestamp const& after) {
    if (before.coreId != after.coreId) {
        throw std::runtime_error("Time stamps taken on different CPUs (" +
                                 std::to_string(before.coreId) + ", " +
                                 std::to_string(after.coreId) + ")");
    }
    // Unsigned: before must be the earlier stamp, or the result wraps to a huge count.
    return after.tsc - before.tsc;
}

Statistics::Statistics(std::uint64_t count, double cpu_frequency)
    : count_(count), samples_(count, 0), cpu_frequency_(cpu_frequency) {}

void Statistics::insert_point(std::uint64_t index, std::uint64_t ticks) {
    if (sorted_) {
        throw std::runtime_error("Cannot insert point in sorted stats");
    }
    // at() throws for an index of count or more.
    samples_.at(index) = ticks;
}

void Statistics::sort() {
    std::sort(samples_.begin(), samples_.end());
    sorted_ = true;
}

double Statistics::get_percentile(double p) const {
    if (!sorted_) {
        throw std::runtime_error("Cannot get point in raw stats");
    }
    // Truncates to an index: with 1000 samples, 99.99 gives 999.9, hence sample 999, the largest.
    // A p of 100 would give 1000, past the end, which is why the maximum has its own method.
    auto const index = static_cast<std::uint64_t>(p * static_cast<double>(count_) / 100);
    return static_cast<double>(samples_.at(index)) / cpu_frequency_;
}

double Statistics::get_max() const {
    if (!sorted_) {
        throw std::runtime_error("Cannot get point in raw stats");
    }
    // With no samples, count_ - 1 wraps and at() throws.
    return static_cast<double>(samples_.at(count_ - 1)) / cpu_frequency_;
}

std::ostream& operator<<(std::ostream& out, Percentile const& percentile) {
    std::ios_base::fmtflags const flags = out.flags();
    out << std::fixed << std::setprecision(1) << std::setw(12) << percentile.value;
    out.flags(flags);
    return out;
}

void print_report(std::ostream& out, Statistics const& statistics) {
    struct row {
        char const* label;
        double percentile;  // negative: the maximum
    };
    static constexpr row rows[] = {
        {"min", 0},
        {"50", 50},
        {"75", 75},
        {"90", 90},
        {"95", 95},
        {"99", 99},
        {"99.9", 99.9},
        {"99.99", 99.99},
        {"99.999", 99.999},
        {"99.9999", 99.9999},
        {"99.99999", 99.99999},
        {"max", -1},
    };
    char const* const rule = "+------------+--------------+\n";
    out << rule << "| Percentile | Latency (ns) |\n" << rule;
    for (row const& r : rows) {
        // The negative marker of the last row selects get_max().
        double const value =
            r.percentile < 0 ? statistics.get_max() : statistics.get_percentile(r.percentile);
        // std::left persists until changed, so std::right is set again before the number; setw
        // covers one item only.
        out << "| " << std::left << std::setw(10) << r.label << std::right << " | " << std::setw(12)
            << value << " |\n";
    }
    out << rule << std::flush;
}

void bind_to_cpu(int cpu) {
    if (cpu > cpu_set_size - 1) {
        throw std::runtime_error("Invalid CPU " + std::to_string(cpu) + " > CPU_SETSIZE(" +
                                 std::to_string(cpu_set_size) + ")");
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    // On success the thread already runs on that CPU. The call fails for a CPU that is absent or
    // not permitted to the process.
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) {
        throw std::runtime_error("Failed to bind to CPU " + std::to_string(cpu) + "\n");
    }
}

}  // namespace qorl::v6
