#include "exit_flag.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

namespace qorl::v6 {

namespace {

std::atomic<bool> is_exit_requested_{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void install_signal_handlers() {
    struct local {
        static void handler(int) {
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

}  // namespace qorl::v6
