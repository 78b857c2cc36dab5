// Due work: the cores whose models asked for a tick, kept in a heap in the
// shared state (with a lock of its own), earliest first, so that a tick
// visits only the cores with work due and an access costs the same on a
// board of any size.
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

namespace {

// While this thread ticks: a wake asked now waits for the next tick.
thread_local bool ticking = false;
thread_local uint64_t tick_now = 0;

}  // namespace

void card::wake(int core, uint64_t due_us) {
    if (ticking) {
        due_us = std::max(due_us, tick_now + 1);  // not again in this tick
    }
    mutex_guard guard(reinterpret_cast<pthread_mutex_t*>(at(due_lock_offset_)));
    if (!guard) {
        return;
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
    wake_card(due_us);  // it may sleep past the new time
}

bool card::work_due(uint64_t now) const {
    auto* header = reinterpret_cast<const state_header*>(base_);
    if (__atomic_load_n(&header->next_due_us, __ATOMIC_RELAXED) <= now) {
        return true;
    }
    return (!tickers_.empty() || work_count_.load(std::memory_order_relaxed) != 0) &&
           now - __atomic_load_n(&header->last_tick_us, __ATOMIC_RELAXED) >= idle_tick_us;
}

std::vector<uint32_t> card::take_due(uint64_t now) {
    std::vector<uint32_t> woken;
    auto* header = reinterpret_cast<state_header*>(base_);
    mutex_guard guard(reinterpret_cast<pthread_mutex_t*>(at(due_lock_offset_)));
    due_heap heap{*this};
    if (guard && heap.intact()) {
        while (header->due_count > 0 && heap.entries[0].due_us <= now) {
            woken.push_back(heap.pop());
        }
        heap.publish();
    }
    return woken;
}

// Runs with no lock held: the heap is locked only to take the cores due, and
// each core's models tick with their group locked.
void card::tick(bool process_work) {
    if (!works_here()) {
        return;  // the card process does the card's work
    }
    auto* header = reinterpret_cast<state_header*>(base_);
    uint64_t now = now_us();
    bool due = __atomic_load_n(&header->next_due_us, __ATOMIC_RELAXED) <= now;
    process_work = process_work && work_count_.load(std::memory_order_relaxed) != 0;
    if (!due && tickers_.empty() && !process_work) {
        return;
    }
    __atomic_store_n(&header->last_tick_us, now, __ATOMIC_RELAXED);
    tick_part(now, due ? take_due(now) : std::vector<uint32_t>{}, nullptr, process_work);
}

void card::tick_part(uint64_t now, const std::vector<uint32_t>& woken,
                     const std::function<bool(uint32_t group)>* mine, bool process_work) {
    struct ticking_scope {
        explicit ticking_scope(uint64_t time) {
            ticking = true;
            tick_now = time;
        }
        ~ticking_scope() { ticking = false; }
    } scope(now);
    for (uint32_t core : woken) {
        group_guard guard(*this, static_cast<int>(core));
        if (guard) {
            for (auto& slot : cores_[core].slots) {
                slot.m->tick(*slot.context);
            }
        }
    }
    for (size_t first = 0; first < tickers_.size();) {
        uint32_t group = group_of_[tickers_[first].core];
        size_t last = first;
        while (last < tickers_.size() && group_of_[tickers_[last].core] == group) {
            ++last;
        }
        if (mine == nullptr || (*mine)(group)) {
            group_guard guard(*this, tickers_[first].core);
            for (; guard && first < last; ++first) {
                tickers_[first].m->tick(*tickers_[first].context);
            }
        }
        first = last;
    }
    if (process_work) {
        // Work may add work: that waits for the next tick.
        std::vector<std::pair<int, std::function<bool()>>> current;
        std::vector<std::pair<int, std::function<bool()>>> kept;
        {
            std::lock_guard guard(work_mutex_);
            for (auto& work : process_work_) {
                if (mine == nullptr || (*mine)(group_of_[work.first])) {
                    current.push_back(std::move(work));
                } else {
                    kept.push_back(std::move(work));
                }
            }
            process_work_ = std::move(kept);
            kept.clear();
        }
        for (auto& work : current) {
            group_guard guard(*this, work.first);
            if (!guard || work.second()) {
                kept.push_back(std::move(work));
            }
        }
        std::lock_guard guard(work_mutex_);
        kept.insert(kept.end(), std::make_move_iterator(process_work_.begin()),
                    std::make_move_iterator(process_work_.end()));
        process_work_ = std::move(kept);
        work_count_.store(process_work_.size(), std::memory_order_relaxed);
    }
}

}  // namespace qorl::sim
