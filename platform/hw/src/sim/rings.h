// The rings of the card's streams in the shared state: one producer and one
// consumer each, their positions on cache lines of their own. The thread
// that uses an end alone moves it with no lock, no fence and no system
// call; once a second thread, of this process or another, uses the same end
// (several senders on one c2a stream, a test hook pushing on an a2c stream
// the card fills), every user of that end takes its lock from then on.
#pragma once

#include <linux/membarrier.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "sim/process_ids.h"

namespace qorl::sim {

struct alignas(64) ring_end {
    uint64_t position;  // bytes ever written (the head) or read (the tail)
    // The rest is the end's users' own, on a line apart from the position
    // that the other end reads: a move stores to the position's line once.
    // The head's seen: the tail as its users last read it, never ahead of it
    // (a tail only grows). A send reads the consumer's line only when this
    // leaves too little room, not on every message.
    alignas(64) uint64_t seen;
    int32_t owner;    // the thread that uses this end alone, 0 for none yet
    uint32_t shared;  // several threads use it: each use takes the lock
    uint32_t busy;    // the owner is moving it without the lock
    uint32_t fenced;  // shared, and every process has had the barrier since
    pthread_mutex_t lock;
};

struct ring_state {
    ring_end head;
    ring_end tail;
    // Read on every move, written only when a test arms a fault.
    alignas(64) uint64_t capacity;
    // c2a rings: sends fail with fault_error, fault_count times (-1: for ever).
    // a2c rings: the alteration of the next message (qorl_sim_stream_alter):
    // fault_error its kind, fault_count its position, reserved its value.
    int32_t fault_error;
    int32_t fault_count;
    uint32_t reserved;
    // Moved by one end on each message: on a line apart from what the other
    // end reads on each of its moves.
    alignas(64) uint32_t packets;
    uint32_t backpressure;
    uint32_t fifo_errors;
    uint32_t truncated;
    uint32_t errors;
};

inline uint8_t* ring_storage(ring_state* ring) {
    return reinterpret_cast<uint8_t*>(ring) + sizeof(ring_state);
}

// lock_mutex once the first try did not take the lock (result).
[[gnu::visibility("hidden"), gnu::noinline, gnu::cold]] inline int lock_mutex_again(
    pthread_mutex_t* mutex, bool wait, int result) {
    // The card's locks are held for a few register accesses: a waiter that
    // spins a little takes the lock without the kernel's sleep and wake-up,
    // which cost more than the work it waits for.
    for (int spin = 0; wait && result == EBUSY && spin < 200; ++spin) {
        __builtin_ia32_pause();
        result = pthread_mutex_trylock(mutex);
    }
    if (wait && result == EBUSY) {
        result = pthread_mutex_lock(mutex);
    }
    if (result == EOWNERDEAD) {
        pthread_mutex_consistent(mutex);
        result = 0;
    }
    return result;
}

// A holder that died leaves the mutex to the next locker, which takes over.
inline int lock_mutex(pthread_mutex_t* mutex, bool wait) {
    const int result = pthread_mutex_trylock(mutex);
    return result == 0 ? 0 : lock_mutex_again(mutex, wait, result);
}

// The owner of an end marks it busy and then looks whether it is shared;
// the next user marks it shared and then looks whether it is busy. Each
// needs the other's mark seen, which takes a fence between the two. The
// owner, on every move, takes none when its process is registered for the
// barrier that the next user sends once to every processor running the
// card's processes (membarrier): each owner's mark is then seen, or it sees
// the end shared. The barrier is sent once an end, the first time a second
// thread uses it (a second sender on one stream, a test hook, the emptying
// of an accelerator reset): the end then stays shared, each use under its
// lock, until the card is made anew.
inline bool barrier_registered() {
    static const bool registered =
        syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_GLOBAL_EXPEDITED, 0, 0) == 0;
    return registered;
}

inline void barrier_everywhere() {
    if (syscall(__NR_membarrier, MEMBARRIER_CMD_GLOBAL_EXPEDITED, 0, 0) != 0) {
        // Slower, and it needs no registration.
        syscall(__NR_membarrier, MEMBARRIER_CMD_GLOBAL, 0, 0);
    }
}

// One end of a ring held for a scope: alone, or under its lock once shared.
class end_guard {
  public:
    explicit end_guard(ring_end& end) : end_(end) {
        // Registered before this thread can own an end.
        const bool unfenced = barrier_registered();
        const auto me = static_cast<int32_t>(current_thread());
        int32_t owner = __atomic_load_n(&end.owner, __ATOMIC_ACQUIRE);
        if (owner != me && __atomic_load_n(&end.shared, __ATOMIC_ACQUIRE) == 0 &&
            (owner == 0 || !process_running(owner))) {
            // A first user, or the end of one that ended: it is this thread's.
            if (__atomic_compare_exchange_n(&end.owner, &owner, me, false, __ATOMIC_ACQ_REL,
                                            __ATOMIC_ACQUIRE)) {
                __atomic_store_n(&end.busy, 0u, __ATOMIC_RELEASE);
                owner = me;
            }
        }
        if (owner == me) {
            if (unfenced) {
                __atomic_store_n(&end.busy, 1u, __ATOMIC_RELAXED);
                __atomic_signal_fence(__ATOMIC_SEQ_CST);
            } else {
                __atomic_store_n(&end.busy, 1u, __ATOMIC_SEQ_CST);
            }
            if (__atomic_load_n(&end.shared, __ATOMIC_SEQ_CST) == 0) {
                alone_ = true;
                ok_ = true;
                return;
            }
            __atomic_store_n(&end.busy, 0u, __ATOMIC_RELEASE);
        }
        __atomic_store_n(&end.shared, 1u, __ATOMIC_SEQ_CST);
        int result = lock_mutex(&end.lock, true);
        if (result != 0) {
            errno = result;
            return;
        }
        locked_ = true;
        if (__atomic_load_n(&end.fenced, __ATOMIC_ACQUIRE) == 0) {
            barrier_everywhere();
            __atomic_store_n(&end.fenced, 1u, __ATOMIC_RELEASE);
        }
        // The owner may be in a move it began alone, before the end was shared.
        for (int spin = 0; __atomic_load_n(&end.busy, __ATOMIC_SEQ_CST) != 0; ++spin) {
            int32_t holder = __atomic_load_n(&end.owner, __ATOMIC_ACQUIRE);
            if (holder == me || (spin > 1000 && !process_running(holder))) {
                __atomic_store_n(&end.busy, 0u, __ATOMIC_RELEASE);
                break;
            }
            if (spin < 100) {
                __builtin_ia32_pause();
            } else {
                sched_yield();
            }
        }
        ok_ = true;
    }
    ~end_guard() {
        if (alone_) {
            __atomic_store_n(&end_.busy, 0u, __ATOMIC_RELEASE);
        } else if (locked_) {
            pthread_mutex_unlock(&end_.lock);
        }
    }
    end_guard(const end_guard&) = delete;
    end_guard& operator=(const end_guard&) = delete;
    explicit operator bool() const { return ok_; }

  private:
    ring_end& end_;
    bool alone_ = false;
    bool locked_ = false;
    bool ok_ = false;
};

// Bytes of the ring from a position, across its end.
inline void ring_read(ring_state* ring, uint64_t position, void* out, size_t count) {
    const uint64_t at = position % ring->capacity;
    const auto first = static_cast<size_t>(std::min<uint64_t>(count, ring->capacity - at));
    std::memcpy(out, ring_storage(ring) + at, first);
    std::memcpy(static_cast<uint8_t*>(out) + first, ring_storage(ring), count - first);
}

// Bytes into the ring of that capacity at an offset inside it, across its end
// (no more than it holds): the offset after them. A message's parts cost one
// division.
inline uint64_t ring_put(ring_state* ring, uint64_t capacity, uint64_t at, const void* bytes,
                         size_t count) {
    const uint64_t before_end = capacity - at;
    if (count <= before_end) {
        // A known count (a length) is then one store.
        std::memcpy(ring_storage(ring) + at, bytes, count);
        return count == before_end ? 0 : at + count;
    }
    const auto first = static_cast<size_t>(before_end);
    std::memcpy(ring_storage(ring) + at, bytes, first);
    std::memcpy(ring_storage(ring), static_cast<const uint8_t*>(bytes) + first, count - first);
    return count - first;
}

// Bytes of the ring at an offset inside it, across its end: the offset after.
inline uint64_t ring_get(const ring_state* ring, uint64_t at, void* out, size_t count) {
    const uint64_t capacity = ring->capacity;
    const uint64_t before_end = capacity - at;
    const auto* storage = reinterpret_cast<const uint8_t*>(ring) + sizeof(ring_state);
    if (count <= before_end) {
        std::memcpy(out, storage + at, count);
        return count == before_end ? 0 : at + count;
    }
    const auto first = static_cast<size_t>(before_end);
    std::memcpy(out, storage + at, first);
    std::memcpy(static_cast<uint8_t*>(out) + first, storage, count - first);
    return count - first;
}

// Bytes written and not yet read, as the producer sees them.
inline uint64_t ring_used(const ring_state* ring) {
    return __atomic_load_n(&ring->head.position, __ATOMIC_ACQUIRE) -
           __atomic_load_n(&ring->tail.position, __ATOMIC_ACQUIRE);
}

inline bool ring_empty(const ring_state* ring) {
    return __atomic_load_n(&ring->head.position, __ATOMIC_ACQUIRE) ==
           __atomic_load_n(&ring->tail.position, __ATOMIC_ACQUIRE);
}

inline void count(uint32_t& counter) {
    __atomic_fetch_add(&counter, 1u, __ATOMIC_RELAXED);
}

// A counter that only the holder of one ring end moves (a reset holds both):
// no locked add, which would wait for the message's bytes to be written.
inline void count_held(uint32_t& counter) {
    __atomic_store_n(&counter, __atomic_load_n(&counter, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
}

}  // namespace qorl::sim
