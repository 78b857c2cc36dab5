// The card process. The first program that opens the card starts it (no
// set-up step); it runs the engines and every model's due work, takes the
// c2a messages, holds the kernel sockets of the bridged sessions, and ends
// by itself a while after the last program has let the card go. Programs
// hand it the sockets their hooks make, and wake it when it sleeps.
//
// The server is card_server.cpp, the programs' side card_client.cpp and the
// messages between them card_messages.cpp; this is what both sides share,
// and the server's class.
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

#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/card_process.h"
#include "sim/due_work.h"

namespace qorl::sim {

class card_groups;
class card_client;
class card_ticks;
class state_file;
class stream_rings;
struct board;
struct card_process_state;
struct ring_state;
struct state_view;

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

// The card process at work: serving threads, each for the groups of its
// share (their c2a rings, tickers, due ticks and this process's work), the
// first also for the housekeeping and the card's socket; each takes the due
// work off the heap when it is due and hands it to its core's thread; and a
// watcher that sleeps on the card's socket and the engines' kernel sockets
// and wakes the serving threads when one is ready. A serving thread with
// nothing to do spins a little, then sleeps as told above. card::serve
// makes it of the card's parts.
class card_server {
  public:
    // The card's groups: each core's, their locks and their c2a rings; the
    // rest is of the parts it serves.
    card_server(const card_groups& groups, const board& description, const stream_rings& rings,
                card_ticks& ticks, const state_file& file, card_client& client,
                const state_view& view, int socket, uint32_t threads, bool few_processors);
    card_server(const card_server&) = delete;
    card_server& operator=(const card_server&) = delete;

    // Until the card has had no program for a while, its state file is
    // replaced, or another card process took over.
    void run(int32_t me);

  private:
    struct worker {
        uint32_t index = 0;
        std::vector<uint32_t> groups;                // with c2a rings
        std::vector<const ring_state*> other_rings;  // of its groups' cores, but those
        uint64_t next_print_us = 0;  // when a round looks at the rings' positions again
        uint64_t round_now = 0;      // the clock of its last round, read after the drains
        uint64_t rounds = 0;         // for a watch of the card (card_watch.h)
        bool tickers = false;        // of its groups, ticked at every round
        std::mutex due_mutex;
        std::vector<uint32_t> due;    // cores due, given by thread 0
        std::vector<uint32_t> woken;  // of a round, kept for the next
        std::vector<uint32_t> taken;
        due_work::tick_clock* clock = nullptr;  // of its thread
        std::atomic<bool> due_waiting{false};
        std::atomic<bool> asleep{false};  // sleeping, for the watcher: its sockets are watched
        std::thread thread;
    };

    // A descriptor source as this card has it: the groups whose cores hold
    // its descriptors (their hooks change its lists), and their threads.
    struct watched_source {
        descriptor_source gather;
        std::vector<uint32_t> groups;
        std::vector<uint32_t> threads;
    };

    // The rings' positions only grow: their sum changes with any move (a
    // reset that moves them back is a change of the card, not a wait).
    static uint64_t positions(const std::vector<const ring_state*>& rings);
    uint64_t fingerprint(const worker& w) const;
    // Whether a round would find work: checked after the thread says it
    // sleeps, so that a wake given since is never lost.
    bool work_waiting(const worker& w, uint64_t now) const;
    // A look, with no system call, at what a round would find to do but for
    // the kernel sockets: messages, due work, the rings' movement.
    bool stirred(const worker& w, uint64_t print, uint64_t now) const;
    // One round of a thread's work: whether it moved anything. A round that
    // finds nothing allocates nothing and takes no lock but its work's.
    bool round(worker& w, uint64_t& print);
    // Thread 0's housekeeping: whether the card process is to end.
    bool housekeeping(uint64_t now, int32_t me);
    void serve(worker& w, int32_t me);
    // Each step and its order: above.
    void sleep(worker& w, uint64_t now);
    // The threads whose groups' work moves the kernel sockets: thread 0's
    // only when it is alone.
    uint32_t first_socket_thread() const { return threads_ > 1 ? 1 : 0; }
    // The watcher looks again at what it sleeps on: at once when forced,
    // else only when it asked to be told.
    void notify_watcher(bool force);
    // The descriptors of the sources a sleeping thread serves, each source's
    // gathered with its groups locked: its lists are changed only by hooks,
    // which run with their group's. The threads to wake for each descriptor
    // go beside it.
    void gather(std::vector<pollfd>& descriptors, std::vector<const watched_source*>& owners);
    // What it watches, and when: above.
    void watch();

    const card_groups& card_groups_;
    const board& description_;  // its cores
    due_work& due_;
    card_ticks& ticks_;
    const state_file& file_;
    card_client& client_;
    const state_view& view_;
    const int socket_;  // the card's socket, bound to its file
    card_process_state* state_;
    bool few_processors_;  // two or fewer
    uint32_t threads_ = 1;
    std::vector<std::unique_ptr<worker>> workers_;
    std::vector<uint32_t> groups_;  // every group, by its first core
    std::vector<watched_source> sources_;
    std::atomic<bool> stop_{false};
    std::atomic<int> asleep_{0};  // threads of the sockets that sleep
    std::atomic<bool> want_notice_{false};
    std::atomic<bool> card_reported_{true};  // what came before it served
    std::atomic<uint64_t> work_epoch_{0};
    int event_ = -1;
    uint64_t next_housekeeping_ = 0;
    uint64_t last_client_ = 0;
};

}  // namespace qorl::sim
