// The card's ticks: the due work (due_work.h) run, each core's models with
// their group locked.
#include "sim/model_context.h"
#include "sim/state.h"

namespace qorl::sim {

void card::wake(int core, uint64_t due_us) {
    if (due_.schedule(static_cast<uint32_t>(core), due_us)) {
        client_.wake_card(due_us);  // it may sleep past the new time
    }
}

bool card::work_due(uint64_t now) const {
    auto* header = reinterpret_cast<const state_header*>(view_.base);
    if (__atomic_load_n(&header->next_due_us, __ATOMIC_RELAXED) <= now) {
        return true;
    }
    return (!due_.tickers().empty() || due_.has_work()) &&
           now - __atomic_load_n(&header->last_tick_us, __ATOMIC_RELAXED) >= idle_tick_us;
}

// Runs with no lock held: the heap is locked only to take the cores due, and
// each core's models tick with their group locked.
void card::tick(bool process_work) {
    if (!works_here()) {
        return;  // the card process does the card's work
    }
    auto* header = reinterpret_cast<state_header*>(view_.base);
    uint64_t now = now_us();
    bool due = __atomic_load_n(&header->next_due_us, __ATOMIC_RELAXED) <= now;
    process_work = process_work && due_.has_work();
    if (!due && due_.tickers().empty() && !process_work) {
        return;
    }
    __atomic_store_n(&header->last_tick_us, now, __ATOMIC_RELAXED);
    tick_part(now, due ? due_.take(now) : std::vector<uint32_t>{}, nullptr, process_work);
}

void card::tick_part(uint64_t now, const std::vector<uint32_t>& woken,
                     const std::function<bool(uint32_t group)>* mine, bool process_work) {
    due_work::ticking_scope scope(now);
    for (uint32_t core : woken) {
        group_guard guard(*this, static_cast<int>(core));
        if (guard) {
            for (auto& slot : cores_[core].slots) {
                slot.m->tick(*slot.context);
            }
        }
    }
    const auto& tickers = due_.tickers();
    for (size_t first = 0; first < tickers.size();) {
        uint32_t group = group_of_[tickers[first].core];
        size_t last = first;
        while (last < tickers.size() && group_of_[tickers[last].core] == group) {
            ++last;
        }
        if (mine == nullptr || (*mine)(group)) {
            group_guard guard(*this, tickers[first].core);
            for (; guard && first < last; ++first) {
                tickers[first].m->tick(*tickers[first].context);
            }
        }
        first = last;
    }
    if (process_work) {
        // Work may add work: that waits for the next tick.
        std::vector<due_work::work> current =
            due_.take_work([&](int core) { return mine == nullptr || (*mine)(group_of_[core]); });
        std::vector<due_work::work> again;
        for (auto& work : current) {
            group_guard guard(*this, work.first);
            if (!guard || work.second()) {
                again.push_back(std::move(work));
            } else {
                // Done: what it holds goes before its group is unlocked, so
                // that a hook asking for it again from then on (a socket
                // handed to the card process) finds it gone and adds it anew.
                work.second = nullptr;
            }
        }
        due_.put_back(std::move(again));
    }
}

}  // namespace qorl::sim
