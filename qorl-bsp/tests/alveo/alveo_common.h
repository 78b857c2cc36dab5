// Helpers of the Alveo tests: those of every board-support suite, and a
// pause that only counts.
#pragma once

#include <chrono>
#include <vector>

#include "boards.h"
#include "checks.h"
#include "sleep/sleep.h"

namespace alveo_testing {

using qorl::bsp::testing::board_types;
using qorl::bsp::testing::design_id;
using qorl::bsp::testing::message_of;
using qorl::bsp::testing::root_of;

// Pauses are recorded, not slept.
struct recorded_sleeps {
    // A function-local static holds one list for the whole process, so record() fits a plain
    // function pointer and tests can read the pauses without the guard object.
    static std::vector<std::chrono::nanoseconds>& lengths() {
        static std::vector<std::chrono::nanoseconds> all;
        return all;
    }
    static void record(std::chrono::nanoseconds length) { lengths().push_back(length); }
    // The list is emptied before recording starts, so pauses of an earlier guard are not counted.
    recorded_sleeps() {
        lengths().clear();
        previous = qorl::bsp::set_sleep_function(&record);
    }
    // Puts back what the constructor found, so guards must end in the reverse order of their
    // start.
    ~recorded_sleeps() { qorl::bsp::set_sleep_function(previous); }
    static std::chrono::nanoseconds total() {
        std::chrono::nanoseconds sum{0};
        for (auto length : lengths()) {
            sum += length;
        }
        return sum;
    }
    // Counts exact matches: 100 ms is compared as 100000000 ns.
    static std::size_t count_of(std::chrono::nanoseconds length) {
        std::size_t n = 0;
        for (auto l : lengths()) {
            n += l == length ? 1 : 0;
        }
        return n;
    }
    qorl::bsp::sleep_function previous;
};

}  // namespace alveo_testing
