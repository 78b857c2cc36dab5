// Flash manager of major 0: geometry and four fixed sections from registers.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cores/flash_mng_0/flash_mng_0.h"
#include "flash/flash_generation.h"
#include "frame.h"
#include "hardware_ids.h"

using qorl::cores::fail;

namespace {

// The major-0 driver's functions, for the operations every generation shares.
struct driver_0 {
    using registers = qorl_hw_flash_mng_0;
    using command = qorl_hw_flash_mng_0_opcode;
    // Adapts the two-argument open to the three-argument call in the shared create(). The major
    // can be dropped because create() has already compared it with the descriptor when a core was
    // given.
    static bool open(registers* driver, qorl_hw_core* core, uint8_t) {
        return qorl_hw_flash_mng_0_open(driver, core);
    }
    static constexpr auto lock = qorl_hw_flash_mng_0_lock;
    static constexpr auto unlock = qorl_hw_flash_mng_0_unlock;
    static constexpr auto run = qorl_hw_flash_mng_0_run;
    static constexpr auto flush_fifo = qorl_hw_flash_mng_0_flush_fifo;
    static constexpr auto read_word = qorl_hw_flash_mng_0_read_word;
    static constexpr auto write_word = qorl_hw_flash_mng_0_write_word;
    static constexpr auto get_warm_update_supported = qorl_hw_flash_mng_0_get_warm_update_supported;
    static constexpr auto get_address_width = qorl_hw_flash_mng_0_get_address_width;
    static constexpr auto get_sector_count = qorl_hw_flash_mng_0_get_sector_count;
    static constexpr auto get_multi_word_transfers = qorl_hw_flash_mng_0_get_multi_word_transfers;
    static constexpr auto get_large_transfers = qorl_hw_flash_mng_0_get_large_transfers;
};
using shared = qorl::cores::flash::generation<driver_0>;

// The warm-update bit exists from minor 5; older cores cannot do it.
int is_warm_update_supported(const qorl_flash* flash, bool* supported) {
    if (flash == nullptr || supported == nullptr) {
        return fail(EINVAL);
    }
    const qorl_hw_core_descriptor* descriptor =
        flash->core == nullptr ? nullptr : qorl_hw_core_get_descriptor(flash->core);
    // The order of the tests keeps a null descriptor from being dereferenced. Minor 4 answers
    // false and minor 5 goes on to the register; a core that cannot do it is a valid answer, so
    // the result is 0 and not an error.
    if (descriptor == nullptr ||
        descriptor->hardware_id != qorl::cores::hardware_ids::flash_manager ||
        descriptor->major != 0 || descriptor->minor < 5) {
        *supported = false;
        return 0;
    }
    return shared::warm_update_bit(flash, supported);
}

constexpr qorl_flash slots = shared::slots_with(is_warm_update_supported);

// Fills the object's sections and geometry; 0, or -1 with errno.
int fill(qorl_flash* flash, const qorl_hw_flash_mng_0* driver) {
    const char* const names[4] = {QORL_FLASH_SECTION_PROGRAM, QORL_FLASH_SECTION_USER,
                                  QORL_FLASH_SECTION_PARAMS, QORL_FLASH_SECTION_PARAMS};
    // Register ranges 0 and 1 become PROGRAM and USER, while 2 and 3 both get the PARAMS name, so
    // the name alone does not tell those two apart.
    for (unsigned index = 0; index < 4; ++index) {
        uint32_t first = 0;
        uint32_t last = 0;
        if (qorl_hw_flash_mng_0_get_section_range(driver, index, &first, &last) != 0) {
            // errno is copied before logging, since the calls in between may overwrite it.
            const int error = errno;
            QORL_LOG(0, "Failed to initialize flash section addresses: %s", std::strerror(error));
            return fail(error);
        }
        qorl::cores::flash::set_section(flash, static_cast<uint16_t>(index), names[index], first,
                                        last);
    }
    flash->section_count = 4;

    uint32_t width = 0;
    uint32_t sectors = 0;
    // read_geometry() has already logged its failure, so no record is added here. On success the
    // sector count it hands back is not zero.
    if (shared::read_geometry(flash, driver, &width, &sectors) != 0) {
        return -1;
    }
    return qorl::cores::flash::set_geometry(flash, width, sectors, false);
}

}  // namespace

// The shared create() opens the driver and copies the slots before it calls fill(), which
// therefore finds a ready driver. A core of another major gives NULL with EINVAL.
qorl_flash* flash_mng_0_create(qorl_hw_core* core) {
    return shared::create(core, 0, slots, fill);
}
