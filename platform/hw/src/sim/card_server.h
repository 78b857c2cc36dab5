// The card process. The first program that opens the card starts it (no
// set-up step); it runs the engines and every model's due work, takes the
// c2a messages, holds the kernel sockets of the bridged sessions, and ends
// by itself a while after the last program has let the card go. Programs
// hand it the sockets their hooks make, and wake it when it sleeps.
//
// The server is card_server.cpp, the programs' side card_client.cpp and the
// messages between them card_messages.cpp; this is what both sides share.
#pragma once

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

namespace qorl::sim {

inline constexpr uint64_t spin_us = 200;  // busy after the last work, before sleeping

inline long futex(uint32_t* word, int operation, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, word, operation, value, timeout, nullptr, 0);
}

// The card process's serving thread running here, if any.
inline constexpr uint32_t no_thread = UINT32_MAX;
inline thread_local uint32_t serving_thread = no_thread;

inline void sleep_us(uint64_t time) {
    timespec pause{static_cast<time_t>(time / 1000000), static_cast<long>(time % 1000000 * 1000)};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

}  // namespace qorl::sim
