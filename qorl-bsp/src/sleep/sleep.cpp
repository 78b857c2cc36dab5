/*
 * Sends each pause through one replaceable function pointer, which starts as the real nanosleep
 * loop.
 */
#include "sleep/sleep.h"

#include <cerrno>
#include <ctime>

namespace qorl::bsp {

namespace {
sleep_function current = &real_sleep;
}

void real_sleep(std::chrono::nanoseconds length) {
    if (length.count() <= 0) {
        return;
    }
    // nanosleep wants the nanosecond part below one second: 1500000000 splits into 1 and
    // 500000000.
    timespec wanted{static_cast<time_t>(length.count() / 1000000000),
                    static_cast<long>(length.count() % 1000000000)};
    timespec left{};
    while (::nanosleep(&wanted, &left) != 0 && errno == EINTR) {
        wanted = left;
    }
}

void sleep_for(std::chrono::nanoseconds length) {
    current(length);
}

sleep_function set_sleep_function(sleep_function function) {
    sleep_function const previous = current;
    // Null is never stored, so sleep_for can call current unchecked.
    current = function == nullptr ? &real_sleep : function;
    return previous;
}

}  // namespace qorl::bsp
