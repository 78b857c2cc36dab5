// Due work: the cores whose models asked for a tick, kept in a heap in the
// shared state, earliest first, so that a tick visits only the cores with
// work due and an access costs the same on a board of any size.
#include <algorithm>

#include "sim/context.h"
#include "sim/state.h"

namespace qorl::sim {

struct card::due_heap {
    card& owner;
    due_entry* entries = reinterpret_cast<due_entry*>(owner.at(owner.due_offset_));
    state_header* header = reinterpret_cast<state_header*>(owner.base_);

    core_state& state_of(uint32_t core) const {
        return *reinterpret_cast<core_state*>(owner.at(owner.cores_[core].state_offset));
    }
    void place(uint32_t at, const due_entry& entry) const {
        entries[at] = entry;
        state_of(entry.core).due_position = at + 1;
    }
    void up(uint32_t at) const {
        due_entry entry = entries[at];
        while (at > 0 && entries[(at - 1) / 2].due_us > entry.due_us) {
            place(at, entries[(at - 1) / 2]);
            at = (at - 1) / 2;
        }
        place(at, entry);
    }
    void down(uint32_t at) const {
        due_entry entry = entries[at];
        uint32_t count = header->due_count;
        for (;;) {
            uint32_t child = 2 * at + 1;
            if (child >= count) {
                break;
            }
            if (child + 1 < count && entries[child + 1].due_us < entries[child].due_us) {
                ++child;
            }
            if (entries[child].due_us >= entry.due_us) {
                break;
            }
            place(at, entries[child]);
            at = child;
        }
        place(at, entry);
    }
    uint32_t pop() const {
        uint32_t core = entries[0].core;
        state_of(core).due_position = 0;
        if (--header->due_count > 0) {
            entries[0] = entries[header->due_count];
            down(0);
        }
        return core;
    }
    // What the state says of the heap is checked before it is used; a
    // damaged heap is said once and emptied.
    bool intact() const {
        bool good = header->due_count <= owner.cores_.size();
        for (uint32_t k = 0; good && k < header->due_count; ++k) {
            good = entries[k].core < owner.cores_.size();
        }
        if (!good) {
            owner.damaged("the due work");
            header->due_count = 0;
            for (const auto& rt : owner.cores_) {
                reinterpret_cast<core_state*>(owner.at(rt.state_offset))->due_position = 0;
            }
            publish();
        }
        return good;
    }
    void publish() const {
        __atomic_store_n(&header->next_due_us,
                         header->due_count == 0 ? UINT64_MAX : entries[0].due_us, __ATOMIC_RELAXED);
    }
};

void card::wake(int core, uint64_t due_us) {
    if (ticking_) {
        due_us = std::max(due_us, tick_now_ + 1);  // not again in this tick
    }
    due_heap heap{*this};
    if (!heap.intact()) {
        return;
    }
    core_state& state = heap.state_of(static_cast<uint32_t>(core));
    uint32_t position = state.due_position;
    if (position > heap.header->due_count ||
        (position != 0 && heap.entries[position - 1].core != static_cast<uint32_t>(core))) {
        damaged("the due work");
        return;
    }
    if (position != 0) {
        if (heap.entries[position - 1].due_us <= due_us) {
            return;
        }
        heap.entries[position - 1].due_us = due_us;
        heap.up(position - 1);
    } else {
        uint32_t at_end = heap.header->due_count++;
        heap.place(at_end, {due_us, static_cast<uint32_t>(core), 0});
        heap.up(at_end);
    }
    heap.publish();
}

bool card::work_due(uint64_t now) const {
    auto* header = reinterpret_cast<const state_header*>(base_);
    if (__atomic_load_n(&header->next_due_us, __ATOMIC_RELAXED) <= now) {
        return true;
    }
    return (!tickers_.empty() || !process_work_.empty()) &&
           now - __atomic_load_n(&header->last_tick_us, __ATOMIC_RELAXED) >= idle_tick_us;
}

void card::tick() {
    auto* header = reinterpret_cast<state_header*>(base_);
    uint64_t now = now_us();
    bool due = __atomic_load_n(&header->next_due_us, __ATOMIC_RELAXED) <= now;
    if (!due && tickers_.empty() && process_work_.empty()) {
        return;
    }
    __atomic_store_n(&header->last_tick_us, now, __ATOMIC_RELAXED);
    ticking_ = true;
    tick_now_ = now;
    due_heap heap{*this};
    if (!heap.intact()) {
        ticking_ = false;
        return;
    }
    while (header->due_count > 0 && heap.entries[0].due_us <= now) {
        uint32_t core = heap.pop();
        for (auto& slot : cores_[core].slots) {
            slot.m->tick(*slot.context);
        }
    }
    heap.publish();
    for (auto& [m, context] : tickers_) {
        m->tick(*context);
    }
    if (!process_work_.empty()) {
        // Work may add work: that waits for the next tick.
        std::vector<std::function<bool()>> current = std::move(process_work_);
        process_work_.clear();
        std::vector<std::function<bool()>> kept;
        for (auto& work : current) {
            if (work()) {
                kept.push_back(std::move(work));
            }
        }
        kept.insert(kept.end(), std::make_move_iterator(process_work_.begin()),
                    std::make_move_iterator(process_work_.end()));
        process_work_ = std::move(kept);
    }
    ticking_ = false;
}

}  // namespace qorl::sim
