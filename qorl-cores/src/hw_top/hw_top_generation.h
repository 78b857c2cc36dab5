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

// The table of a generation's driver, whose type is prefix and whose
// functions are named after it.
#define QORL_HW_TOP_DRIVER_TABLE(name, prefix, major_version)                               \
    struct name {                                                                           \
        using registers = prefix;                                                           \
        static constexpr unsigned major = major_version;                                    \
        static constexpr auto open = prefix##_open;                                         \
        static constexpr auto lock = prefix##_lock;                                         \
        static constexpr auto unlock = prefix##_unlock;                                     \
        static constexpr auto get_fpga_uptime = prefix##_get_fpga_uptime;                   \
        static constexpr auto get_temperature = prefix##_get_temperature;                   \
        static constexpr auto get_memories_init_status = prefix##_get_memories_init_status; \
        static constexpr auto get_mac_count = prefix##_get_mac_count;                       \
        static constexpr auto get_mac_base = prefix##_get_mac_base;                         \
        static constexpr auto reset_global = prefix##_reset_global;                         \
        static constexpr auto reset_module = prefix##_reset_module;                         \
        static constexpr auto reset_phy = prefix##_reset_phy;                               \
        static constexpr auto update_params = prefix##_update_params;                       \
        static constexpr auto get_stream_count = prefix##_get_stream_count;                 \
        static constexpr auto get_memory_count = prefix##_get_memory_count;                 \
        static constexpr auto get_clock_count = prefix##_get_clock_count;                   \
        static constexpr auto get_clock_frequency = prefix##_get_clock_frequency;           \
        static constexpr auto get_fpga_serial_word = prefix##_get_fpga_serial_word;         \
    }

// The slots in which the generations differ.
struct own_slots {
    decltype(qorl_hw_top::get_board_serial_id) get_board_serial_id;
    decltype(qorl_hw_top::get_identifier) get_identifier;
    decltype(qorl_hw_top::get_firmware_identifier) get_firmware_identifier;
    decltype(qorl_hw_top::destroy) destroy;
};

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
        qorl::cores::unlock_or_abort(Driver::unlock(driver_of(top)), unlock_message);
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

    // The slots of the generation: the shared operations and its own, the
    // values zero until create() fills them.
    static constexpr qorl_hw_top slots_with(const own_slots& own) {
        return qorl_hw_top{
            .lock = lock,
            .unlock = unlock,
            .get_fpga_uptime = get_fpga_uptime,
            .get_temperature = get_temperature,
            .get_memories_init_status = get_memories_init_status,
            .get_mac_addresses = get_mac_addresses,
            .get_board_serial_id = own.get_board_serial_id,
            .get_identifier = own.get_identifier,
            .get_firmware_identifier = own.get_firmware_identifier,
            .reset_global = reset_global,
            .reset_module = reset_module,
            .reset_phy = reset_phy,
            .update_params = update_params,
            .destroy = own.destroy,
            .build_date = 0,
            .seed = 0,
            .serial = {},
            .stream_count = 0,
            .memory_count = 0,
            .clock_count = 0,
            .clock_frequency = 0,
            .top_name = nullptr,
            .product_id = nullptr,
            .build_host = nullptr,
            .build_tool = nullptr,
            .device_id = nullptr,
            .board_name = nullptr,
            .core = nullptr,
            .identifier = 0,
            .identifier_text = nullptr,
            .driver = nullptr,
        };
    }

    // The stream, memory and clock counts and the clock frequency, in that
    // order.
    static int read_sizes(qorl_hw_top* top, const registers* driver) {
        if (Driver::get_stream_count(driver, &top->stream_count) != 0) {
            return step_failed("Error reading stream count");
        }
        if (Driver::get_memory_count(driver, &top->memory_count) != 0) {
            return step_failed("Error reading memory count");
        }
        if (Driver::get_clock_count(driver, &top->clock_count) != 0) {
            return step_failed("Error reading clock count");
        }
        if (Driver::get_clock_frequency(driver, &top->clock_frequency) != 0) {
            return step_failed("Error reading clock frequency");
        }
        return 0;
    }

    // The three words of the FPGA serial, first to last.
    static int read_serial(qorl_hw_top* top, const registers* driver) {
        for (unsigned word = 0; word < 3; ++word) {
            uint32_t value = 0;
            if (Driver::get_fpga_serial_word(driver, word, &value) != 0) {
                return step_failed("Error reading FPGA serial");
            }
            store_serial_word(top, word, value);
        }
        return 0;
    }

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
