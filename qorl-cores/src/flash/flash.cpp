// Public flash functions: argument checks, the call forms and the sector
// algorithms that every flash manager generation shares.
#include "qorl/cores_c/flash.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "flash/flash_object.h"
#include "frame.h"
#include "hardware_ids.h"
#include "utils/utils.h"

using qorl::cores::fail;
namespace flash_frame = qorl::cores::flash;

extern "C" {
const char* QORL_FLASH_SECTION_PROGRAM = "PROGRAM";
const char* QORL_FLASH_SECTION_USER = "USER";
const char* QORL_FLASH_SECTION_PARAMS = "PARAMS";
}

namespace qorl::cores::flash {

int set_geometry(qorl_flash* flash, uint32_t address_width, uint32_t sector_count, bool log_sizes) {
    if (address_width > 31) {
        QORL_LOG(0, "Failed to create flash: address width too large");
        return fail(EOVERFLOW);
    }
    const uint64_t memory_size = uint64_t{4} << address_width;
    if (memory_size < sector_count) {
        QORL_LOG(0, "Failed to create flash: sector size cannot be zero");
        return fail(EINVAL);
    }
    // Commands address words: a sector that does not begin on a word could
    // only be reached from the word before it.
    if (memory_size / sector_count % 4 != 0) {
        QORL_LOG(0, "Failed to create flash: sector size is not a multiple of 4");
        return fail(EINVAL);
    }
    flash->memory_size = memory_size;
    flash->sector_size = memory_size / sector_count;
    if (log_sizes) {
        QORL_LOG(3, "Calculated flash memory size: %zu", static_cast<size_t>(flash->memory_size));
        QORL_LOG(3, "Calculated flash sector size: %zu", static_cast<size_t>(flash->sector_size));
    }
    return 0;
}

void set_section(qorl_flash* flash, uint16_t index, const char* name, uint32_t first,
                 uint32_t last) {
    qorl_flash_section& section = flash->sections[index];
    section.owner = flash;
    section.start = uint64_t{first} * 4;
    section.size = uint64_t{static_cast<uint32_t>(last - first + 1)} * 4;
    // Always terminated: a name that fills the field is cut by one character
    // rather than read past its end.
    std::strncpy(section.name, name, sizeof section.name - 1);
    section.name[sizeof section.name - 1] = '\0';
}

}  // namespace qorl::cores::flash

namespace {

// Backends by the major version of the flash manager core.
struct backend {
    uint8_t major;
    qorl_flash* (*create)(qorl_hw_core*);
};
constexpr backend backends[] = {
    {0, flash_mng_0_create},
    {1, flash_mng_1_create},
    {2, flash_mng_2_create},
};

template <typename Steps>
int with_lock(qorl_flash* flash, Steps&& steps) {
    return qorl::cores::locked(flash, flash_frame::unlock_message, steps);
}

// A size or place kept in the object, handed out; EINVAL for no object or
// no output.
template <typename Object>
int read_kept(const Object* object, uint64_t Object::*kept, uint64_t* out) {
    if (object == nullptr || out == nullptr) {
        return fail(EINVAL);
    }
    *out = object->*kept;
    return 0;
}

// A buffer of one sector, released with its scope.
struct sector_buffer {
    explicit sector_buffer(uint64_t size)
        : bytes(static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1))) {
        if (bytes == nullptr) {
            QORL_LOG(0, "Failed to allocate sector buffer: %s", std::strerror(errno));
        }
    }
    ~sector_buffer() { std::free(bytes); }
    sector_buffer(const sector_buffer&) = delete;
    sector_buffer& operator=(const sector_buffer&) = delete;
    uint8_t* bytes;
};

// Whether [offset, offset + size) lies inside the section, compared without
// overflow: a huge offset must not wrap round into range.
bool inside(const qorl_flash_section* section, uint64_t offset, uint64_t size) {
    return offset <= section->size && size <= section->size - offset;
}

void store_word(uint8_t* target, uint32_t word, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        target[i] = static_cast<uint8_t>(word >> (8 * i));
    }
}

uint32_t load_word(const uint8_t* source, size_t bytes) {
    uint32_t word = 0;
    for (size_t i = 0; i < bytes; ++i) {
        word |= uint32_t{source[i]} << (8 * i);
    }
    return word;
}

// size bytes from the flash at address into buffer, in commands of at most
// the transfer size.
int flash_read_sector(qorl_flash* flash, uint64_t address, uint8_t* buffer, uint64_t size) {
    for (uint64_t done = 0; done < size;) {
        const uint64_t chunk = std::min(flash->transfer_size, size - done);
        const uint64_t words = (chunk + 3) / 4;
        if (flash->exec_read(flash, static_cast<uint32_t>((address + done) / 4),
                             static_cast<uint8_t>(words)) != 0) {
            const int error = errno;
            QORL_LOG(0, "Failed to exec READ command: %s", std::strerror(error));
            return fail(error);
        }
        for (uint64_t word = 0; word < words; ++word) {
            uint32_t value = 0;
            if (flash->read_word(flash, &value) != 0) {
                const int error = errno;
                QORL_LOG(0, "Failed to read data fifo: %s", std::strerror(error));
                return fail(error);
            }
            store_word(buffer + done + word * 4, value, std::min<uint64_t>(4, chunk - word * 4));
        }
        done += chunk;
    }
    return 0;
}

// The whole sector buffer to the flash at address, in commands of at most the
// transfer size.
int flash_write_sector(qorl_flash* flash, uint64_t address, const uint8_t* buffer, uint64_t size) {
    for (uint64_t done = 0; done < size;) {
        const uint64_t chunk = std::min(flash->transfer_size, size - done);
        const uint64_t words = (chunk + 3) / 4;
        for (uint64_t word = 0; word < words; ++word) {
            const uint32_t value =
                load_word(buffer + done + word * 4, std::min<uint64_t>(4, chunk - word * 4));
            if (flash->write_word(flash, value) != 0) {
                const int error = errno;
                QORL_LOG(0, "Failed to write to data fifo: %s", std::strerror(error));
                return fail(error);
            }
        }
        if (flash->exec_write(flash, static_cast<uint32_t>((address + done) / 4),
                              static_cast<uint8_t>(words)) != 0) {
            const int error = errno;
            QORL_LOG(0, "Failed to exec WRITE command: %s", std::strerror(error));
            return fail(error);
        }
        done += chunk;
    }
    return 0;
}

// each(sector_address, within, part, done, sector) for every sector that
// [address, address + size) touches, in order: part bytes from within of the
// sector, done bytes of the range before them, sector a buffer of one sector.
// The FIFOs are flushed first.
template <typename Each>
int sector_by_sector(qorl_flash* flash, uint64_t address, uint64_t size, Each&& each) {
    if (flash->flush_fifo(flash) < 0) {
        return -1;
    }
    const uint64_t sector_size = flash->sector_size;
    sector_buffer sector(sector_size);
    if (sector.bytes == nullptr) {
        return -1;
    }
    uint64_t sector_address = address - address % sector_size;
    uint64_t within = address - sector_address;
    for (uint64_t done = 0; done < size; sector_address += sector_size, within = 0) {
        const uint64_t part = std::min(size - done, sector_size - within);
        if (each(sector_address, within, part, done, sector.bytes) != 0) {
            return -1;
        }
        done += part;
    }
    return 0;
}

int read_steps(qorl_flash* flash, uint64_t address, uint8_t* out, uint64_t size) {
    return sector_by_sector(
        flash, address, size,
        [&](uint64_t sector_address, uint64_t within, uint64_t part, uint64_t done,
            uint8_t* sector) {
            if (flash_read_sector(flash, sector_address, sector, flash->sector_size) != 0) {
                return -1;
            }
            std::memcpy(out + done, sector + within, part);
            return 0;
        });
}

// Each sector is read when only part of it changes, erased, written whole
// and read back.
int write_steps(qorl_flash* flash, uint64_t address, const uint8_t* data, uint64_t size) {
    const uint64_t sector_size = flash->sector_size;
    std::optional<sector_buffer> check;
    return sector_by_sector(
        flash, address, size,
        [&](uint64_t sector_address, uint64_t within, uint64_t part, uint64_t done,
            uint8_t* sector) {
            if (!check) {
                check.emplace(sector_size);
            }
            if (check->bytes == nullptr) {
                return -1;
            }
            if (part < sector_size &&
                flash_read_sector(flash, sector_address, sector, sector_size) != 0) {
                return -1;
            }
            std::memcpy(sector + within, data + done, part);
            if (flash->erase_sector(flash, static_cast<uint32_t>(sector_address / 4)) != 0) {
                const int error = errno;
                QORL_LOG(0, "Failed to exec ERASE command: %s", std::strerror(error));
                return fail(error);
            }
            if (flash_write_sector(flash, sector_address, sector, sector_size) != 0) {
                return -1;
            }
            if (flash_read_sector(flash, sector_address, check->bytes, sector_size) != 0) {
                return -1;
            }
            for (uint64_t i = 0; i < sector_size; ++i) {
                if (check->bytes[i] != sector[i]) {
                    QORL_LOG(0, "Data check error on address 0x%zx. Expected 0x%x, got 0x%x",
                             static_cast<size_t>(sector_address + i), unsigned{sector[i]},
                             unsigned{check->bytes[i]});
                    return fail(EIO);
                }
            }
            return 0;
        });
}

// The n-th (from 0) section named name.
qorl_flash_section* get_section(const qorl_flash* flash, const char* name, size_t n) {
    qorl_flash_section* found[QORL_FLASH_SECTIONS_MAX] = {};
    const int64_t count = qorl_flash_get_sections(flash, name, found, n + 1);
    if (count < 0 || static_cast<uint64_t>(count) <= n) {
        errno = EINVAL;
        return nullptr;
    }
    return found[n];
}

// The object that owns a section, writable: sections hand out the flash they
// belong to, and the operations on it change the card, not the object.
qorl_flash* owner_of(const qorl_flash_section* section) {
    return section == nullptr ? nullptr : section->owner;
}

// steps(flash, first) under the lock of the flash that owns section, first
// the access's first byte on it; before that, EINVAL for no section or no
// bytes, ERANGE for a range past the section's end (logged as refusal, in
// function's name).
template <typename Steps>
int on_section(const char* function, const qorl_flash_section* section, const void* bytes,
               uint64_t offset, uint64_t size, const char* refusal, Steps&& steps) {
    qorl_flash* flash = owner_of(section);
    if (flash == nullptr || (bytes == nullptr && size != 0)) {
        return fail(EINVAL);
    }
    if (!inside(section, offset, size)) {
        qorl_log_log(1, __FILE__, __LINE__, function, "%s", refusal);
        return fail(ERANGE);
    }
    const uint64_t first = section->start + offset;
    return with_lock(flash, [&] { return steps(flash, first); });
}

// The checks of a register access of size bytes: EINVAL for no flash or no
// bytes, EOVERFLOW (logged in function's name) for more than one transfer.
int register_access(const char* function, const qorl_flash* flash, const void* bytes, size_t size,
                    const char* verb) {
    if (flash == nullptr || (bytes == nullptr && size != 0)) {
        return fail(EINVAL);
    }
    if (size > flash->transfer_size) {
        qorl_log_log(1, __FILE__, __LINE__, function,
                     "Failed to %s register: flash transfer size (%zu) too small for requested "
                     "size (%zu)",
                     verb, static_cast<size_t>(flash->transfer_size), size);
        return fail(EOVERFLOW);
    }
    return 0;
}

}  // namespace

extern "C" {

qorl_flash* qorl_flash_create(qorl_hw_core* core) {
    const int entry_errno = errno;
    qorl_hw_core* manager =
        get_first_core_type(core, qorl::cores::hardware_ids::flash_manager, "flash_mng");
    if (manager == nullptr) {
        return nullptr;
    }
    const uint8_t major = qorl_hw_core_get_descriptor(manager)->major;
    if (qorl_hw_core_lock(manager) != 0) {
        return nullptr;
    }
    const backend* chosen = nullptr;
    for (const backend& candidate : backends) {
        if (candidate.major == major) {
            chosen = &candidate;
        }
    }
    qorl_flash* flash = nullptr;
    if (chosen == nullptr) {
        qorl::cores::unlock_or_abort(qorl_hw_core_unlock(manager), flash_frame::unlock_message);
        QORL_LOG(0, flash_frame::mismatch_message);
        errno = EINVAL;
        return nullptr;
    }
    flash = chosen->create(manager);
    // A backend that failed on the card says why (a failed read), the
    // others with EINVAL themselves.
    const int backend_errno = errno;
    qorl::cores::unlock_or_abort(qorl_hw_core_unlock(manager), flash_frame::unlock_message);
    if (flash == nullptr) {
        // A geometry the backend refuses is EINVAL, as a wrong major is.
        errno = backend_errno == EOVERFLOW || backend_errno == ENOBUFS ? EINVAL : backend_errno;
        return nullptr;
    }
    errno = entry_errno;
    return flash;
}

void qorl_flash_destroy(qorl_flash* flash) {
    qorl::cores::destroy(flash);
}

int64_t qorl_flash_get_sections(const qorl_flash* flash, const char* name,
                                qorl_flash_section** sections, size_t capacity) {
    if (flash == nullptr || (sections == nullptr && capacity != 0)) {
        return fail(EINVAL);
    }
    int64_t matches = 0;
    for (uint16_t index = 0; index < flash->section_count; ++index) {
        const qorl_flash_section& section = flash->sections[index];
        if (name != nullptr && std::strcmp(name, section.name) != 0) {
            continue;
        }
        if (static_cast<uint64_t>(matches) < capacity) {
            sections[matches] = const_cast<qorl_flash_section*>(&section);
        }
        ++matches;
    }
    return matches;
}

qorl_flash_section* qorl_flash_get_section_pgm(const qorl_flash* flash) {
    return get_section(flash, QORL_FLASH_SECTION_PROGRAM, 0);
}

qorl_flash_section* qorl_flash_get_section_usr(const qorl_flash* flash) {
    return get_section(flash, QORL_FLASH_SECTION_USER, 0);
}

qorl_flash_section* qorl_flash_get_section_prm(const qorl_flash* flash) {
    return get_section(flash, QORL_FLASH_SECTION_PARAMS, 0);
}

qorl_flash_section* qorl_flash_get_section_otp(const qorl_flash* flash) {
    return get_section(flash, QORL_FLASH_SECTION_PARAMS, 1);
}

int qorl_flash_get_section_start_address(const qorl_flash_section* section, uint64_t* start) {
    return read_kept(section, &qorl_flash_section::start, start);
}

int qorl_flash_get_section_size(const qorl_flash_section* section, uint64_t* size) {
    return read_kept(section, &qorl_flash_section::size, size);
}

const char* qorl_flash_get_section_name(const qorl_flash_section* section) {
    return qorl::cores::text_of(section, &qorl_flash_section::name);
}

int qorl_flash_get_memory_size(const qorl_flash* flash, uint64_t* size) {
    return read_kept(flash, &qorl_flash::memory_size, size);
}

int qorl_flash_get_sector_size(const qorl_flash* flash, uint64_t* size) {
    return read_kept(flash, &qorl_flash::sector_size, size);
}

int qorl_flash_read_section(const qorl_flash_section* section, void* buffer, uint64_t offset,
                            uint64_t size) {
    return on_section(__func__, section, buffer, offset, size,
                      "Failed to read flash section: requested size too large",
                      [&](qorl_flash* flash, uint64_t address) {
                          return read_steps(flash, address, static_cast<uint8_t*>(buffer), size);
                      });
}

int qorl_flash_write_section(const qorl_flash_section* section, const void* data, uint64_t offset,
                             uint64_t size) {
    return on_section(__func__, section, data, offset, size,
                      "Failed to write to flash section: requested size too large",
                      [&](qorl_flash* flash, uint64_t address) {
                          return write_steps(flash, address, static_cast<const uint8_t*>(data),
                                             size);
                      });
}

int qorl_flash_read_register(qorl_flash* flash, uint32_t reg, void* buffer, size_t size) {
    if (register_access(__func__, flash, buffer, size, "read") != 0) {
        return -1;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    return with_lock(flash, [&] {
        if (flash->flush_fifo(flash) < 0) {
            return -1;
        }
        const size_t words = (size + 3) / 4;
        if (flash->exec_read_register(flash, reg, static_cast<uint8_t>(words)) != 0) {
            const int error = errno;
            QORL_LOG(0, "Failed to exec READ_REGISTER command: %s", std::strerror(error));
            return fail(error);
        }
        for (size_t done = 0; done < size; done += 4) {
            uint32_t word = 0;
            if (flash->read_word(flash, &word) != 0) {
                const int error = errno;
                QORL_LOG(0, "Failed to read data fifo: %s", std::strerror(error));
                return fail(error);
            }
            store_word(out + done, word, std::min<size_t>(4, size - done));
        }
        return 0;
    });
}

int qorl_flash_write_register(qorl_flash* flash, uint32_t reg, const void* data, size_t size) {
    if (register_access(__func__, flash, data, size, "write") != 0) {
        return -1;
    }
    const auto* in = static_cast<const uint8_t*>(data);
    return with_lock(flash, [&] {
        if (flash->flush_fifo(flash) < 0) {
            return -1;
        }
        for (size_t done = 0; done < size; done += 4) {
            // The high-order bytes past the data in a last short word are 0.
            if (flash->write_word(flash, load_word(in + done, std::min<size_t>(4, size - done))) !=
                0) {
                const int error = errno;
                QORL_LOG(0, "Failed to write to data fifo: %s", std::strerror(error));
                return fail(error);
            }
        }
        const size_t words = (size + 3) / 4;
        if (flash->exec_write_register(flash, reg, static_cast<uint8_t>(words)) != 0) {
            const int error = errno;
            QORL_LOG(0, "Failed to exec WRITE_REGISTER command: %s", std::strerror(error));
            return fail(error);
        }
        return 0;
    });
}

int qorl_flash_set_fpga_reload_at_reboot(qorl_flash* flash) {
    return qorl::cores::multi_step(
        flash, flash_frame::unlock_message,
        [flash] { return flash->set_fpga_reload_at_reboot(flash); },
        &qorl_flash::set_fpga_reload_at_reboot);
}

int qorl_flash_reset_memory(qorl_flash* flash) {
    return qorl::cores::multi_step(
        flash, flash_frame::unlock_message, [flash] { return flash->reset_memory(flash); },
        &qorl_flash::reset_memory);
}

int qorl_flash_is_warm_update_supported(const qorl_flash* flash, bool* supported) {
    return qorl::cores::single_step_into(flash, &qorl_flash::is_warm_update_supported, supported);
}

int qorl_flash_set_erase_backup(qorl_flash*, bool) {
    return 0;
}

}  // extern "C"
