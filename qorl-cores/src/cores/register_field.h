// What every register driver repeats: field reads narrowed to the caller's
// type, writes, one-bit queries, the core check of creation and the version,
// lock and reset accessors. Results: 0, or -1 with the errno of libqorl-hw-c.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>

#include "frame.h"
#include "qorl/hw/hw.h"

namespace qorl::cores {

using register_field = qorl_hw_register_description;

// Whether the field holds value without cutting it.
constexpr bool fits(const register_field& field, uint64_t value) {
    return field.width >= 64 || (value >> field.width) == 0;
}

// The field narrowed to T: callers pick a T at least as wide as the field.
template <typename T>
int read_field(qorl_hw_core* core, const register_field& field, T* out) {
    uint64_t value = 0;
    if (qorl_hw_read(core, &field, &value) != 0) {
        return -1;
    }
    *out = static_cast<T>(value);
    return 0;
}

inline int write_field(qorl_hw_core* core, const register_field& field, uint64_t value) {
    return qorl_hw_write(core, &field, value) != 0 ? -1 : 0;
}

// A one-bit field; on_failure is the answer when the read fails (errno then
// the read's). An answer read leaves errno as it was, so that a caller that
// cleared it tells a failure from that answer.
inline bool bit_set(qorl_hw_core* core, const register_field& field, bool on_failure = false) {
    const int entry_errno = errno;
    uint64_t value = 0;
    if (qorl_hw_read(core, &field, &value) != 0) {
        return on_failure;
    }
    errno = entry_errno;
    return value != 0;
}

// A page or table size; 0 when the read fails. Only for the answer of a
// query: a call that acts on the size reads it with read_field() and fails
// with the read's errno, since an empty table would make it skip its work
// and report success.
// A count read leaves errno as it was, so that a caller that cleared it tells
// a failure from a count of 0.
inline uint16_t read_count(qorl_hw_core* core, const register_field& field) {
    const int entry_errno = errno;
    uint16_t count = 0;
    if (read_field(core, field, &count) != 0) {
        return 0;
    }
    errno = entry_errno;
    return count;
}

// A command of the core, run: its start bit set to 1, then up to timeout_ms
// of waiting for the core to clear it.
inline int start_and_wait(qorl_hw_core* core, const register_field& start, uint32_t timeout_ms) {
    if (write_field(core, start, 1) != 0) {
        return -1;
    }
    return qorl_hw_poll_until_equal_to(core, &start, 0, timeout_ms) == 0 ? 0 : -1;
}

// Brings page index of a paged block into view (ERANGE at or beyond the
// count).
inline int select_page(qorl_hw_core* core, const register_field& count,
                       const register_field& select, const register_field& flag, uint16_t index) {
    return qorl_hw_change_page(core, &count, &select, &flag, index) < 0 ? -1 : 0;
}

// Whether core is hardware_id of the given major and a minor of at least
// minimum_minor; false for no core.
inline bool core_is(qorl_hw_core* core, uint16_t hardware_id, uint8_t major,
                    uint8_t minimum_minor = 0) {
    if (core == nullptr) {
        return false;
    }
    const qorl_hw_core_descriptor* descriptor = qorl_hw_core_get_descriptor(core);
    return descriptor->hardware_id == hardware_id && descriptor->major == major &&
           descriptor->minor >= minimum_minor;
}

// A driver record of the caller's over core: its core field is set when
// core_is(); false, with the record untouched, otherwise.
template <typename Driver>
bool open_driver(Driver* driver, qorl_hw_core* core, uint16_t hardware_id, uint8_t major,
                 uint8_t minimum_minor = 0) {
    if (!core_is(core, hardware_id, major, minimum_minor)) {
        return false;
    }
    driver->core = core;
    return true;
}

// A zeroed driver over core, whose core field is set; NULL with EINVAL unless
// core is hardware_id of the given major and a minor of at least
// minimum_minor, NULL with the allocation's errno when memory runs out.
template <typename Driver>
Driver* create_driver(qorl_hw_core* core, uint16_t hardware_id, uint8_t major,
                      uint8_t minimum_minor = 0) {
    if (!core_is(core, hardware_id, major, minimum_minor)) {
        errno = EINVAL;
        return nullptr;
    }
    auto* driver = static_cast<Driver*>(std::calloc(1, sizeof(Driver)));
    if (driver == nullptr) {
        return nullptr;
    }
    driver->core = core;
    return driver;
}

// ---- Drivers whose accessors accept NULL ----------------------------------
// A NULL driver or output gives EINVAL; a value the field would cut is refused
// with ERANGE before anything reaches the core.

template <typename Driver, typename T>
int read_driver_field(Driver* driver, const register_field& field, T* out) {
    if (driver == nullptr || out == nullptr) {
        return fail(EINVAL);
    }
    return read_field(driver->core, field, out);
}

template <typename Driver>
int write_driver_field(Driver* driver, const register_field& field, uint64_t value) {
    if (driver == nullptr) {
        return fail(EINVAL);
    }
    if (!fits(field, value)) {
        return fail(ERANGE);
    }
    return qorl_hw_write(driver->core, &field, value) == 0 ? 0 : -1;
}

// A one-bit field: when_set is the answer for a 1, on_failure for a NULL
// driver or a failed read (errno then the read's). errno as on entry for an
// answer read.
template <typename Driver>
bool read_driver_bit(Driver* driver, const register_field& field, bool when_set, bool on_failure) {
    if (driver == nullptr) {
        return on_failure;
    }
    const int entry_errno = errno;
    uint64_t value = 0;
    if (qorl_hw_read(driver->core, &field, &value) != 0) {
        return on_failure;
    }
    errno = entry_errno;
    return (value != 0) == when_set;
}

// 0 for a NULL driver or a failed read (errno says which); errno as on entry
// for a count read.
template <typename Driver>
uint16_t read_driver_count(Driver* driver, const register_field& field) {
    const int entry_errno = errno;
    uint16_t count = 0;
    if (read_driver_field(driver, field, &count) != 0) {
        return 0;
    }
    errno = entry_errno;
    return count;
}

// Brings page index of a paged block into view; the result of
// qorl_hw_change_page. An index wider than the select register is refused
// with ERANGE: cutting it would bring another page into view.
template <typename Driver>
int select_driver_page(Driver* driver, const register_field& count, const register_field& select,
                       const register_field& flag, uint16_t index) {
    if (driver == nullptr) {
        return fail(EINVAL);
    }
    if (!fits(select, index)) {
        return fail(ERANGE);
    }
    return qorl_hw_change_page(driver->core, &count, &select, &flag, index);
}

// Two fields that make one setting: the second is left alone when the first
// write fails.
template <typename Driver>
int write_driver_pair(Driver* driver, const register_field& first, uint64_t first_value,
                      const register_field& second, uint64_t second_value) {
    if (write_driver_field(driver, first, first_value) != 0 ||
        write_driver_field(driver, second, second_value) != 0) {
        return -1;
    }
    return 0;
}

// Two fields read as one setting: the outputs are written only when both
// reads succeed.
template <typename Driver, typename T>
int read_driver_pair(Driver* driver, const register_field& first, T* first_out,
                     const register_field& second, T* second_out) {
    if (first_out == nullptr || second_out == nullptr) {
        return fail(EINVAL);
    }
    T first_value = 0;
    T second_value = 0;
    if (read_driver_field(driver, first, &first_value) != 0 ||
        read_driver_field(driver, second, &second_value) != 0) {
        return -1;
    }
    *first_out = first_value;
    *second_out = second_value;
    return 0;
}

// Sets field to 1 and waits up to timeout_ms for the core to clear it: the
// start bit of a command.
template <typename Driver>
int run_driver_command(Driver* driver, const register_field& start, uint32_t timeout_ms) {
    return driver == nullptr ? fail(EINVAL) : start_and_wait(driver->core, start, timeout_ms);
}

struct field_value {
    const register_field& field;
    uint64_t value;
};

// Writes a whole parameter set, given in parts that are written in turn,
// runs the command behind start and reads its refusal flag (EHOSTUNREACH
// when set). Nothing reaches the core unless every value fits: a command run
// with a cut parameter would act on settings the caller did not ask for.
template <typename Driver>
int run_driver_command_with(Driver* driver,
                            std::initializer_list<std::span<const field_value>> parts,
                            const register_field& start, const register_field& refused,
                            uint32_t timeout_ms) {
    if (driver == nullptr) {
        return fail(EINVAL);
    }
    for (std::span<const field_value> part : parts) {
        for (const field_value& parameter : part) {
            if (!fits(parameter.field, parameter.value)) {
                return fail(ERANGE);
            }
        }
    }
    for (std::span<const field_value> part : parts) {
        for (const field_value& parameter : part) {
            if (write_driver_field(driver, parameter.field, parameter.value) != 0) {
                return -1;
            }
        }
    }
    if (run_driver_command(driver, start, timeout_ms) != 0) {
        return -1;
    }
    uint8_t refused_value = 0;
    if (read_driver_field(driver, refused, &refused_value) != 0) {
        return -1;
    }
    return refused_value != 0 ? fail(EHOSTUNREACH) : 0;
}

// The same for a parameter set in one part.
template <typename Driver, size_t count>
int run_driver_command_with(Driver* driver, const field_value (&parameters)[count],
                            const register_field& start, const register_field& refused,
                            uint32_t timeout_ms) {
    return run_driver_command_with(driver, {std::span<const field_value>(parameters)}, start,
                                   refused, timeout_ms);
}

// The text behind a register pair; its length with the terminator.
template <typename Driver>
int64_t read_driver_name(Driver* driver, const register_field& index, const register_field& data,
                         char* buffer, size_t size) {
    if (driver == nullptr || buffer == nullptr || size == 0) {
        return fail(EINVAL);
    }
    if (qorl_hw_read_str(driver->core, &index, &data, buffer, size) != 0) {
        return -1;
    }
    // Terminated here too: callers print the buffer, and a text filling it
    // without a terminator would take them past its end.
    buffer[size - 1] = '\0';
    return static_cast<int64_t>(std::strlen(buffer)) + 1;
}

}  // namespace qorl::cores

namespace qorl::cores {

// The destroy, version, lock and reset accessors every register driver has,
// on its core. Each driver's header names them for its prefix; the driver
// must not be NULL.
template <typename Driver>
void free_driver(Driver* driver) {
    std::free(driver);
}
template <typename Driver>
uint8_t driver_major_version(const Driver* driver) {
    return qorl_hw_core_get_descriptor(driver->core)->major;
}
template <typename Driver>
uint8_t driver_minor_version(const Driver* driver) {
    return qorl_hw_core_get_descriptor(driver->core)->minor;
}
template <typename Driver>
uint16_t driver_revision(const Driver* driver) {
    return qorl_hw_core_get_descriptor(driver->core)->revision;
}
template <typename Driver>
int driver_lock(const Driver* driver) {
    return qorl_hw_core_lock(driver->core) != 0 ? -1 : 0;
}
template <typename Driver>
int driver_try_lock(const Driver* driver) {
    return qorl_hw_core_try_lock(driver->core) != 0 ? -1 : 0;
}
template <typename Driver>
int driver_unlock(const Driver* driver) {
    return qorl_hw_core_unlock(driver->core) != 0 ? -1 : 0;
}
template <typename Driver>
int driver_reset(const Driver* driver) {
    return qorl_hw_core_reset(driver->core) != 0 ? -1 : 0;
}

// The same for a stack-core driver whose accessors accept NULL: versions 0,
// the others EINVAL.
template <typename Driver>
uint8_t nullable_major_version(const Driver* driver) {
    return driver == nullptr ? 0 : driver_major_version(driver);
}
template <typename Driver>
uint8_t nullable_minor_version(const Driver* driver) {
    return driver == nullptr ? 0 : driver_minor_version(driver);
}
template <typename Driver>
uint16_t nullable_revision(const Driver* driver) {
    return driver == nullptr ? 0 : driver_revision(driver);
}
template <typename Driver>
int nullable_lock(Driver* driver) {
    return driver == nullptr ? fail(EINVAL) : qorl_hw_core_lock(driver->core);
}
template <typename Driver>
int nullable_try_lock(Driver* driver) {
    return driver == nullptr ? fail(EINVAL) : qorl_hw_core_try_lock(driver->core);
}
template <typename Driver>
int nullable_unlock(Driver* driver) {
    return driver == nullptr ? fail(EINVAL) : qorl_hw_core_unlock(driver->core);
}
template <typename Driver>
int nullable_reset(Driver* driver) {
    return driver == nullptr ? fail(EINVAL) : qorl_hw_core_reset(driver->core);
}

}  // namespace qorl::cores

// A driver's destroy, version, lock and reset calls, named for its type from
// the accessors above (accessors: driver, or nullable for a stack core's).
#define QORL_CORES_DRIVER_CALLS(type, accessors)                                          \
    inline constexpr auto type##_destroy = &qorl::cores::free_driver<type>;               \
    inline constexpr auto type##_get_major_version =                                      \
        &qorl::cores::accessors##_major_version<type>;                                    \
    inline constexpr auto type##_get_minor_version =                                      \
        &qorl::cores::accessors##_minor_version<type>;                                    \
    inline constexpr auto type##_get_revision = &qorl::cores::accessors##_revision<type>; \
    inline constexpr auto type##_lock = &qorl::cores::accessors##_lock<type>;             \
    inline constexpr auto type##_try_lock = &qorl::cores::accessors##_try_lock<type>;     \
    inline constexpr auto type##_unlock = &qorl::cores::accessors##_unlock<type>;         \
    inline constexpr auto type##_reset = &qorl::cores::accessors##_reset<type>;
