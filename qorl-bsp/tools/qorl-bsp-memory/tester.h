// Test suites on one memory through its own tester, or on every memory at
// once through the shell module, and each memory's outcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "memory_tester.h"
#include "qorl/cores_c/memory_tester.h"
#include "qorl/hw/v5/hw.h"

namespace qorl::bsp::memory {

class tester {
  public:
    struct result {
        std::uint64_t fail_count = 0;
        std::uint8_t last_failed_test = 0;
    };

    // The testers below core, in the drivers' order: a memory's index is
    // its tester's position.
    explicit tester(qorl::hw::v5::core& core);

    std::uint64_t count() const { return testers_.size(); }

    result test_memory(std::uint16_t index, qorl_memory_tester_parameters const& parameters,
                       std::chrono::seconds timeout);
    std::vector<result> test_all_memories(qorl_memory_tester_parameters const& parameters,
                                          std::chrono::seconds timeout);

  private:
    qorl::hw::v5::core core_;
    std::vector<qorl::v6::memory_tester::memory_tester> testers_;
};

tester::result get_failure(qorl::v6::memory_tester::memory_tester const& tester);

// Asks the predicate without pause until it answers true; std::runtime_error
// once the time-out has passed.
void wait_done(std::function<bool()> const& predicate, std::chrono::seconds timeout);

}  // namespace qorl::bsp::memory
