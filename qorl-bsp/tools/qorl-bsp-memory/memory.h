// One accelerator opened for the memory commands: its first MMIO, core tree,
// top-level core and memory testers, and the reports of show and test.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "cores/hw_top.h"
#include "output/section.h"
#include "parser.h"
#include "qorl/hw/v5/hw.h"
#include "tester.h"

namespace qorl::bsp::memory {

inline constexpr std::chrono::seconds DEFAULT_TEST_TIMEOUT{30};

struct pre_test_check_t {
    std::string message;
    bool may_run = true;
};

struct test_outcome_t {
    section::caption_list results;
    section::caption_list details;
};

class memory {
  public:
    explicit memory(qorl::hw::v5::accelerator_descriptor const& descriptor);

    section::caption_list show();
    pre_test_check_t pre_test_check(parser::test_options_t const& options);
    test_outcome_t test(parser::test_options_t const& options);

  private:
    // Declared in the order of opening; released in reverse.
    qorl::hw::v5::accelerator accelerator_;
    qorl::hw::v5::mmio mmio_;
    qorl::hw::v5::core_tree tree_;
    qorl::hw::v5::core root_;
    qorl::v6::hw_top::hw_top hw_top_;
    tester tester_;
};

void fill_test_result(section::caption_list& results, section::caption_list& details,
                      std::uint16_t index, tester::result const& outcome);

}  // namespace qorl::bsp::memory
