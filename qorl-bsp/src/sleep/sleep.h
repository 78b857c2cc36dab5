// Pauses of the board-support library, through one seam so that tests can
// make long waits (controller start-up, mailbox, clock programs) quick.
#pragma once

#include <chrono>

namespace qorl::bsp {

using sleep_function = void (*)(std::chrono::nanoseconds);

// Sleeps for the whole length, resumed with the remaining time when a signal
// interrupts it; any other failure ends it early without an error.
void real_sleep(std::chrono::nanoseconds length);

// Every pause of the library goes through here.
void sleep_for(std::chrono::nanoseconds length);

// Replaces the pause (nullptr: the real one); returns the previous one.
sleep_function set_sleep_function(sleep_function function);

}  // namespace qorl::bsp
