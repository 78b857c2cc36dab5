// Owner of a board's UART object. Header-level, so that programs use it
// without the board-support library.
#pragma once

#include <cerrno>
#include <memory>
#include <system_error>

#include "qorl/cores_c/uart.h"
#include "qorl/hw/v5/hw.h"

namespace qorl::v6::uart {

class uart {
  public:
    // The first UART core below core.
    explicit uart(qorl::hw::v5::core const& core)
        : core(core), handle(qorl_uart_create(core.get()), &qorl_uart_destroy) {
        if (handle == nullptr) {
            throw std::system_error(errno, std::generic_category(),
                                    "Failed to create UART subsystem");
        }
    }
    uart(uart&&) noexcept = default;
    uart& operator=(uart&&) noexcept = default;

    qorl_uart* get() const { return handle.get(); }

    qorl::hw::v5::core core;
    std::unique_ptr<qorl_uart, void (*)(qorl_uart*)> handle;
};

}  // namespace qorl::v6::uart
