// What the backends of all flash-manager generations share: their drivers
// differ in type, name and command numbers for these operations only, so one
// template over a table of the driver's functions serves them.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "flash/flash_object.h"
#include "frame.h"

namespace qorl::cores::flash {

// Driver is a table of one generation's driver: its register type, command
// enumeration and the functions below.
template <typename Driver>
struct generation {
    using registers = typename Driver::registers;
    using command = typename Driver::command;

    // The object and its driver in one zeroed allocation.
    struct object {
        qorl_flash flash;
        registers driver;
    };

    static const registers* driver_of(const qorl_flash* flash) {
        return static_cast<const registers*>(flash->driver);
    }

    static int lock(qorl_flash* flash) { return Driver::lock(driver_of(flash)); }

    static int unlock(qorl_flash* flash) {
        qorl::cores::unlock_or_abort(Driver::unlock(driver_of(flash)), unlock_message);
        return 0;
    }

    static int exec_read(qorl_flash* flash, uint32_t word_address, uint8_t word_count) {
        return Driver::run(driver_of(flash), command::read, word_address, word_count);
    }
    static int exec_write(qorl_flash* flash, uint32_t word_address, uint8_t word_count) {
        return Driver::run(driver_of(flash), command::write, word_address, word_count);
    }
    static int exec_read_register(qorl_flash* flash, uint32_t reg, uint8_t word_count) {
        return Driver::run(driver_of(flash), command::read_register, reg, word_count);
    }
    static int exec_write_register(qorl_flash* flash, uint32_t reg, uint8_t word_count) {
        return Driver::run(driver_of(flash), command::write_register, reg, word_count);
    }
    static int flush_fifo(qorl_flash* flash) { return Driver::flush_fifo(driver_of(flash)); }

    static int erase_sector(qorl_flash* flash, uint32_t word_address) {
        return Driver::run(driver_of(flash), command::erase, word_address,
                           static_cast<uint32_t>(flash->sector_size / 4));
    }

    static int read_word(qorl_flash* flash, uint32_t* word) {
        return Driver::read_word(driver_of(flash), word);
    }
    static int write_word(qorl_flash* flash, uint32_t word) {
        return Driver::write_word(driver_of(flash), word);
    }

    static int set_fpga_reload_at_reboot(qorl_flash* flash) {
        if (flash == nullptr) {
            return fail(EINVAL);
        }
        return Driver::run(driver_of(flash), command::reload_at_reboot, 0, 0);
    }

    static int reset_memory(qorl_flash* flash) {
        if (flash == nullptr) {
            return fail(EINVAL);
        }
        return Driver::run(driver_of(flash), command::reset_memory, 0, 0);
    }

    // The core's warm-update bit.
    static int warm_update_bit(const qorl_flash* flash, bool* supported) {
        bool bit = false;
        if (Driver::get_warm_update_supported(driver_of(flash), &bit) != 0) {
            return -1;
        }
        *supported = bit;
        return 0;
    }

    static void destroy(qorl_flash* flash) { std::free(flash); }

    // The slots of the generation: the shared operations and its own answer
    // to the warm-update question, the values zero until create() fills them.
    static constexpr qorl_flash slots_with(decltype(qorl_flash::is_warm_update_supported) warm) {
        return qorl_flash{
            .lock = lock,
            .unlock = unlock,
            .exec_read = exec_read,
            .exec_write = exec_write,
            .exec_read_register = exec_read_register,
            .exec_write_register = exec_write_register,
            .flush_fifo = flush_fifo,
            .erase_sector = erase_sector,
            .read_word = read_word,
            .write_word = write_word,
            .set_fpga_reload_at_reboot = set_fpga_reload_at_reboot,
            .reset_memory = reset_memory,
            .is_warm_update_supported = warm,
            .destroy = destroy,
            .core = nullptr,
            .transfer_size = 0,
            .sector_size = 0,
            .memory_size = 0,
            .section_count = 0,
            .sections = {},
            .driver = nullptr,
        };
    }

    // The address width, the non-zero sector count and the transfer size into
    // flash; 0, or -1 with errno after its level-0 record.
    static int read_geometry(qorl_flash* flash, const registers* driver, uint32_t* width,
                             uint32_t* sectors) {
        if (Driver::get_address_width(driver, width) != 0) {
            const int error = errno;
            QORL_LOG(0, "Failed to retrieve flash address width: %s", std::strerror(error));
            return fail(error);
        }
        if (Driver::get_sector_count(driver, sectors) != 0) {
            const int error = errno;
            QORL_LOG(0, "Failed to retrieve flash sector count: %s", std::strerror(error));
            return fail(error);
        }
        if (*sectors == 0) {
            QORL_LOG(0, "Failed to create flash: sector count cannot be zero");
            return fail(EINVAL);
        }
        bool multi_word = false;
        bool large = false;
        if (Driver::get_multi_word_transfers(driver, &multi_word) != 0 ||
            Driver::get_large_transfers(driver, &large) != 0) {
            const int error = errno;
            QORL_LOG(0, "Failed to get flash transfer size: %s", std::strerror(error));
            return fail(error);
        }
        flash->transfer_size = !multi_word ? 4 : large ? 512 : 256;
        return 0;
    }

    // The object with slots, filled from the core of that major; NULL with
    // errno. A core of another major is refused before any register is read.
    static qorl_flash* create(qorl_hw_core* core, uint8_t major, const qorl_flash& slots,
                              int (*fill)(qorl_flash*, const registers*)) {
        auto* made = static_cast<object*>(std::calloc(1, sizeof(object)));
        if (made == nullptr) {
            return nullptr;
        }
        if (core != nullptr && qorl_hw_core_get_descriptor(core)->major != major) {
            QORL_LOG(0, mismatch_message);
            std::free(made);
            errno = EINVAL;
            return nullptr;
        }
        if (!Driver::open(&made->driver, core, major)) {
            std::free(made);
            errno = EINVAL;
            return nullptr;
        }
        made->flash = slots;
        made->flash.core = core;
        made->flash.driver = &made->driver;
        if (fill(&made->flash, &made->driver) != 0) {
            return qorl::cores::release_failed(made);
        }
        return &made->flash;
    }
};

}  // namespace qorl::cores::flash
