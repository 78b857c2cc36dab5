// Core locks and named mutexes: robust process-shared mutexes in the state.
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "errors.h"
#include "sim/state.h"

namespace qorl::sim {

using hw::fail;
using hw::fits;

int card::take_lock_fault(int core, core_state& state, int kind) {
    if (__atomic_load_n(&state.fault_count, __ATOMIC_RELAXED) == 0) {
        return 0;
    }
    group_guard guard(*this, core);
    if (!guard) {
        return -1;
    }
    if (int error = register_engine::take_fault(*core_state_of(core), kind, nullptr)) {
        return fail(error);
    }
    return 0;
}

int card::lock_core(int core, bool wait) {
    if (!regs_.valid(core)) {
        return fail(EINVAL);
    }
    auto* state = reinterpret_cast<core_state*>(at(cores_[core].state_offset));
    if (take_lock_fault(core, *state, wait ? QORL_SIM_FAULT_LOCK : QORL_SIM_FAULT_TRY_LOCK) != 0) {
        return -1;
    }
    int result = lock_mutex(&state->lock, wait);
    if (result != 0) {
        return fail(result);
    }
    ++locks_held_;
    trace_file_.access(wait ? 'L' : 'T', board_->cores[core].id, nullptr, 0);
    return 0;
}

int card::unlock_core(int core) {
    if (!regs_.valid(core)) {
        return fail(EINVAL);
    }
    auto* state = reinterpret_cast<core_state*>(at(cores_[core].state_offset));
    if (take_lock_fault(core, *state, QORL_SIM_FAULT_UNLOCK) != 0) {
        return -1;
    }
    int result = pthread_mutex_unlock(&state->lock);
    if (result != 0) {
        return fail(result);
    }
    --locks_held_;
    trace_file_.access('U', board_->cores[core].id, nullptr, 0);
    return 0;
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
    if (holds(slot) || lock_mutex(&slot.mutex, false) != 0) {
        return false;
    }
    pthread_mutex_unlock(&slot.mutex);
    slot.used = 0;
    std::memset(slot.name, 0, sizeof slot.name);
    return true;
}

}  // namespace

int card::mutex_open(const char* name) {
    if (name == nullptr || *name == '\0') {
        return fail(EINVAL);
    }
    if (std::strlen(name) >= sizeof(mutex_state::name)) {
        return fail(ENAMETOOLONG);
    }
    board_guard guard(*this);
    if (!guard) {
        return -1;
    }
    auto* mutexes = reinterpret_cast<mutex_state*>(at(layout_.mutexes));
    int found = -1;
    int free_slot = -1;
    for (int m = 0; m < mutex_slots && found < 0; ++m) {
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
    ++mutex_handles_[index];
    pthread_mutex_unlock(&open_mutex_);
    return index;
}

void card::mutex_close(int slot) {
    pthread_mutex_lock(&open_mutex_);
    bool last = --mutex_handles_[slot] <= 0;
    if (last) {
        mutex_handles_.erase(slot);
    }
    pthread_mutex_unlock(&open_mutex_);
    if (!last) {
        return;
    }
    board_guard guard(*this);
    if (!guard) {
        return;
    }
    auto& state = reinterpret_cast<mutex_state*>(at(layout_.mutexes))[slot];
    for (int32_t& holder : state.holders) {
        if (holder == getpid()) {
            holder = 0;
        }
    }
    release_if_unused(state, false);
}

int card::mutex_lock(int slot, bool wait) {
    auto* mutexes = reinterpret_cast<mutex_state*>(at(layout_.mutexes));
    int result = lock_mutex(&mutexes[slot].mutex, wait);
    if (result != 0) {
        return fail(result);
    }
    ++locks_held_;
    return 0;
}

int card::mutex_unlock(int slot) {
    auto* mutexes = reinterpret_cast<mutex_state*>(at(layout_.mutexes));
    int result = pthread_mutex_unlock(&mutexes[slot].mutex);
    if (result != 0) {
        return fail(result);
    }
    --locks_held_;
    return 0;
}

}  // namespace qorl::sim
