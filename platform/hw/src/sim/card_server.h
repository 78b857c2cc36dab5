// The card process. The first program that opens the card starts it (no
// set-up step); it runs the engines and every model's due work, takes the
// c2a messages, holds the kernel sockets of the bridged sessions, and ends
// by itself a while after the last program has let the card go. Programs
// hand it the sockets their hooks make, and wake it when it sleeps.
//
// The server is card_server.cpp, the programs' side card_client.cpp and the
// messages between them card_messages.cpp; this is what both sides share.
//
// How a serving thread sleeps and is woken. Each serving thread has a
// card_sleeper of the shared state (state.h). It spins spin_us after its
// last work (on two processors or fewer a short while, never yielding:
// card_server.cpp), then sleeps on the sleeper's word, a futex of the shared
// mapping (not private: every process maps it). Its wakers are the programs
// (a message put in a c2a ring, room made in an a2c ring: wake_group), a
// new due time earlier than thread 0's sleep (wake_card), a serving thread
// handing another due work, thread 0 a socket that came, and the watcher.
// They wake only a sleeper, so that a card process at work costs them no
// system call:
// - The sleeper reads the word, then sets sleeping, fences, looks a last
//   time for work (its groups' c2a rings, due work handed to it, the due
//   time, for thread 0 the card's socket), and only then waits on the word,
//   for the value it read. A waker that reads sleeping set clears it (one
//   of many wakers wins the exchange), bumps the word and wakes the futex.
//   The bump comes after the read of the word, so a wait that starts after
//   it returns at once; were the word read after sleeping is set, a bump in
//   between would be waited through, with no later waker left.
// - Each side stores (the waker its ring move, the sleeper sleeping) and
//   then reads what the other stored: with no full fence on either side,
//   each could miss the other's store. So each side pays its own fence
//   (full_fence, a locked add: a handful of cycles, and nothing that waits
//   on another processor), as the programs of a kernel polling thread do
//   before they read its need-wakeup flag: the waker's ring move is seen by
//   the last look, or the waker sees sleeping set. No barrier of the whole
//   machine is sent on this path: its length is set by every other process
//   registered for it, other users' cards among them.
// - Thread 0, the due work's, sleeps at most until the next due time: it
//   stores when it will wake (until_us), fences and looks at the due time
//   again. wake_card publishes the new due time, fences, and wakes it only
//   when that time comes before until_us. A thread of groups that asks for
//   work due within spin_us wakes no one: it does not sleep while that is
//   due, and takes it itself.
// - The watcher, a thread of its own, sleeps in ppoll on an eventfd, on the
//   card's socket while thread 0 has not been told of a message there, and
//   on the kernel sockets of every descriptor source (card_process.h) whose
//   serving threads include a sleeping one: a busy thread reads its own
//   sockets at every round. A serving thread that moves sockets says it is
//   asleep before it waits, and then writes the eventfd if the watcher asked
//   to be told; the watcher asks before it looks at who sleeps, so it sees
//   the thread asleep or is told. A ready socket wakes the threads of its
//   source; the kernel sockets are then left for socket_rest_us (a session
//   that cannot take more stays readable), unless the threads moved bytes
//   since and all sleep again. A message on the card's socket wakes thread
//   0, which reads it and has the watcher watch the socket again.
// - Every wait is bounded. Thread 0 wakes by itself for its housekeeping
//   (housekeeping_us), a thread with tickers and the watcher within
//   longest_sleep_us. A thread of groups is woken for all its work and
//   waits up to group_sleep_us (a minute): long, so that a wake lost shows
//   as a stall, not as a short delay.
#pragma once

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

namespace qorl::sim {

inline constexpr uint64_t spin_us = 200;  // busy after the last work, before sleeping

// A full fence for the plain loads and stores of the shared state: a locked
// add to a stack word, which orders them as mfence does, for less.
inline void full_fence() {
    asm volatile("lock addl $0, -4(%%rsp)" ::: "memory", "cc");
}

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
