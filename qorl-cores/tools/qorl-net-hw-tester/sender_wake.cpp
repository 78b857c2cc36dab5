#include "sender_wake.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace qorl::v6 {

namespace {

// The futex works on the 32-bit word the atomic is.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

std::uint32_t* word_of(std::atomic<std::uint32_t>& value) {
    return reinterpret_cast<std::uint32_t*>(&value);
}

}  // namespace

std::chrono::nanoseconds spin_time(std::chrono::nanoseconds spare, std::chrono::nanoseconds few) {
    static bool const few_processors = [] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        return sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) <= 2;
    }();
    return few_processors ? few : spare;
}

// A futex rather than std::atomic::wait: the standard wait has no time-out,
// and the sender must come back by itself now and then, since a signal sets
// the exit flag from a handler that wakes nobody. A condition variable would
// need its mutex on the notifier's side too, which the credit path must not
// take.
void SenderWake::wait(std::uint32_t seen, std::chrono::nanoseconds timeout) {
    if (timeout.count() <= 0) {
        return;
    }
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    if (generation_.load(std::memory_order_seq_cst) == seen) {
        auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
        timespec const relative{static_cast<std::time_t>(seconds.count()),
                                static_cast<long>((timeout - seconds).count())};
        // A wake, a changed word, a signal or the time-out: the caller looks
        // again in each case. errno is no business of the caller's.
        int const saved = errno;
        ::syscall(SYS_futex, word_of(generation_), FUTEX_WAIT_PRIVATE, seen, &relative, nullptr, 0);
        errno = saved;
    }
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
}

void SenderWake::notify() {
    generation_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) != 0) {
        int const saved = errno;
        ::syscall(SYS_futex, word_of(generation_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr,
                  0);
        errno = saved;
    }
}

}  // namespace qorl::v6
