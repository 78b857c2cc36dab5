/*
 * Finds the shell module below a core, checks its kind and drives its start, stop and done bits.
 * Building a shell_mod_memory_tester takes the first core with the shell module's id and passes it
 * through the check; both steps throw on failure. After that, failures come back as results:
 * start_test and stop_test share one write-and-wait handshake under the core's lock, while
 * test_done is a single read that takes no lock and suits polling.
 */
#include "shell_mod.h"

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qorl::hw {

namespace {

constexpr std::uint16_t shell_mod_id = 406;
// Ten times what one tester's own start and stop allow.
constexpr std::uint32_t command_timeout_ms = 10000;

// Runs in the constructor's initializer list, so a wrong core is refused before the member is
// built. Id 406 with major 1 gives EINVAL; the minor number is reported but never decides.
qorl::hw::v5::core checked(qorl::hw::v5::core const& core) {
    qorl_hw_core_descriptor const* descriptor = core.descriptor();
    if (descriptor == nullptr) {
        throw std::system_error(errno, std::generic_category(), "Invalid Core");
    }
    if (descriptor->hardware_id != shell_mod_id || descriptor->major != 0) {
        throw std::system_error(EINVAL, std::generic_category(),
                                "Invalid Core: { id: " + std::to_string(descriptor->hardware_id) +
                                    ", major: " + std::to_string(descriptor->major) +
                                    ", minor: " + std::to_string(descriptor->minor) + "}");
    }
    return core;
}

}  // namespace

shell_mod_qorl_memory_tester_v2_0_0::shell_mod_qorl_memory_tester_v2_0_0(
    qorl::hw::v5::core const& core)
    : core(checked(core)) {}

}  // namespace qorl::hw

namespace qorl::bsp::memory {

namespace {

// Only the id counts here. If the first match has another major, checked refuses it later and no
// further match is tried.
qorl::hw::v5::core first_shell_mod(qorl::hw::v5::core& core) {
    auto const found = core.enumerate(qorl::hw::shell_mod_id);
    if (found.empty()) {
        throw std::runtime_error("No memory tester shell mod found");
    }
    return found.front();
}

}  // namespace

shell_mod_memory_tester::shell_mod_memory_tester(qorl::hw::v5::core& core)
    : shell_(first_shell_mod(core)) {}

qorl::hw::v5::result<void> shell_mod_memory_tester::start_test() {
    return command(qorl::hw::shell_mod_qorl_memory_tester_v2_0_0::start);
}

qorl::hw::v5::result<void> shell_mod_memory_tester::stop_test() {
    return command(qorl::hw::shell_mod_qorl_memory_tester_v2_0_0::stop);
}

qorl::hw::v5::result<void> shell_mod_memory_tester::command(
    qorl_hw_register_description const& bit) {
    using result_t = qorl::hw::v5::result<void>;
    qorl_hw_core* const core = shell_.core.get();
    if (qorl_hw_core_lock(core) != 0) {
        return result_t::failure();
    }
    int error = 0;
    if (qorl_hw_write(core, &bit, 1) != 0 ||
        qorl_hw_poll_until_equal_to(core, &bit, 0, qorl::hw::command_timeout_ms) != 0) {
        // Copied before the unlock, which could overwrite errno. The unlock then runs whether or
        // not the command worked.
        error = errno;
    }
    qorl_hw_core_unlock(core);
    return error != 0 ? result_t::failure(error) : result_t::success();
}

qorl::hw::v5::result<bool> shell_mod_memory_tester::test_done() {
    std::uint64_t value = 0;
    if (qorl_hw_read(shell_.core.get(), &qorl::hw::shell_mod_qorl_memory_tester_v2_0_0::done,
                     &value) != 0) {
        return qorl::hw::v5::result<bool>::failure();
    }
    return qorl::hw::v5::result<bool>::success(value != 0);
}

}  // namespace qorl::bsp::memory
