// The latency tests' samples, percentiles and report, and the CPU pinning.
#include <gtest/gtest.h>
#include <sched.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LatencyMeasurement.h"

namespace qorl::v6 {
namespace {

// Turns the outcome of a call into a string, so that EXPECT_EQ can compare the exact message. A
// call that throws nothing gives "no exception", which fails the comparison; a thrown object not
// derived from std::exception passes through.
template <typename F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (std::exception const& error) {
        return error.what();
    }
    return "no exception";
}

TEST(statistics, percentiles_index_the_sorted_samples) {
    Statistics hundred(100, 2.0);
    for (std::uint64_t i = 0; i < 100; ++i) {
        // Stored in descending order, 198 ticks at index 0 down to 0 at index 99, so the expected
        // values below hold only if sort() really reorders them.
        hundred.insert_point(i, (99 - i) * 2);  // sorted, sample k is 2k ticks
    }
    EXPECT_EQ(error_of([&] { hundred.get_percentile(50); }), "Cannot get point in raw stats");
    EXPECT_EQ(error_of([&] { hundred.get_max(); }), "Cannot get point in raw stats");
    EXPECT_THROW(hundred.insert_point(100, 1), std::out_of_range);
    hundred.sort();
    EXPECT_TRUE(hundred.sorted());
    EXPECT_EQ(error_of([&] { hundred.insert_point(0, 1); }), "Cannot insert point in sorted stats");
    struct row {
        double percentile;
        double nanoseconds;  // 2k ticks at 2 GHz: k
    };
    // A fractional position is cut down, not rounded or interpolated: among 100 samples 12.5 gives
    // sample 12, and 99.99999 still gives the last one, 99.
    const row rows[] = {{0, 0}, {50, 50}, {99, 99}, {99.9, 99}, {99.99999, 99}, {12.5, 12}};
    for (row const& r : rows) {
        SCOPED_TRACE(r.percentile);
        EXPECT_DOUBLE_EQ(hundred.get_percentile(r.percentile), r.nanoseconds);
    }
    EXPECT_DOUBLE_EQ(hundred.get_max(), 99);

    // With a single sample every percentile lands on it: 21 ticks at 0.5 GHz are 42 ns.
    Statistics one(1, 0.5);
    one.insert_point(0, 21);
    one.sort();
    EXPECT_DOUBLE_EQ(one.get_percentile(0), 42);
    EXPECT_DOUBLE_EQ(one.get_percentile(99.99999), 42);
    EXPECT_DOUBLE_EQ(one.get_max(), 42);
}

TEST(statistics, report_box_to_the_byte) {
    Statistics one(1, 1.0);
    one.insert_point(0, 1234567);
    one.sort();
    std::ostringstream out;
    print_report(out, one);
    // At 1 GHz ticks equal nanoseconds; six significant digits turn 1234567 into 1.23457e+06.
    // Dropping one leading space below leaves 12 characters, the width of "Latency (ns)".
    std::string const value = "  1.23457e+06";
    std::string expected =
        "+------------+--------------+\n"
        "| Percentile | Latency (ns) |\n"
        "+------------+--------------+\n";
    for (char const* label :
         {"min       ", "50        ", "75        ", "90        ", "95        ", "99        ",
          "99.9      ", "99.99     ", "99.999    ", "99.9999   ", "99.99999  ", "max       "}) {
        expected += std::string("| ") + label + " | " + value.substr(1) + " |\n";
    }
    expected += "+------------+--------------+\n";
    EXPECT_EQ(out.str(), expected);

    Statistics small(2, 2.0);
    small.insert_point(0, 3);
    small.insert_point(1, 2500);
    small.sort();
    std::ostringstream rows;
    print_report(rows, small);
    EXPECT_NE(rows.str().find("| min        |          1.5 |\n"), std::string::npos);
    EXPECT_NE(rows.str().find("| max        |         1250 |\n"), std::string::npos);
}

TEST(statistics, percentile_prints_one_decimal_and_keeps_the_flags_not_the_precision) {
    // 2.25 is exact in binary, so the tie rounds to the even digit, 2.2, padded to 12 characters.
    // The 7.0 after it would print as 7.0 if fixed notation with one decimal stayed on the stream.
    std::ostringstream out;
    out << Percentile{2.25} << "|" << 7.0 << "|" << std::hex << 255;
    EXPECT_EQ(out.str(), "         2.2|7|ff");
}

TEST(statistics, time_stamps_of_one_cpu) {
    Stopwatch::timestamp const before{3, 100};
    Stopwatch::timestamp const after{3, 250};
    EXPECT_EQ(Stopwatch::diff_timestamps(before, after), 150u);
    EXPECT_EQ(error_of([&] {
                  Stopwatch::diff_timestamps(before, Stopwatch::timestamp{4, 250});
              }),
              "Time stamps taken on different CPUs (3, 4)");
    Stopwatch::timestamp const first = Stopwatch::now();
    Stopwatch::timestamp const second = Stopwatch::now();
    // The thread is not pinned here and may move between the two stamps, so they are compared only
    // if both come from one CPU.
    if (first.coreId == second.coreId) {
        EXPECT_GE(second.tsc, first.tsc);
    }
}

// The processor value of a stamp names the CPU the thread is pinned to (Linux
// keeps the node above bit 12 of TSC_AUX), also on a virtual machine whose
// TSC_AUX is the host's.
TEST(statistics, time_stamps_name_the_cpu_the_thread_is_pinned_to) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    // At most three CPUs, taken from the thread's own affinity mask.
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 3; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpus.push_back(cpu);
        }
    }
    for (int cpu : cpus) {
        std::uint32_t seen = 0;
        std::string error;
        // The pinning ends with this thread, leaving the test's own thread unpinned. An exception
        // leaving a thread function would terminate the program, so its text is kept and checked
        // after the join.
        std::thread pinned([&] {
            try {
                bind_to_cpu(cpu);
                seen = Stopwatch::now().coreId;
            } catch (std::exception const& e) {
                error = e.what();
            }
        });
        pinned.join();
        EXPECT_EQ(error, "");
        // With node 1 and CPU 5 the value is 0x1005, and the mask leaves 5.
        EXPECT_EQ(seen & 0xfff, static_cast<std::uint32_t>(cpu));
    }
}

TEST(statistics, cpu_binding_refuses_beyond_the_set) {
    // 1024 is the first number a cpu_set_t cannot hold and is refused as out of range. 1023 fits
    // the set, so there the binding itself has to fail, which presumes a machine without that CPU.
    EXPECT_EQ(error_of([] { bind_to_cpu(1024); }), "Invalid CPU 1024 > CPU_SETSIZE(1024)");
    EXPECT_EQ(error_of([] { bind_to_cpu(1023); }), "Failed to bind to CPU 1023\n");
}

}  // namespace
}  // namespace qorl::v6
