/*
 * Restarts an accelerator and judges the result by comparing its uptime counter before and after.
 * Each uptime read opens the whole chain from accelerator to top-level core and closes it on
 * return, so the reset runs with none of these handles held here. The user count is a separate
 * query that the reset does not make itself; a caller who cares must ask first.
 */
#include "warm_reset/warm_reset.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "cores/hw_top.h"
#include "qorl/cores_c/hw_top.h"

namespace qorl::bsp {

bool is_warm_resettable(qorl::hw::v5::accelerator_descriptor const& descriptor) {
    int const users = qorl_hw_accelerator_count_users(descriptor.get());
    if (users < 0) {
        // The error's own text: an operator cannot read "generic:5".
        int const error = errno;
        throw std::runtime_error(std::string("Cannot retrieve accelerator user count: ") +
                                 std::generic_category().message(error));
    }
    return users == 0;
}

std::int64_t get_uptime(qorl::hw::v5::accelerator_descriptor const& descriptor) {
    qorl::hw::v5::accelerator accelerator(descriptor);
    auto const mmios = accelerator.enumerate_mmios();
    if (mmios.empty()) {
        throw std::runtime_error("Could not find an MMIO for this accelerator");
    }
    // Each object is built on the one before it, and the locals are destroyed in reverse order,
    // also when a later step throws.
    qorl::hw::v5::mmio region(mmios.front());
    qorl::hw::v5::core_tree tree(region);
    qorl::v6::hw_top::hw_top top(tree.root());
    std::uint32_t uptime = 0;
    if (qorl_hw_top_get_fpga_uptime(top.get(), &uptime) != 0) {
        throw std::system_error(errno, std::generic_category());
    }
    return uptime;
}

namespace {

// The uptime, its failure told in the words of the step.
std::int64_t uptime_for(qorl::hw::v5::accelerator_descriptor const& descriptor, char const* what) {
    try {
        return get_uptime(descriptor);
    } catch (std::system_error const& error) {
        throw std::system_error(error.code(), what);
    } catch (std::exception const& error) {
        throw std::runtime_error(std::string(what) + ": " + error.what());
    }
}

}  // namespace

void warm_reset(qorl::hw::v5::accelerator_descriptor const& descriptor) {
    std::int64_t const before = uptime_for(descriptor, "Cannot access HW TOP core");
    if (qorl_hw_accelerator_reset(descriptor.get()) < 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot reset accelerator");
    }
    std::int64_t const after =
        uptime_for(descriptor, "Error accessing accelerator after reset: reload failed");
    // A counter that went on counting means the FPGA never restarted.
    if (static_cast<std::uint32_t>(after) > static_cast<std::uint32_t>(before)) {
        // For example, 5000 before and 5002 after ends here, while 5000 before and 2 after counts
        // as a restart.
        throw std::runtime_error("Accelerator did not reset, it will be reloaded on next reboot");
    }
}

}  // namespace qorl::bsp
