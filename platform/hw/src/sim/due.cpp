// Due work (due.h), and the card's ticks that run it.
#include "sim/due.h"

#include <algorithm>

#include "sim/context.h"
#include "sim/state.h"

namespace qorl::sim {

namespace {

// While this thread ticks: a wake asked now waits for the next tick.
thread_local bool ticking = false;
thread_local uint64_t tick_now = 0;

}  // namespace

due_work::ticking_scope::ticking_scope(uint64_t now) {
    ticking = true;
    tick_now = now;
}

due_work::ticking_scope::~ticking_scope() {
    ticking = false;
}

struct due_work::heap {
    const due_work& owner;
    uint8_t* base;
    const state_file& file;
    due_entry* entries = reinterpret_cast<due_entry*>(base + owner.heap_offset_);
    state_header* header = reinterpret_cast<state_header*>(base);

    core_state& state_of(uint32_t core) const {
        return *reinterpret_cast<core_state*>(base + owner.core_states_[core]);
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
        const size_t cores = owner.core_states_.size();
        bool good = header->due_count <= cores;
        for (uint32_t k = 0; good && k < header->due_count; ++k) {
            good = entries[k].core < cores;
        }
        if (!good) {
            file.damaged("the due work");
            header->due_count = 0;
            for (uint64_t offset : owner.core_states_) {
                reinterpret_cast<core_state*>(base + offset)->due_position = 0;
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

bool due_work::schedule(uint32_t core, uint64_t due_us) {
    if (ticking) {
        due_us = std::max(due_us, tick_now + 1);  // not again in this tick
    }
    mutex_guard guard(reinterpret_cast<pthread_mutex_t*>(state_.at(lock_offset_)));
    if (!guard) {
        return false;
    }
    heap due{*this, state_.base, file_};
    if (!due.intact()) {
        return false;
    }
    core_state& state = due.state_of(core);
    uint32_t position = state.due_position;
    if (position > due.header->due_count ||
        (position != 0 && due.entries[position - 1].core != core)) {
        file_.damaged("the due work");
        return false;
    }
    if (position != 0) {
        if (due.entries[position - 1].due_us <= due_us) {
            return false;
        }
        due.entries[position - 1].due_us = due_us;
        due.up(position - 1);
    } else {
        uint32_t at_end = due.header->due_count++;
        due.place(at_end, {due_us, core, 0});
        due.up(at_end);
    }
    due.publish();
    return true;
}

std::vector<uint32_t> due_work::take(uint64_t now) {
    std::vector<uint32_t> woken;
    mutex_guard guard(reinterpret_cast<pthread_mutex_t*>(state_.at(lock_offset_)));
    heap due{*this, state_.base, file_};
    if (guard && due.intact()) {
        while (due.header->due_count > 0 && due.entries[0].due_us <= now) {
            woken.push_back(due.pop());
        }
        due.publish();
    }
    return woken;
}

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
