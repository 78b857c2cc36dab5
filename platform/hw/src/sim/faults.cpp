// Faults injected by tests: per-core tables in the shared state (kept with
// the core's group locked), and the faults of c2a streams.
#include "errors.h"
#include "sim/state.h"

namespace qorl::sim {

using hw::fail;
using hw::fits;

// Work on the core's table of faults, its group held: -1 when it cannot be.
template <typename Work>
int card::on_fault_table(int core, Work work) {
    // The lock lasts until this function returns, so work runs wholly under it and must not keep
    // the state reference for later.
    group_guard guard(groups_, core);
    if (!guard) {
        return -1;
    }
    return work(*core_state_of(core));
}

int card::fault_add(int core, const qorl_sim_fault& fault) {
    // A count of -1 passes, while 0 and anything below -1 are refused.
    if (!regs_.valid(core) || fault.kind < QORL_SIM_FAULT_READ ||
        fault.kind > QORL_SIM_FAULT_HOLD_FIELD || fault.count == 0 || fault.count < -1) {
        return fail(EINVAL);
    }
    // The other kinds ignore fault.field, so it is checked for these three alone.
    bool has_field = fault.kind == QORL_SIM_FAULT_READ || fault.kind == QORL_SIM_FAULT_WRITE ||
                     fault.kind == QORL_SIM_FAULT_HOLD_FIELD;
    if (has_field && !valid_field(fault.field, regs_.map(core).size)) {
        return fail(EINVAL);
    }
    // A held value wider than its field gives ERANGE, not EINVAL. This kind needs no error code,
    // as the next check shows.
    if (fault.kind == QORL_SIM_FAULT_HOLD_FIELD && !fits(fault.field, fault.value)) {
        return fail(ERANGE);
    }
    if (fault.kind != QORL_SIM_FAULT_HOLD_FIELD && fault.error <= 0) {
        return fail(EINVAL);
    }
    return on_fault_table(core, [&](core_state& state) {
        for (auto& slot : state.faults) {
            if (slot.used == 0) {
                slot.used = 1;
                slot.fault = fault;
                // Counts the used slots. The relaxed order publishes nothing about the slot
                // itself: its contents are guarded by the group's lock.
                __atomic_fetch_add(&state.fault_count, 1u, __ATOMIC_RELAXED);
                return 0;
            }
        }
        return fail(ENOSPC);
    });
}

int card::fault_clear(int core) {
    if (!regs_.valid(core)) {
        return fail(EINVAL);
    }
    return on_fault_table(core, [](core_state& state) {
        for (auto& slot : state.faults) {
            // Only the mark is reset; the old fault stays in the slot until fault_add overwrites
            // it.
            slot.used = 0;
        }
        __atomic_store_n(&state.fault_count, 0u, __ATOMIC_RELAXED);
        return 0;
    });
}

int card::stream_fault(const std::string& name, int error, int count) {
    const auto* stream = rings_.find(board_->accelerators, name, false);
    if (stream == nullptr) {
        return fail(ESRCH);
    }
    // A count of 0 is taken with any error, since no fault is then left to report it.
    if (count < -1 || (error <= 0 && count != 0)) {
        return fail(EINVAL);
    }
    ring_state* state = ring(stream->accelerator, false, stream->index);
    __atomic_store_n(&state->fault_error, error, __ATOMIC_RELAXED);
    // Stored last, with release: a reader that loads this count with acquire also sees the error
    // stored before it.
    __atomic_store_n(&state->fault_count, count, __ATOMIC_RELEASE);
    return 0;
}

}  // namespace qorl::sim
