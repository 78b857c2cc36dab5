// Failing the way the C interface does: -1 or null with errno, and no
// exception across it.
#pragma once

#include <cerrno>
#include <cstdint>
#include <new>
#include <system_error>

#include "qorl/hw/hw.h"

namespace qorl::hw {

inline int fail(int error) {
    errno = error;
    return -1;
}

template <typename T>
T* fail_null(int error) {
    errno = error;
    return nullptr;
}

// Whether a value is written whole: no bit beyond the field's width.
inline bool fits(const qorl_hw_register_description& field, uint64_t value) {
    return field.width >= 64 || (value >> field.width) == 0;
}

// Runs body, turning an exception into failure with errno.
template <typename T, typename F>
T guarded(T failure, F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    } catch (const std::system_error& error) {
        errno = error.code().value() != 0 ? error.code().value() : EIO;
    } catch (...) {
        errno = EIO;
    }
    return failure;
}

}  // namespace qorl::hw
