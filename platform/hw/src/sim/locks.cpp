// Core locks and named mutexes: robust process-shared mutexes in the state.
#include "errors.h"
#include "sim/state.h"

namespace qorl::sim {

using hw::fail;
using hw::fits;

int card::lock_core(int core, bool wait) {
    if (!check_core(core)) {
        return fail(EINVAL);
    }
    auto* state = reinterpret_cast<core_state*>(at(cores_[core].state_offset));
    if (__atomic_load_n(&state->fault_count, __ATOMIC_RELAXED) != 0) {
        board_guard guard(*this);
        if (!guard) {
            return -1;
        }
        int error = take_fault(core, wait ? QORL_SIM_FAULT_LOCK : QORL_SIM_FAULT_TRY_LOCK, nullptr);
        if (error != 0) {
            return fail(error);
        }
    }
    int result = lock_mutex(&state->lock, wait);
    if (result != 0) {
        return fail(result);
    }
    trace(wait ? 'L' : 'T', core, nullptr, 0);
    return 0;
}

int card::unlock_core(int core) {
    if (!check_core(core)) {
        return fail(EINVAL);
    }
    auto* state = reinterpret_cast<core_state*>(at(cores_[core].state_offset));
    if (__atomic_load_n(&state->fault_count, __ATOMIC_RELAXED) != 0) {
        board_guard guard(*this);
        if (!guard) {
            return -1;
        }
        if (int error = take_fault(core, QORL_SIM_FAULT_UNLOCK, nullptr)) {
            return fail(error);
        }
    }
    int result = pthread_mutex_unlock(&state->lock);
    if (result != 0) {
        return fail(result);
    }
    trace('U', core, nullptr, 0);
    return 0;
}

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
    auto* mutexes = reinterpret_cast<mutex_state*>(at(mutex_offset_));
    int free_slot = -1;
    for (int m = 0; m < mutex_slots; ++m) {
        if (mutexes[m].used != 0 && std::strcmp(mutexes[m].name, name) == 0) {
            return m;
        }
        if (mutexes[m].used == 0 && free_slot < 0) {
            free_slot = m;
        }
    }
    if (free_slot < 0) {
        return fail(ENOSPC);
    }
    mutexes[free_slot].used = 1;
    std::strcpy(mutexes[free_slot].name, name);
    return free_slot;
}

int card::mutex_lock(int slot, bool wait) {
    auto* mutexes = reinterpret_cast<mutex_state*>(at(mutex_offset_));
    int result = lock_mutex(&mutexes[slot].mutex, wait);
    return result == 0 ? 0 : fail(result);
}

int card::mutex_unlock(int slot) {
    auto* mutexes = reinterpret_cast<mutex_state*>(at(mutex_offset_));
    int result = pthread_mutex_unlock(&mutexes[slot].mutex);
    return result == 0 ? 0 : fail(result);
}

}  // namespace qorl::sim
