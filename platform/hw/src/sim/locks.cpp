// Core locks and named mutexes: robust process-shared mutexes in the state.
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "errors.h"
#include "sim/state.h"

namespace qorl::sim {

using hw::fail;
using hw::fits;

namespace {

// For a lock operation of a core: -1 with errno when a fault of that kind
// applies (or the core's group cannot be entered to see), else 0. Only a
// core with faults set enters its group.
int take_lock_fault(card& owner, int core, core_state& state, int kind) {
    if (__atomic_load_n(&state.fault_count, __ATOMIC_RELAXED) == 0) {
        return 0;
    }
    group_guard guard(owner.groups(), core);
    if (!guard) {
        return -1;
    }
    if (int error = register_engine::take_fault(state, kind, nullptr)) {
        return fail(error);
    }
    return 0;
}

}  // namespace

int card::lock_core(int core, bool wait) {
    if (!regs_.valid(core)) {
        return fail(EINVAL);
    }
    auto* state = reinterpret_cast<core_state*>(view_.at(cores_[core].state_offset));
    if (take_lock_fault(*this, core, *state,
                        wait ? QORL_SIM_FAULT_LOCK : QORL_SIM_FAULT_TRY_LOCK) != 0) {
        return -1;
    }
    int result = lock_mutex(&state->lock, wait);
    if (result != 0) {
        return fail(result);
    }
    records_.lock_taken();
    trace_file_.access(wait ? 'L' : 'T', board_->cores[core].id, nullptr, 0);
    return 0;
}

int card::unlock_core(int core) {
    if (!regs_.valid(core)) {
        return fail(EINVAL);
    }
    auto* state = reinterpret_cast<core_state*>(view_.at(cores_[core].state_offset));
    if (take_lock_fault(*this, core, *state, QORL_SIM_FAULT_UNLOCK) != 0) {
        return -1;
    }
    int result = pthread_mutex_unlock(&state->lock);
    if (result != 0) {
        return fail(result);
    }
    records_.lock_released();
    trace_file_.access('U', board_->cores[core].id, nullptr, 0);
    return 0;
}

int card::mutex_open(const char* name) {
    return records_.mutex_open(name);
}

int card::mutex_lock(int slot, bool wait) {
    return records_.mutex_lock(slot, wait);
}

int card::mutex_unlock(int slot) {
    return records_.mutex_unlock(slot);
}

void card::mutex_close(int slot) {
    records_.mutex_close(slot);
}

}  // namespace qorl::sim
