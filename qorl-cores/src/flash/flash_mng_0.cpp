// Flash manager of major 0: geometry and four fixed sections from registers.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cores/flash_mng_0/flash_mng_0.h"
#include "flash/flash_object.h"
#include "frame.h"
#include "hardware_ids.h"

using qorl::cores::fail;
using opcode = qorl_hw_flash_mng_0_opcode;

namespace {

// The object and its driver in one zeroed allocation.
struct flash_mng_0_object {
    // Must stay the first member: destroy() passes a qorl_flash pointer to free(), which works
    // only while that pointer equals the start of the whole block.
    qorl_flash flash;
    // flash.driver points here, inside the same block, so a plain copy of the qorl_flash still
    // refers to this driver and must not outlive the block.
    qorl_hw_flash_mng_0 registers;
};

// The cast is unchecked; it holds because flash_mng_0_create() stores the address of its own
// registers field in driver.
const qorl_hw_flash_mng_0* driver_of(const qorl_flash* flash) {
    return static_cast<const qorl_hw_flash_mng_0*>(flash->driver);
}

int lock(qorl_flash* flash) {
    return qorl_hw_flash_mng_0_lock(driver_of(flash));
}

// A failed unlock is logged and then ends the process, so a caller that gets an answer always gets
// 0.
int unlock(qorl_flash* flash) {
    if (qorl_hw_flash_mng_0_unlock(driver_of(flash)) != 0) {
        QORL_LOG(0, qorl::cores::flash::unlock_message, std::strerror(errno));
        std::abort();
    }
    return 0;
}

// The address counts words, and the 8-bit count limits one command to 255 of them.
int exec_read(qorl_flash* flash, uint32_t word_address, uint8_t word_count) {
    return qorl_hw_flash_mng_0_run(driver_of(flash), opcode::read, word_address, word_count);
}

int exec_write(qorl_flash* flash, uint32_t word_address, uint8_t word_count) {
    return qorl_hw_flash_mng_0_run(driver_of(flash), opcode::write, word_address, word_count);
}

int exec_read_register(qorl_flash* flash, uint32_t reg, uint8_t word_count) {
    return qorl_hw_flash_mng_0_run(driver_of(flash), opcode::read_register, reg, word_count);
}

int exec_write_register(qorl_flash* flash, uint32_t reg, uint8_t word_count) {
    return qorl_hw_flash_mng_0_run(driver_of(flash), opcode::write_register, reg, word_count);
}

int flush_fifo(qorl_flash* flash) {
    return qorl_hw_flash_mng_0_flush_fifo(driver_of(flash));
}

// Converts the sector size to 4-byte words, so a size of 65536 is passed as a count of 16384. That
// would not fit the 8-bit count of the exec functions.
int erase_sector(qorl_flash* flash, uint32_t word_address) {
    return qorl_hw_flash_mng_0_run(driver_of(flash), opcode::erase, word_address,
                                   static_cast<uint32_t>(flash->sector_size / 4));
}

int read_word(qorl_flash* flash, uint32_t* word) {
    return qorl_hw_flash_mng_0_read_word(driver_of(flash), word);
}

int write_word(qorl_flash* flash, uint32_t word) {
    return qorl_hw_flash_mng_0_write_word(driver_of(flash), word);
}

// A null object is answered with EINVAL here and in reset_memory(), whereas the operations above
// dereference it at once and need a valid one.
int set_fpga_reload_at_reboot(qorl_flash* flash) {
    if (flash == nullptr) {
        return fail(EINVAL);
    }
    return qorl_hw_flash_mng_0_run(driver_of(flash), opcode::reload_at_reboot, 0, 0);
}

int reset_memory(qorl_flash* flash) {
    if (flash == nullptr) {
        return fail(EINVAL);
    }
    return qorl_hw_flash_mng_0_run(driver_of(flash), opcode::reset_memory, 0, 0);
}

// The warm-update bit exists from minor 5; older cores cannot do it.
int is_warm_update_supported(const qorl_flash* flash, bool* supported) {
    if (flash == nullptr || supported == nullptr) {
        return fail(EINVAL);
    }
    const qorl_hw_core_descriptor* descriptor =
        flash->core == nullptr ? nullptr : qorl_hw_core_get_descriptor(flash->core);
    // A null core ends up here as a null descriptor and is answered with false. Only major 0 with
    // minor 5 or higher reaches the register read below.
    if (descriptor == nullptr ||
        descriptor->hardware_id != qorl::cores::hardware_ids::flash_manager ||
        descriptor->major != 0 || descriptor->minor < 5) {
        *supported = false;
        return 0;
    }
    // Read into a local, so a failed read leaves the caller's value untouched.
    bool bit = false;
    if (qorl_hw_flash_mng_0_get_warm_update_supported(driver_of(flash), &bit) != 0) {
        return -1;
    }
    *supported = bit;
    return 0;
}

void destroy(qorl_flash* flash) {
    std::free(flash);
}

// Constant pattern that flash_mng_0_create() copies whole into a new object; the null and zero
// values are filled in after that copy.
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

// Fills the object's sections, geometry and slots; 0, or -1 with errno.
int fill(flash_mng_0_object* object) {
    qorl_flash* flash = &object->flash;
    const qorl_hw_flash_mng_0* driver = &object->registers;

    const char* const names[4] = {QORL_FLASH_SECTION_PROGRAM, QORL_FLASH_SECTION_USER,
                                  QORL_FLASH_SECTION_PARAMS, QORL_FLASH_SECTION_PARAMS};
    // The position in names decides the meaning of a range: 0 is PROGRAM, 1 is USER, and 2 and 3
    // are both PARAMS.
    for (unsigned index = 0; index < 4; ++index) {
        uint32_t first = 0;
        uint32_t last = 0;
        if (qorl_hw_flash_mng_0_get_section_range(driver, index, &first, &last) != 0) {
            const int error = errno;
            QORL_LOG(0, "Failed to initialize flash section addresses: %s", std::strerror(error));
            return fail(error);
        }
        qorl::cores::flash::set_section(flash, static_cast<uint16_t>(index), names[index], first,
                                        last);
    }
    flash->section_count = 4;

    uint32_t width = 0;
    if (qorl_hw_flash_mng_0_get_address_width(driver, &width) != 0) {
        const int error = errno;
        QORL_LOG(0, "Failed to retrieve flash address width: %s", std::strerror(error));
        return fail(error);
    }
    uint32_t sectors = 0;
    if (qorl_hw_flash_mng_0_get_sector_count(driver, &sectors) != 0) {
        const int error = errno;
        QORL_LOG(0, "Failed to retrieve flash sector count: %s", std::strerror(error));
        return fail(error);
    }
    // Refused before set_geometry() gets to work with the count.
    if (sectors == 0) {
        QORL_LOG(0, "Failed to create flash: sector count cannot be zero");
        return fail(EINVAL);
    }
    bool multi_word = false;
    bool large = false;
    // Evaluation stops at the first getter that fails, so the errno saved below belongs to that
    // one.
    if (qorl_hw_flash_mng_0_get_multi_word_transfers(driver, &multi_word) != 0 ||
        qorl_hw_flash_mng_0_get_large_transfers(driver, &large) != 0) {
        const int error = errno;
        QORL_LOG(0, "Failed to get flash transfer size: %s", std::strerror(error));
        return fail(error);
    }
    // Without multi-word transfers the size is 4, whatever large says; with them it is 512 if
    // large is set and 256 if not.
    flash->transfer_size = !multi_word ? 4 : large ? 512 : 256;
    return qorl::cores::flash::set_geometry(flash, width, sectors, false);
}

}  // namespace

qorl_flash* flash_mng_0_create(qorl_hw_core* core) {
    auto* object = static_cast<flash_mng_0_object*>(std::calloc(1, sizeof(flash_mng_0_object)));
    if (object == nullptr) {
        return nullptr;
    }
    // A null core skips this test and is left to the driver's open. For a given core the major is
    // compared before open is called.
    if (core != nullptr && qorl_hw_core_get_descriptor(core)->major != 0) {
        QORL_LOG(0, qorl::cores::flash::mismatch_message);
        std::free(object);
        errno = EINVAL;
        return nullptr;
    }
    // open reports only true or false, so errno is set here, after free() so that free() cannot
    // change it.
    if (!qorl_hw_flash_mng_0_open(&object->registers, core)) {
        std::free(object);
        errno = EINVAL;
        return nullptr;
    }
    // The copy overwrites the whole qorl_flash, so core and driver must be set after it, and
    // fill() must come last because it writes into the same structure.
    object->flash = slots;
    object->flash.core = core;
    object->flash.driver = &object->registers;
    if (fill(object) != 0) {
        // Keeps the errno of the failed fill() across free(), so the caller sees the real cause.
        const int error = errno;
        std::free(object);
        errno = error;
        return nullptr;
    }
    return &object->flash;
}
