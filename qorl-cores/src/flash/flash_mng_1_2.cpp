// Flash managers of majors 1 and 2: geometry from registers, up to 16 named
// sections through a paged window.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cores/flash_mng_1_2/flash_mng_1_2.h"
#include "flash/flash_object.h"
#include "frame.h"

using qorl::cores::fail;
using command = qorl_hw_flash_mng_1_2_command;

namespace {

// The object and its driver in one zeroed allocation.
struct flash_mng_1_2_object {
    // Must stay first in the block, because destroy() frees the whole allocation through a pointer
    // to this member.
    qorl_flash flash;
    // Lives as long as the flash object and is reached through flash.driver; it needs no release
    // of its own in destroy().
    qorl_hw_flash_mng_1_2 registers;
};

// Valid only for objects made by create() below, which points driver at the registers field; the
// cast itself checks nothing.
const qorl_hw_flash_mng_1_2* driver_of(const qorl_flash* flash) {
    return static_cast<const qorl_hw_flash_mng_1_2*>(flash->driver);
}

int lock(qorl_flash* flash) {
    return qorl_hw_flash_mng_1_2_lock(driver_of(flash));
}

// Does not return on failure: the error is logged first, then the process is aborted. The int
// result exists to fit the slot and is always 0.
int unlock(qorl_flash* flash) {
    if (qorl_hw_flash_mng_1_2_unlock(driver_of(flash)) != 0) {
        QORL_LOG(0, qorl::cores::flash::unlock_message, std::strerror(errno));
        std::abort();
    }
    return 0;
}

// Address and count are in words, with at most 255 words for one command because the count has 8
// bits.
int exec_read(qorl_flash* flash, uint32_t word_address, uint8_t word_count) {
    return qorl_hw_flash_mng_1_2_run(driver_of(flash), command::read, word_address, word_count);
}

int exec_write(qorl_flash* flash, uint32_t word_address, uint8_t word_count) {
    return qorl_hw_flash_mng_1_2_run(driver_of(flash), command::write, word_address, word_count);
}

int exec_read_register(qorl_flash* flash, uint32_t reg, uint8_t word_count) {
    return qorl_hw_flash_mng_1_2_run(driver_of(flash), command::read_register, reg, word_count);
}

int exec_write_register(qorl_flash* flash, uint32_t reg, uint8_t word_count) {
    return qorl_hw_flash_mng_1_2_run(driver_of(flash), command::write_register, reg, word_count);
}

// The flush is a command like the others here, with address and count 0.
int flush_fifo(qorl_flash* flash) {
    return qorl_hw_flash_mng_1_2_run(driver_of(flash), command::fifo_flush, 0, 0);
}

// The count is the sector size in 4-byte words, for example 1024 for a size of 4096. It is passed
// with 32 bits, unlike the 8-bit counts of the exec functions.
int erase_sector(qorl_flash* flash, uint32_t word_address) {
    return qorl_hw_flash_mng_1_2_run(driver_of(flash), command::erase, word_address,
                                     static_cast<uint32_t>(flash->sector_size / 4));
}

int read_word(qorl_flash* flash, uint32_t* word) {
    return qorl_hw_flash_mng_1_2_read_word(driver_of(flash), word);
}

int write_word(qorl_flash* flash, uint32_t word) {
    return qorl_hw_flash_mng_1_2_write_word(driver_of(flash), word);
}

// Checks for null itself, as do reset_memory() and is_warm_update_supported(); the other
// operations that use the driver expect a valid object.
int set_fpga_reload_at_reboot(qorl_flash* flash) {
    if (flash == nullptr) {
        return fail(EINVAL);
    }
    return qorl_hw_flash_mng_1_2_run(driver_of(flash), command::reload_at_reboot, 0, 0);
}

int reset_memory(qorl_flash* flash) {
    if (flash == nullptr) {
        return fail(EINVAL);
    }
    return qorl_hw_flash_mng_1_2_run(driver_of(flash), command::reset_memory, 0, 0);
}

// Depends on the register bit alone, without a test of the core's version. On failure the result
// is -1 and *supported keeps its old value.
int is_warm_update_supported(const qorl_flash* flash, bool* supported) {
    if (flash == nullptr || supported == nullptr) {
        return fail(EINVAL);
    }
    bool bit = false;
    if (qorl_hw_flash_mng_1_2_get_warm_update_supported(driver_of(flash), &bit) != 0) {
        return -1;
    }
    *supported = bit;
    return 0;
}

void destroy(qorl_flash* flash) {
    std::free(flash);
}

// One constant set of slots serves both majors. create() copies it into the new object and then
// sets core and driver, while fill() supplies the geometry and the sections.
constexpr qorl_flash slots{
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
    .is_warm_update_supported = is_warm_update_supported,
    .destroy = destroy,
    .core = nullptr,
    .transfer_size = 0,
    .sector_size = 0,
    .memory_size = 0,
    .section_count = 0,
    .sections = {},
    .driver = nullptr,
};

// Logs a failed step of the section list with its own message, then the
// index message; -1 with the step's errno.
int section_failed(const char* message, uint16_t index) {
    // Saved before the first log call, which may change errno; both records and the returned error
    // then name the same cause. The message is a format string with one %s.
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
    // Keeps index below the maximum in the loop. A count equal to the maximum is accepted, one
    // more gives ENOBUFS.
    if (count > QORL_FLASH_SECTIONS_MAX) {
        QORL_LOG(0, "Too many flash sections found: %u, max is %u", unsigned{count},
                 unsigned{QORL_FLASH_SECTIONS_MAX});
        return fail(ENOBUFS);
    }
    // Set before the entries are filled. If a later step fails, create() frees the object, so a
    // half-filled list does not reach a caller.
    flash->section_count = count;
    for (uint16_t index = 0; index < count; ++index) {
        // Moves the window to this section. The name, first and last reads that follow carry no
        // index and depend on this selection, so their place after it matters.
        if (qorl_hw_flash_mng_1_2_select_section(driver, index) != 0) {
            return section_failed("Could not change flash page section: %s", index);
        }
        // Declared inside the loop so that each section starts with zeroed characters and cannot
        // inherit the tail of an earlier name.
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
    // Counts exact, case-sensitive matches over the first section_count entries. Two PARAMS
    // entries are needed, so fewer than four sections can never pass, while additional or unknown
    // names are accepted.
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

// Geometry comes first, then the section list, then the check of the names. Any failure returns
// -1, and create() discards the object.
int fill(flash_mng_1_2_object* object) {
    qorl_flash* flash = &object->flash;
    const qorl_hw_flash_mng_1_2* driver = &object->registers;

    uint32_t width = 0;
    if (qorl_hw_flash_mng_1_2_get_address_width(driver, &width) != 0) {
        const int error = errno;
        QORL_LOG(0, "Failed to retrieve flash address width: %s", std::strerror(error));
        return fail(error);
    }
    uint32_t sectors = 0;
    if (qorl_hw_flash_mng_1_2_get_sector_count(driver, &sectors) != 0) {
        const int error = errno;
        QORL_LOG(0, "Failed to retrieve flash sector count: %s", std::strerror(error));
        return fail(error);
    }
    // A successful read can still deliver 0, which is turned into EINVAL before the count reaches
    // set_geometry().
    if (sectors == 0) {
        QORL_LOG(0, "Failed to create flash: sector count cannot be zero");
        return fail(EINVAL);
    }
    bool multi_word = false;
    bool large = false;
    // The second getter runs only if the first succeeded, so errno still describes the one that
    // failed.
    if (qorl_hw_flash_mng_1_2_get_multi_word_transfers(driver, &multi_word) != 0 ||
        qorl_hw_flash_mng_1_2_get_large_transfers(driver, &large) != 0) {
        const int error = errno;
        QORL_LOG(0, "Failed to get flash transfer size: %s", std::strerror(error));
        return fail(error);
    }
    // large matters only together with multi_word: false and true give 4, true and false give 256,
    // true and true give 512.
    flash->transfer_size = !multi_word ? 4 : large ? 512 : 256;
    QORL_LOG(3, "Deduced flash transfer size: %zu", static_cast<size_t>(flash->transfer_size));
    if (qorl::cores::flash::set_geometry(flash, width, sectors, true) != 0) {
        return -1;
    }
    // read_sections() has logged the exact step already; this record names the stage, and the
    // saved errno is passed on unchanged.
    if (read_sections(flash, driver) != 0) {
        const int error = errno;
        QORL_LOG(0, "Failed to initialize flash sections: %s", std::strerror(error));
        return fail(error);
    }
    // Also catches an empty list, since read_sections() accepts a count of 0.
    if (!has_mandatory_sections(flash)) {
        QORL_LOG(0, "Could not find mandatory flash sections: %s", std::strerror(EINVAL));
        return fail(EINVAL);
    }
    return 0;
}

// The caller owns the returned object and releases it through its destroy slot. NULL means that
// nothing is left allocated.
qorl_flash* create(qorl_hw_core* core, uint8_t major) {
    auto* object = static_cast<flash_mng_1_2_object*>(std::calloc(1, sizeof(flash_mng_1_2_object)));
    if (object == nullptr) {
        return nullptr;
    }
    // With a core, its descriptor must carry exactly the requested major, so a major 2 core given
    // to flash_mng_1_create() fails with EINVAL. Without one, the decision is left to open.
    if (core != nullptr && qorl_hw_core_get_descriptor(core)->major != major) {
        QORL_LOG(0, qorl::cores::flash::mismatch_message);
        std::free(object);
        errno = EINVAL;
        return nullptr;
    }
    // Also receives the major, since one driver serves both. errno is set after free() because
    // open returns only a bool.
    if (!qorl_hw_flash_mng_1_2_open(&object->registers, core, major)) {
        std::free(object);
        errno = EINVAL;
        return nullptr;
    }
    // Copying the slots replaces the whole flash part, so it has to precede the two assignments
    // and fill(). The opened registers lie outside that part and are kept.
    object->flash = slots;
    object->flash.core = core;
    object->flash.driver = &object->registers;
    if (fill(object) != 0) {
        // free() may change errno, so the cause of the failure is put back afterwards.
        const int error = errno;
        std::free(object);
        errno = error;
        return nullptr;
    }
    return &object->flash;
}

}  // namespace

// Differs from flash_mng_2_create() only in the major that create() demands and hands to open;
// operations and section handling are the same.
qorl_flash* flash_mng_1_create(qorl_hw_core* core) {
    return create(core, 1);
}

qorl_flash* flash_mng_2_create(qorl_hw_core* core) {
    return create(core, 2);
}
