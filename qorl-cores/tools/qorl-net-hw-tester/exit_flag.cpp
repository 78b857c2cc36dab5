/*
 * Turns SIGTERM and SIGINT into an immediate exit while a NothingOpenYet stands, and otherwise
 * into a flag that normal code reads. The handler shares only two lock-free atomics with the rest
 * of the program, because a signal handler may not take locks.
 */
#include "exit_flag.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <stdexcept>

// The handler writes it with write(): it cannot build a text.
#define QORL_STOPPED_TEXT "a signal stopped the run before any session was opened"

namespace qorl::v6 {

namespace {

std::atomic<bool> is_exit_requested_{false};
std::atomic<bool> nothing_open_yet_{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void install_signal_handlers() {
    struct local {
        static void handler(int) {
            if (nothing_open_yet_.load(std::memory_order_relaxed)) {
                static char const line[] = "Failed because " QORL_STOPPED_TEXT ".\n";
                // The closing NUL is counted by sizeof, hence the -1.
                ssize_t const written = ::write(STDERR_FILENO, line, sizeof line - 1);
                static_cast<void>(written);
                ::_exit(1);
            }
            // A flag set by request_exit counts too: the first signal after it ends the process.
            if (is_exit_requested_.load(std::memory_order_relaxed)) {
                ::_exit(1);
            }
            is_exit_requested_.store(true, std::memory_order_relaxed);
        }
    };
    std::signal(SIGTERM, &local::handler);
    std::signal(SIGINT, &local::handler);
}

void request_exit() {
    is_exit_requested_.store(true, std::memory_order_relaxed);
}

bool is_exit_requested() {
    return is_exit_requested_.load(std::memory_order_relaxed);
}

NothingOpenYet::NothingOpenYet() {
    nothing_open_yet_.store(true, std::memory_order_relaxed);
}

NothingOpenYet::~NothingOpenYet() {
    // All guards share one flag, so they must not overlap: the first one destroyed clears it.
    nothing_open_yet_.store(false, std::memory_order_relaxed);
}

void throw_if_exit_requested() {
    if (is_exit_requested()) {
        throw std::runtime_error(QORL_STOPPED_TEXT);
    }
}

}  // namespace qorl::v6
