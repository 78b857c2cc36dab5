// What the backends of both generations share: their drivers differ in type
// and name for these operations only, so one template over a table of the
// driver's functions serves both.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frame.h"
#include "hw_top/hw_top_object.h"

namespace qorl::cores::hw_top {

// Logs message at level 0 and fails with the errno of the step.
inline int step_failed(const char* message) {
    const int error = errno;
    QORL_LOG(0, "%s", message);
    return fail(error);
}

// Driver is a table of one generation's driver: its type, major and the
// functions below.
template <typename Driver>
struct generation {
    using registers = typename Driver::registers;

    // The object and its driver in one zeroed allocation.
    struct object {
        qorl_hw_top top;
        registers driver;
    };

    static const registers* driver_of(const qorl_hw_top* top) {
        return static_cast<const registers*>(top->driver);
    }

    static int lock(const qorl_hw_top* top) { return Driver::lock(driver_of(top)); }

    static int unlock(const qorl_hw_top* top) {
        if (Driver::unlock(driver_of(top)) != 0) {
            QORL_LOG(0, unlock_message, std::strerror(errno));
            std::abort();
        }
        return 0;
    }

    static int get_fpga_uptime(const qorl_hw_top* top, uint32_t* seconds) {
        return Driver::get_fpga_uptime(driver_of(top), seconds);
    }

    static int get_temperature(const qorl_hw_top* top, double* degrees) {
        return temperature(driver_of(top), Driver::get_temperature, degrees);
    }

    static int get_memories_init_status(const qorl_hw_top* top, uint32_t* mask) {
        return Driver::get_memories_init_status(driver_of(top), mask);
    }

    static int64_t get_mac_addresses(const qorl_hw_top* top, qorl_mac_address* addresses,
                                     size_t capacity) {
        return mac_addresses(driver_of(top), Driver::get_mac_count, Driver::get_mac_base, addresses,
                             capacity);
    }

    static int reset_global(qorl_hw_top* top) { return Driver::reset_global(driver_of(top)); }
    static int reset_module(qorl_hw_top* top) { return Driver::reset_module(driver_of(top)); }
    static int reset_phy(qorl_hw_top* top, uint64_t selection) {
        return Driver::reset_phy(driver_of(top), selection);
    }
    static int update_params(qorl_hw_top* top) { return Driver::update_params(driver_of(top)); }

    // The object with slots, filled from the core; NULL with errno. A core of
    // another major is refused before any register is read.
    static qorl_hw_top* create(qorl_hw_core* core, const qorl_hw_top& slots,
                               int (*fill)(qorl_hw_top*, const registers*)) {
        auto* made = static_cast<object*>(std::calloc(1, sizeof(object)));
        if (made == nullptr) {
            return nullptr;
        }
        const int entry_errno = errno;
        if (core != nullptr && qorl_hw_core_get_descriptor(core)->major != Driver::major) {
            QORL_LOG(0, mismatch_message);
            std::free(made);
            errno = EINVAL;
            return nullptr;
        }
        if (!Driver::open(&made->driver, core)) {
            std::free(made);
            errno = EINVAL;
            return nullptr;
        }
        made->top = slots;
        made->top.core = core;
        made->top.driver = &made->driver;
        if (fill(&made->top, &made->driver) != 0) {
            const int error = errno;
            free_texts(&made->top);
            made->top.destroy(&made->top);
            errno = error;
            return nullptr;
        }
        errno = entry_errno;
        return &made->top;
    }
};

}  // namespace qorl::cores::hw_top
