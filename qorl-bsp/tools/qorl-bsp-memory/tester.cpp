/*
 * Runs test suites and collects each memory's outcome. The constructor lists the testers once, and
 * their positions serve as memory indexes from then on. Both kinds of run follow the same order:
 * stop, clear old errors, set parameters, start, wait, read failures. One memory goes through its
 * own tester handle for all of this, while a run over every memory starts, stops and polls through
 * the shell module and uses the handles for the rest. Errors at any step leave as exceptions, so
 * no partial results are returned.
 */
#include "tester.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "shell_mod.h"

namespace qorl::bsp::memory {

namespace {

// Right after the failed call, before anything can change errno.
[[noreturn]] void fail(char const* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::vector<qorl::v6::memory_tester::memory_tester> testers_below(qorl::hw::v5::core& core) {
    auto found = qorl::v6::memory_tester::enumerate(core);
    if (found.failed) {
        throw std::system_error(found.error, "Error enumerating memory testers");
    }
    return std::move(found.access_value_or_throw());
}

}  // namespace

// The core is kept besides the testers because test_all_memories looks for the shell module below
// it.
tester::tester(qorl::hw::v5::core& core) : core_(core), testers_(testers_below(core)) {}

tester::result tester::test_memory(std::uint16_t index,
                                   qorl_memory_tester_parameters const& parameters,
                                   std::chrono::seconds timeout) {
    if (index >= count()) {
        throw std::runtime_error("Could not find `qorl_memory_tester_v2` core " +
                                 std::to_string(index));
    }
    qorl_memory_tester* const handle = testers_[index].get();
    // An earlier call that timed out may have left its suite running. Stopping it before the clear
    // keeps its errors out of the outcome read at the end of this run.
    if (qorl_memory_tester_stop(handle) != 0) {
        fail("Error stopping running memory tests");
    }
    if (qorl_memory_tester_clear_error(handle) != 0) {
        fail("Error clearing previous memory tests errors");
    }
    if (qorl_memory_tester_set_parameters(handle, &parameters) != 0) {
        fail("Error setting memory tester parameters");
    }
    if (qorl_memory_tester_start(handle) != 0) {
        fail("Error starting memory test");
    }
    wait_done(
        [handle] {
            bool done = false;
            if (qorl_memory_tester_is_done(handle, &done) != 0) {
                throw std::runtime_error("Error checking for memory test completion");
            }
            return done;
        },
        timeout);
    return get_failure(testers_[index]);
}

std::vector<tester::result> tester::test_all_memories(
    qorl_memory_tester_parameters const& parameters, std::chrono::seconds timeout) {
    if (testers_.empty()) {
        throw std::runtime_error("No memory tester available");
    }
    // Made on each call and not in the constructor: without a shell module test_memory still
    // works, and only this method throws.
    shell_mod_memory_tester shell(core_);
    if (auto const stopped = shell.stop_test(); stopped.failed) {
        throw std::system_error(stopped.error, "Error stopping running memory tests");
    }
    // The shell module has no register for parameters here, so each tester gets them through its
    // own handle. A failure at any index throws before the common start, so no suite begins with
    // only some testers set up.
    for (std::size_t i = 0; i < testers_.size(); ++i) {
        if (qorl_memory_tester_clear_error(testers_[i].get()) != 0) {
            fail("Error clearing previous memory tests errors");
        }
        if (qorl_memory_tester_set_parameters(testers_[i].get(), &parameters) != 0) {
            // Building the message allocates strings, which may change errno, so the code is
            // copied first.
            int const error = errno;
            throw std::system_error(
                error, std::generic_category(),
                "Error setting test parameters for memory " + std::to_string(i));
        }
    }
    if (auto const started = shell.start_test(); started.failed) {
        throw std::system_error(started.error, "Error starting memory test");
    }
    wait_done(
        [&shell] {
            auto const done = shell.test_done();
            if (done.failed) {
                throw std::runtime_error("Error checking for memory test completion");
            }
            return done.access_value_or_throw();
        },
        timeout);
    // Filled in the order of testers_, so results[i] belongs to memory i.
    std::vector<result> results;
    results.reserve(testers_.size());
    for (auto const& one : testers_) {
        results.push_back(get_failure(one));
    }
    return results;
}

// The failure flag is asked first: when it is clear, the zero result is returned and neither the
// count nor the last test is read. The count arrives signed because a negative value reports a
// failed read, so the cast to unsigned comes only after that check.
tester::result get_failure(qorl::v6::memory_tester::memory_tester const& tester) {
    bool failed = false;
    if (qorl_memory_tester_has_failed(tester.get(), &failed) != 0) {
        throw std::runtime_error("Error checking for memory tester failure status");
    }
    if (!failed) {
        return {};
    }
    std::int64_t const count = qorl_memory_tester_get_fail_count(tester.get());
    if (count < 0) {
        fail("Error getting memory tester failure count");
    }
    std::uint8_t last = 0;
    if (qorl_memory_tester_get_last_fail(tester.get(), &last) != 0) {
        fail("Error getting memory tester last failed test");
    }
    return {static_cast<std::uint64_t>(count), last};
}

// The steady clock keeps the deadline unaffected by changes to the system time. A time-out of zero
// throws without asking the predicate once, and an exception from the predicate ends the wait at
// once.
void wait_done(std::function<bool()> const& predicate, std::chrono::seconds timeout) {
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    // The card is polled without pause: the test's end is seen at once.
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) {
            return;
        }
    }
    throw std::runtime_error("Timed out waiting for memory test to finish");
}

}  // namespace qorl::bsp::memory
