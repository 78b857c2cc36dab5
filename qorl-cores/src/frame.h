// The frame every component is built on: argument checks, the three call
// forms and the lock discipline of multi-step operations.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qorl/log/log.h"

#define QORL_LOG(level, ...) qorl_log_log((level), __FILE__, __LINE__, __func__, __VA_ARGS__)

// Checks a precondition whose violation is a programming error: the process
// ends with the message, in every build type (assert() vanishes with NDEBUG).
#define QORL_REQUIRE(condition, message) \
    ((condition) ? static_cast<void>(0)  \
                 : ::qorl::cores::precondition_failed((message), __FILE__, __LINE__, __func__))

namespace qorl::cores {

[[noreturn]] inline void precondition_failed(const char* message, const char* file, unsigned line,
                                             const char* function) {
    std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, message);
    std::abort();
}

// Fails a call: sets errno and gives -1.
inline int fail(int error) {
    errno = error;
    return -1;
}

// A multi-step operation: lock, steps, unlock. steps() returns 0 or -1 with
// errno. A successful call leaves errno as it was on entry; a failed one the
// errno of the failing step, never one made by the unlock. A failed unlock is
// not recoverable: it is logged with unlock_message (a format taking the
// errno text) and the process aborts.
template <typename Lock, typename Unlock, typename Steps>
int locked(const char* unlock_message, Lock&& lock, Unlock&& unlock, Steps&& steps) {
    if (lock() != 0) {
        return -1;
    }
    int saved = errno;
    if (steps() != 0) {
        saved = errno;
        if (unlock() != 0) {
            QORL_LOG(0, unlock_message, std::strerror(errno));
            std::abort();
        }
        errno = saved;
        return -1;
    }
    if (unlock() != 0) {
        QORL_LOG(0, unlock_message, std::strerror(errno));
        std::abort();
    }
    errno = saved;
    return 0;
}

}  // namespace qorl::cores
