// Owner of the top-level core object of a board's firmware. Header-level, so
// that programs use it without the board-support library.
#pragma once

#include <cerrno>
#include <memory>
#include <system_error>

#include "qorl/cores_c/hw_top.h"
#include "qorl/hw/v5/hw.h"

namespace qorl::v6::hw_top {

class hw_top {
  public:
    // The first top-level core below core.
    explicit hw_top(qorl::hw::v5::core const& core)
        : core(core), handle(qorl_hw_top_create(core.get()), &qorl_hw_top_destroy) {
        if (handle == nullptr) {
            throw std::system_error(errno, std::generic_category(),
                                    "Failed to create hw_top subsystem");
        }
    }
    hw_top(hw_top&&) noexcept = default;
    hw_top& operator=(hw_top&&) noexcept = default;

    qorl_hw_top* get() const { return handle.get(); }

    // Released after the handle: it keeps the hardware reachable.
    qorl::hw::v5::core core;
    std::unique_ptr<qorl_hw_top, void (*)(qorl_hw_top*)> handle;
};

}  // namespace qorl::v6::hw_top
