// Flash managers of majors 1 and 2: geometry from registers, up to 16 named
// sections through a paged window.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cores/flash_mng_1_2/flash_mng_1_2.h"
#include "flash/flash_generation.h"
#include "frame.h"

using qorl::cores::fail;

namespace {

// The driver of majors 1 and 2, for the operations every generation shares.
struct driver_1_2 {
    using registers = qorl_hw_flash_mng_1_2;
    using command = qorl_hw_flash_mng_1_2_command;
    static constexpr auto open = qorl_hw_flash_mng_1_2_open;
    static constexpr auto lock = qorl_hw_flash_mng_1_2_lock;
    static constexpr auto unlock = qorl_hw_flash_mng_1_2_unlock;
    static constexpr auto run = qorl_hw_flash_mng_1_2_run;
    // Issues the flush as a command with address and count 0, which gives the table the
    // one-argument flush_fifo that the template calls.
    static int flush_fifo(const registers* driver) {
        return qorl_hw_flash_mng_1_2_run(driver, command::fifo_flush, 0, 0);
    }
    static constexpr auto read_word = qorl_hw_flash_mng_1_2_read_word;
    static constexpr auto write_word = qorl_hw_flash_mng_1_2_write_word;
    static constexpr auto get_warm_update_supported =
        qorl_hw_flash_mng_1_2_get_warm_update_supported;
    static constexpr auto get_address_width = qorl_hw_flash_mng_1_2_get_address_width;
    static constexpr auto get_sector_count = qorl_hw_flash_mng_1_2_get_sector_count;
    static constexpr auto get_multi_word_transfers = qorl_hw_flash_mng_1_2_get_multi_word_transfers;
    static constexpr auto get_large_transfers = qorl_hw_flash_mng_1_2_get_large_transfers;
};
using shared = qorl::cores::flash::generation<driver_1_2>;

// Goes straight to the register bit without looking at the core's minor. *supported is written
// only when that read succeeds.
int is_warm_update_supported(const qorl_flash* flash, bool* supported) {
    if (flash == nullptr || supported == nullptr) {
        return fail(EINVAL);
    }
    return shared::warm_update_bit(flash, supported);
}

constexpr qorl_flash slots = shared::slots_with(is_warm_update_supported);

// Logs a failed step of the section list with its own message, then the
// index message; -1 with the step's errno.
int section_failed(const char* message, uint16_t index) {
    // errno has to be taken first, so call this directly after the failed step. The message is
    // used as a format string and must hold exactly one %s, which receives the error text.
    const int error = errno;
    QORL_LOG(0, message, std::strerror(error));
    QORL_LOG(0, "Failed to initialize flash section at index %u: %s", unsigned{index},
             std::strerror(error));
    return fail(error);
}

int read_sections(qorl_flash* flash, const qorl_hw_flash_mng_1_2* driver) {
    uint16_t count = 0;
    if (qorl_hw_flash_mng_1_2_get_section_count(driver, &count) != 0) {
        QORL_LOG(0, "Could not read flash section count: %s", std::strerror(errno));
        return -1;
    }
    // Checked before the loop so that index stays below the maximum; a count equal to the maximum
    // still passes.
    if (count > QORL_FLASH_SECTIONS_MAX) {
        QORL_LOG(0, "Too many flash sections found: %u, max is %u", unsigned{count},
                 unsigned{QORL_FLASH_SECTIONS_MAX});
        return fail(ENOBUFS);
    }
    flash->section_count = count;
    for (uint16_t index = 0; index < count; ++index) {
        // The three reads below take no index: they return whatever section the window currently
        // shows. Selecting must therefore come first in each round, and nothing else may move the
        // window before the last address is read.
        if (qorl_hw_flash_mng_1_2_select_section(driver, index) != 0) {
            return section_failed("Could not change flash page section: %s", index);
        }
        // A fresh zeroed buffer in each round, so no characters of a longer previous name are left
        // behind a shorter one.
        char name[QORL_FLASH_SECTION_NAME_SIZE] = {};
        if (qorl_hw_flash_mng_1_2_read_section_name(driver, name, sizeof name) != 0) {
            return section_failed("Could not read flash section name: %s", index);
        }
        uint32_t first = 0;
        if (qorl_hw_flash_mng_1_2_get_section_first(driver, &first) != 0) {
            return section_failed("Could not read flash section start address: %s", index);
        }
        uint32_t last = 0;
        if (qorl_hw_flash_mng_1_2_get_section_last(driver, &last) != 0) {
            return section_failed("Could not read flash section end address: %s", index);
        }
        qorl::cores::flash::set_section(flash, index, name, first, last);
    }
    return 0;
}

// At least one PROGRAM, one USER and two PARAMS sections.
bool has_mandatory_sections(const qorl_flash* flash) {
    // Each comparison adds 1 on an exact match. PROGRAM, USER, PARAMS, PARAMS gives 1, 1, 2 and
    // passes; with a single PARAMS it fails. Other names are ignored and extra copies do no harm.
    unsigned program = 0;
    unsigned user = 0;
    unsigned params = 0;
    for (uint16_t index = 0; index < flash->section_count; ++index) {
        const char* name = flash->sections[index].name;
        program += std::strcmp(name, QORL_FLASH_SECTION_PROGRAM) == 0;
        user += std::strcmp(name, QORL_FLASH_SECTION_USER) == 0;
        params += std::strcmp(name, QORL_FLASH_SECTION_PARAMS) == 0;
    }
    return program >= 1 && user >= 1 && params >= 2;
}

int fill(qorl_flash* flash, const qorl_hw_flash_mng_1_2* driver) {
    uint32_t width = 0;
    uint32_t sectors = 0;
    if (shared::read_geometry(flash, driver, &width, &sectors) != 0) {
        return -1;
    }
    QORL_LOG(3, "Deduced flash transfer size: %zu", static_cast<size_t>(flash->transfer_size));
    // The last argument is true for these majors and false for major 0.
    if (qorl::cores::flash::set_geometry(flash, width, sectors, true) != 0) {
        return -1;
    }
    // Adds a summary to what read_sections() logged, so a failed name read leaves three level-0
    // records: the step, the index and this one. errno is saved across the logging and handed on.
    if (read_sections(flash, driver) != 0) {
        const int error = errno;
        QORL_LOG(0, "Failed to initialize flash sections: %s", std::strerror(error));
        return fail(error);
    }
    // A section count of 0 gets through read_sections() and is refused here with EINVAL.
    if (!has_mandatory_sections(flash)) {
        QORL_LOG(0, "Could not find mandatory flash sections: %s", std::strerror(EINVAL));
        return fail(EINVAL);
    }
    return 0;
}

}  // namespace

// Majors 1 and 2 share slots and fill(); the number selects which descriptor major is accepted and
// is also passed to the driver's open.
qorl_flash* flash_mng_1_create(qorl_hw_core* core) {
    return shared::create(core, 1, slots, fill);
}

qorl_flash* flash_mng_2_create(qorl_hw_core* core) {
    return shared::create(core, 2, slots, fill);
}
