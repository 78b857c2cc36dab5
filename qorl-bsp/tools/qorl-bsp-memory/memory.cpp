/*
 * Opens an accelerator down to its top-level core and memory testers and builds the reports from
 * them. Results and failure details are collected in two parallel lists: each tested memory gets a
 * row in the first, and only failed ones a section in the second. pre_test_check is meant to run
 * before test, which does not check the memory index itself.
 */
#include "memory.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace qorl::bsp::memory {

namespace {

// The mask has a bit for each of the first 32 memories only.
constexpr unsigned mask_bits = 32;

qorl::hw::v5::mmio first_mmio(qorl::hw::v5::accelerator const& accelerator) {
    auto const mmios = accelerator.enumerate_mmios();
    if (mmios.empty()) {
        throw std::out_of_range("Could not find an MMIO for this accelerator");
    }
    return qorl::hw::v5::mmio(mmios.front());
}

// Reads errno, so it must be called straight after the driver call that failed, before anything
// else can change it.
[[noreturn]] void fail(char const* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void add_stat(section::list& list, std::string const& name, std::string const& value, color c) {
    list.items.emplace_back(section::stat_t{name, value, c});
}

}  // namespace

// Each member is built from an earlier one, so the declaration order in the class is the order of
// opening and must not be changed. If a step throws, the members already built are released.
memory::memory(qorl::hw::v5::accelerator_descriptor const& descriptor)
    : accelerator_(descriptor),
      mmio_(first_mmio(accelerator_)),
      tree_(mmio_),
      root_(tree_.root()),
      hw_top_(root_),
      tester_(root_) {}

section::caption_list memory::show() {
    section::caption_list list("Memory status");
    std::uint8_t count = 0;
    if (qorl_hw_top_get_memory_count(hw_top_.get(), &count) != 0) {
        fail("Error getting memory count");
    }
    std::uint32_t mask = 0;
    if (qorl_hw_top_get_memories_init_status(hw_top_.get(), &mask) != 0) {
        fail("Error getting memory initialization status");
    }
    for (unsigned i = 0; i < count; ++i) {
        std::string const name = "Memory " + std::to_string(i);
        // This test must come before the shift, as shifting a 32-bit value by 32 or more is
        // undefined. With 40 memories, numbers 32 to 39 are listed as unknown.
        if (i >= mask_bits) {
            // Bit i belongs to memory i: a count of 3 with mask 5 (binary 101) shows memories 0
            // and 2 as initialized and 1 as not.
            add_stat(list, name, "Unknown", color::yellow);
        } else if ((mask >> i & 1U) != 0) {
            add_stat(list, name, "Initialized", color::green);
        } else {
            add_stat(list, name, "Not initialized", color::red);
        }
    }
    return list;
}

pre_test_check_t memory::pre_test_check(parser::test_options_t const& options) {
    std::uint64_t const testers = tester_.count();
    if (testers == 0) {
        return {"No memory tester available on this firmware", false};
    }
    // Indices start at 0, so with 2 testers 0 and 1 pass and 2 is refused. No index given means
    // all memories and skips this test.
    if (options.memory && *options.memory >= testers) {
        return {"No memory tester available for memory " + std::to_string(*options.memory), false};
    }
    std::uint8_t count = 0;
    // A count that cannot be read only drops the warning, unlike in show, where it is an error:
    // the test itself needs just the testers.
    if (qorl_hw_top_get_memory_count(hw_top_.get(), &count) == 0 && count != testers) {
        return {"Firmware memory count (" + std::to_string(count) + ")" +
                    "is different than available memory tester count (" + std::to_string(testers) +
                    "). " +
                    "Memory tester indices might be different from available firmware memory "
                    "ones.",
                true};
    }
    return {"", true};
}

test_outcome_t memory::test(parser::test_options_t const& options) {
    test_outcome_t outcome{section::caption_list("Memory test results"),
                           section::caption_list("Test failure details")};
    // Presence decides, not the value: a given timeout of 0 stays 0 seconds and does not become
    // the default.
    std::chrono::seconds const timeout =
        options.timeout ? std::chrono::seconds(*options.timeout) : DEFAULT_TEST_TIMEOUT;
    if (options.memory) {
        tester::result const one =
            tester_.test_memory(*options.memory, options.parameters, timeout);
        fill_test_result(outcome.results, outcome.details, *options.memory, one);
    } else {
        std::vector<tester::result> const all =
            tester_.test_all_memories(options.parameters, timeout);
        // The position in the returned vector serves as the memory number in the report.
        for (std::size_t i = 0; i < all.size(); ++i) {
            fill_test_result(outcome.results, outcome.details, static_cast<std::uint16_t>(i),
                             all[i]);
        }
    }
    return outcome;
}

void fill_test_result(section::caption_list& results, section::caption_list& details,
                      std::uint16_t index, tester::result const& outcome) {
    std::string const name = "Memory " + std::to_string(index);
    // A memory that passes gets no details section; main takes the number of these sections as the
    // number of failures.
    if (outcome.fail_count == 0) {
        add_stat(results, name, "OK", color::green);
        return;
    }
    add_stat(results, name, "Failed", color::red);
    section& element = details.add_section(name, "memory", details.depth + 1);
    element.add_stat("Failure count", outcome.fail_count, color::normal);
    element.add_stat("Last failed test", outcome.last_failed_test, color::normal);
}

}  // namespace qorl::bsp::memory
