// Helpers of the Alveo tests: the shipped board-types card, the root core of
// an accelerator and a pause that only counts.
#pragma once

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qorl/hw/v5/hw.h"
#include "qorl/testing/testing.h"
#include "sleep/sleep.h"

namespace alveo_testing {

inline std::string board_types() {
    std::ifstream file(qorl::testing::source_path("platform/hw/boards/board-types.json"));
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline qorl::hw::v5::core root_of(std::size_t position) {
    qorl::hw::v5::accelerator const accelerator(
        qorl::hw::v5::enumerate_accelerators().at(position));
    qorl::hw::v5::mmio const region(accelerator.enumerate_mmios().at(0));
    return qorl::hw::v5::core_tree(region).root();
}

// Pauses are recorded, not slept.
struct recorded_sleeps {
    static std::vector<std::chrono::nanoseconds>& lengths() {
        static std::vector<std::chrono::nanoseconds> all;
        return all;
    }
    static void record(std::chrono::nanoseconds length) { lengths().push_back(length); }
    recorded_sleeps() {
        lengths().clear();
        previous = qorl::bsp::set_sleep_function(&record);
    }
    ~recorded_sleeps() { qorl::bsp::set_sleep_function(previous); }
    static std::chrono::nanoseconds total() {
        std::chrono::nanoseconds sum{0};
        for (auto length : lengths()) {
            sum += length;
        }
        return sum;
    }
    static std::size_t count_of(std::chrono::nanoseconds length) {
        std::size_t n = 0;
        for (auto l : lengths()) {
            n += l == length ? 1 : 0;
        }
        return n;
    }
    qorl::bsp::sleep_function previous;
};

template <typename F>
std::string message_of(F&& call) {
    try {
        call();
    } catch (std::exception const& error) {
        return error.what();
    }
    return "no exception";
}

}  // namespace alveo_testing
