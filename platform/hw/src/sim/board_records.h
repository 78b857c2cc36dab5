// The board's own records: the users of each accelerator and the named
// mutexes, both in the shared state under the board's lock, with this
// process's open counts and handles of them and the locks it holds.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "sim/state_view.h"

namespace qorl::sim {

class state_file;

class board_records {
  public:
    // On the card's state; an open checks through file that the state is
    // still the card's.
    board_records(const state_view& state, state_file& file) : state_(state), file_(file) {}

    // Where the records lie in the state.
    void place(uint64_t accelerators_offset, uint64_t mutexes_offset, size_t accelerators) {
        accelerators_offset_ = accelerators_offset;
        mutexes_offset_ = mutexes_offset;
        accelerator_count_ = accelerators;
    }

    // This process as a user of an accelerator, counted per open.
    int open_accelerator(int accelerator);
    void close_accelerator(int accelerator);
    // The live users of the accelerator but this process.
    int count_users(int accelerator);
    // The live users of every accelerator but this process; -1 with errno
    // when the board cannot be entered.
    int other_users();

    int mutex_open(const char* name);
    int mutex_lock(int slot, bool wait);
    int mutex_unlock(int slot);
    void mutex_close(int slot);

    // Core locks and named mutexes this process holds. While any is held the
    // state stays mapped, also once the card is let go (at exit): the kernel
    // hands a dead holder's lock to the next process only through a mapping
    // it can still reach.
    void lock_taken() { ++locks_held_; }
    void lock_released() { --locks_held_; }
    // Unmaps a mapping of the state (null: none) unless a lock is held.
    void unmap_unless_locked(uint8_t* base, size_t size) const;

  private:
    const state_view& state_;
    state_file& file_;
    uint64_t accelerators_offset_ = 0;
    uint64_t mutexes_offset_ = 0;
    size_t accelerator_count_ = 0;
    std::atomic<int> locks_held_{0};
    std::vector<int> open_counts_;      // accelerators opened by this process
    std::map<int, int> mutex_handles_;  // handles of this process per named-mutex slot
    pthread_mutex_t open_mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

}  // namespace qorl::sim
