// The board's own records: the accelerators' users and the named mutexes,
// robust process-shared mutexes in the state.
#include "sim/board_records.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "errors.h"
#include "sim/state.h"
#include "sim/state_file.h"

namespace qorl::sim {

using hw::fail;

namespace {

// Lets go of this process's places in a table of the processes holding
// something of the board.
template <typename Pid, size_t count>
void let_go_of_own(Pid (&holders)[count]) {
    // Zero marks a free place. Callers hold the board's lock, since other processes read and fill
    // the same table.
    for (Pid& holder : holders) {
        if (holder == getpid()) {
            holder = 0;
        }
    }
}

// Runs work under the board's lock; none when the lock cannot be had.
template <typename Work>
void under_board_lock(const state_view& state, Work&& work) {
    // Without the lock the work is skipped silently, so this process's pid may stay in a table
    // until a later pass finds the process dead and clears it.
    board_guard guard(state);
    if (guard) {
        work();
    }
}

}  // namespace

// Opens are counted per process in open_counts_, and only the first one enters the pid in the
// shared users table. Three opens give a count of 3 and one entry, which goes with the third
// close.
int board_records::open_accelerator(int accelerator) {
    pthread_mutex_lock(&open_mutex_);
    open_counts_.resize(accelerator_count_);
    bool first = open_counts_[accelerator]++ == 0;
    pthread_mutex_unlock(&open_mutex_);
    if (!first) {
        return 0;
    }
    // The count is taken back on failure, so that the next open is again a first one and repeats
    // this check.
    if (file_.replaced(true)) {
        pthread_mutex_lock(&open_mutex_);
        --open_counts_[accelerator];
        pthread_mutex_unlock(&open_mutex_);
        return fail(ESTALE);
    }
    board_guard guard(state_);
    if (!guard) {
        return -1;
    }
    auto& users =
        reinterpret_cast<accelerator_state*>(state_.at(accelerators_offset_))[accelerator].users;
    int32_t self = getpid();
    int32_t* free_slot = nullptr;
    for (auto& user : users) {
        // A pid already in the table, perhaps left by a close that could not get the lock, is not
        // entered twice.
        if (user == self) {
            return 0;
        }
        if (user == 0 && free_slot == nullptr) {
            free_slot = &user;
        }
    }
    if (free_slot == nullptr) {
        // Make room from processes that died without closing.
        int saved = errno;
        for (auto& user : users) {
            // Signal 0 only tests whether the process exists. ESRCH alone means it is gone; EPERM
            // means it lives under another user and keeps its place. Values of 0 or less are
            // caught first, because kill would take them as process groups.
            if (user <= 0 || (kill(user, 0) != 0 && errno == ESRCH)) {
                user = 0;
                free_slot = free_slot == nullptr ? &user : free_slot;
            }
        }
        errno = saved;
    }
    if (free_slot == nullptr) {
        pthread_mutex_lock(&open_mutex_);
        --open_counts_[accelerator];
        pthread_mutex_unlock(&open_mutex_);
        return fail(EUSERS);  // counted users only: never an answer too small
    }
    *free_slot = self;
    return 0;
}

void board_records::close_accelerator(int accelerator) {
    pthread_mutex_lock(&open_mutex_);
    open_counts_.resize(accelerator_count_);
    // The test for a positive count keeps a surplus close from going below zero or counting as the
    // last one.
    bool last = open_counts_[accelerator] > 0 && --open_counts_[accelerator] == 0;
    pthread_mutex_unlock(&open_mutex_);
    if (last) {
        // open_mutex_ is released before the board's lock is taken. The opens take open_mutex_
        // inside the board's lock, so holding it here would reverse the order and could deadlock.
        under_board_lock(state_, [&] {
            let_go_of_own(
                reinterpret_cast<accelerator_state*>(state_.at(accelerators_offset_))[accelerator]
                    .users);
        });
    }
}

int board_records::count_users(int accelerator) {
    board_guard guard(state_);
    if (!guard) {
        return -1;
    }
    auto& users =
        reinterpret_cast<accelerator_state*>(state_.at(accelerators_offset_))[accelerator].users;
    int saved = errno;
    int count = 0;
    int32_t self = getpid();
    for (auto& user : users) {
        if (user == 0 || user == self) {
            continue;
        }
        // Dead entries are cleared while counting: with self, a live 410 and a dead 977 in the
        // table, the result is 1 and the place of 977 becomes free.
        if (user < 0 || (kill(user, 0) != 0 && errno == ESRCH)) {
            user = 0;
            continue;
        }
        ++count;
    }
    errno = saved;
    return count;
}

void board_records::unmap_unless_locked(uint8_t* base, size_t size) const {
    if (base != nullptr && locks_held_.load() == 0) {
        munmap(base, size);
    }
}

int board_records::other_users() {
    board_guard guard(state_);
    if (!guard) {
        return -1;
    }
    const auto* users = reinterpret_cast<const accelerator_state*>(state_.at(accelerators_offset_));
    int others = 0;
    for (size_t a = 0; a < accelerator_count_; ++a) {
        // A process that uses two accelerators is counted under both.
        others += live_users(users[a]);
    }
    return others;
}

namespace {

bool holds(const mutex_state& slot) {
    for (int32_t holder : slot.holders) {
        if (holder != 0) {
            return true;
        }
    }
    return false;
}

// A slot that no live process has a handle of, and that nobody holds
// locked, is free again.
bool release_if_unused(mutex_state& slot, bool prune) {
    if (prune) {
        int saved = errno;
        for (int32_t& holder : slot.holders) {
            if (holder < 0 || (holder > 0 && kill(holder, 0) != 0 && errno == ESRCH)) {
                holder = 0;
            }
        }
        errno = saved;
    }
    // The attempt does not wait: failure means the mutex is still locked somewhere, and the slot
    // keeps its name even without handles.
    if (holds(slot) || lock_mutex(&slot.mutex, false) != 0) {
        return false;
    }
    pthread_mutex_unlock(&slot.mutex);
    slot.used = 0;
    std::memset(slot.name, 0, sizeof slot.name);
    return true;
}

}  // namespace

int board_records::mutex_open(const char* name) {
    if (name == nullptr || *name == '\0') {
        return fail(EINVAL);
    }
    // The name must leave room for its terminating zero, which the strcpy below relies on.
    if (std::strlen(name) >= sizeof(mutex_state::name)) {
        return fail(ENAMETOOLONG);
    }
    board_guard guard(state_);
    if (!guard) {
        return -1;
    }
    auto* mutexes = reinterpret_cast<mutex_state*>(state_.at(mutexes_offset_));
    int found = -1;
    int free_slot = -1;
    // The scan goes on past a free slot, since the name may stand further on: with slot 2 free and
    // the name in slot 5, the result is 5. Stopping early would give one name two mutexes.
    for (int m = 0; m < mutex_slots && found < 0; ++m) {
        // A zero in the last byte guarantees that strcmp ends within the field.
        if (mutexes[m].used != 0 && mutexes[m].name[sizeof mutexes[m].name - 1] == '\0' &&
            std::strcmp(mutexes[m].name, name) == 0) {
            found = m;
        } else if (mutexes[m].used == 0 && free_slot < 0) {
            free_slot = m;
        }
    }
    if (found < 0 && free_slot < 0) {
        // Names whose programs died without closing them.
        for (int m = 0; m < mutex_slots && free_slot < 0; ++m) {
            if (release_if_unused(mutexes[m], true)) {
                free_slot = m;
            }
        }
        if (free_slot < 0) {
            return fail(ENOSPC);
        }
    }
    mutex_state& slot = mutexes[found >= 0 ? found : free_slot];
    int32_t self = getpid();
    int32_t* mine = nullptr;
    int32_t* empty = nullptr;
    for (int32_t& holder : slot.holders) {
        mine = holder == self ? &holder : mine;
        empty = holder == 0 && empty == nullptr ? &holder : empty;
    }
    if (mine == nullptr && empty == nullptr) {
        release_if_unused(slot, true);  // prunes the dead
        for (int32_t& holder : slot.holders) {
            empty = holder == 0 && empty == nullptr ? &holder : empty;
        }
        if (empty == nullptr) {
            return fail(EUSERS);
        }
    }
    if (found < 0) {
        slot.used = 1;
        std::strcpy(slot.name, name);
    }
    if (mine == nullptr) {
        *empty = self;
    }
    int index = found >= 0 ? found : free_slot;
    pthread_mutex_lock(&open_mutex_);
    // A first handle starts from 0. Opening a name twice gives two handles but one place among the
    // holders.
    ++mutex_handles_[index];
    pthread_mutex_unlock(&open_mutex_);
    return index;
}

void board_records::mutex_close(int slot) {
    pthread_mutex_lock(&open_mutex_);
    // A slot without an entry goes from 0 to -1, which counts as last too, and the entry is
    // erased.
    bool last = --mutex_handles_[slot] <= 0;
    if (last) {
        mutex_handles_.erase(slot);
    }
    pthread_mutex_unlock(&open_mutex_);
    if (last) {
        under_board_lock(state_, [&] {
            auto& state = reinterpret_cast<mutex_state*>(state_.at(mutexes_offset_))[slot];
            let_go_of_own(state.holders);
            // No pruning here: dead holders of other processes stay until mutex_open needs room.
            release_if_unused(state, false);
        });
    }
}

int board_records::mutex_lock(int slot, bool wait) {
    auto* mutexes = reinterpret_cast<mutex_state*>(state_.at(mutexes_offset_));
    // The board's lock is not taken, so a long wait here does not hold up other users of the
    // board.
    int result = lock_mutex(&mutexes[slot].mutex, wait);
    if (result != 0) {
        return fail(result);
    }
    lock_taken();
    return 0;
}

int board_records::mutex_unlock(int slot) {
    auto* mutexes = reinterpret_cast<mutex_state*>(state_.at(mutexes_offset_));
    int result = pthread_mutex_unlock(&mutexes[slot].mutex);
    if (result != 0) {
        return fail(result);
    }
    // Counted down only after a successful unlock, so the state stays mapped as long as the lock
    // is held.
    lock_released();
    return 0;
}

}  // namespace qorl::sim
