// Due work (due_work.h): the heap of due cores in the shared state.
#include "sim/due_work.h"

#include <algorithm>
#include <iterator>
#include <thread>

#include "sim/state.h"

namespace qorl::sim {

due_work::tick_clock& due_work::this_thread_clock() {
    thread_local tick_clock clock;
    return clock;
}

// Within a tick this is the tick's fixed time, so everything the thread runs in it sees the same
// now.
uint64_t due_work::tick_now() {
    const tick_clock& clock = this_thread_clock();
    return clock.ticking ? clock.now : now_us();
}

// set_lanes() holds the same mutex, so the core's lane cannot change between finding it and adding
// the work to it.
void due_work::add(int core, std::function<work_result()> work) {
    std::lock_guard guard(mutex_);
    lane_work& l = lane_slots_[lane_of(core)];
    l.added.push_back({core, std::move(work)});
    l.count.fetch_add(1, std::memory_order_relaxed);
    l.added_waiting.store(true, std::memory_order_release);
    count_.fetch_add(1, std::memory_order_relaxed);
}

void due_work::set_lanes(const std::vector<uint32_t>& lane_of_core) {
    std::lock_guard guard(mutex_);
    // Every lane's runner is let finish first.
    for (uint32_t l = 0; l < lane_limit; ++l) {
        // Each running flag taken here stays taken until the end of the function, which keeps the
        // lists still while they move. A caller that holds one of these flags itself would spin
        // for ever.
        while (lane_slots_[l].running.exchange(true, std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    }
    uint32_t lanes = 1;
    for (size_t core = 0; core < core_count_; ++core) {
        // Cores past the end of the vector go to lane 0, and lanes too high to the last one. With
        // {0, 2} for three cores, the lanes are 0, 2 and 0, and lanes ends as 3.
        const uint32_t lane =
            core < lane_of_core.size() ? std::min(lane_of_core[core], lane_limit - 1) : 0;
        lane_of_core_[core].store(lane, std::memory_order_relaxed);
        lanes = std::max(lanes, lane + 1);
    }
    // The work moves to its new lane, in its order: what ran before what
    // waits to join.
    std::vector<work> lists;
    std::vector<work> added;
    for (uint32_t l = 0; l < lane_limit; ++l) {
        lane_work& from = lane_slots_[l];
        std::move(from.list.begin(), from.list.end(), std::back_inserter(lists));
        std::move(from.added.begin(), from.added.end(), std::back_inserter(added));
        from.list.clear();
        from.added.clear();
        // The lane counts start again from zero and are rebuilt as the items are put back; count_
        // is left alone, since no item is gained or lost.
        from.count.store(0, std::memory_order_relaxed);
        from.added_waiting.store(false, std::memory_order_relaxed);
    }
    for (auto& item : lists) {
        lane_work& to = lane_slots_[lane_of(item.core)];
        to.list.push_back(std::move(item));
        to.count.fetch_add(1, std::memory_order_relaxed);
    }
    for (auto& item : added) {
        lane_work& to = lane_slots_[lane_of(item.core)];
        to.added.push_back(std::move(item));
        to.count.fetch_add(1, std::memory_order_relaxed);
        to.added_waiting.store(true, std::memory_order_relaxed);
    }
    lanes_.store(lanes, std::memory_order_relaxed);
    for (uint32_t l = 0; l < lane_limit; ++l) {
        // The release pairs with the acquire of the next runner's exchange, which therefore sees
        // the moved lists.
        lane_slots_[l].running.store(false, std::memory_order_release);
    }
}

// A binary min-heap on due_us laid over the shared state, to be used with the due work's lock
// held. Each core has at most one entry, and its due_position is the entry's index plus one, 0
// meaning none. Moves therefore go through place(), which keeps the two in step.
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
        // With 30 at the root and 80 at index 1, a 50 at index 4 takes index 1 and 80 drops to
        // index 4; 30 is not later than 50, so it stops there.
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
            // The earlier child must be the one to rise, or it would end up below a later sibling.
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
            // The last entry fills the root. This plain copy leaves its due_position stale, and
            // down() corrects it even when the entry does not move.
            entries[0] = entries[header->due_count];
            down(0);
        }
        return core;
    }
    // What the state says of the heap is checked before it is used; a
    // damaged heap is said once and emptied.
    bool intact() const {
        const size_t cores = owner.core_states_.size();
        // The count is checked first, as the loop would otherwise read past the entries; the core
        // numbers are checked because they index core_states_. The order of the entries is not
        // checked.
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
        // Readers such as work_due() load this without the lock. UINT64_MAX stands for an empty
        // heap, as no clock reading reaches it.
        __atomic_store_n(&header->next_due_us,
                         header->due_count == 0 ? UINT64_MAX : entries[0].due_us, __ATOMIC_RELAXED);
    }
};

// True means the core's wake is new or now earlier, which tells the caller that a sleeper may have
// to be woken sooner.
bool due_work::schedule(uint32_t core, uint64_t due_us) {
    if (const tick_clock& clock = this_thread_clock(); clock.ticking) {
        due_us = std::max(due_us, clock.now + 1);  // not again in this tick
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
    // The position comes from shared state, so it must lie within the heap and point at this
    // core's own entry before it is used.
    if (position > due.header->due_count ||
        (position != 0 && due.entries[position - 1].core != core)) {
        file_.damaged("the due work");
        return false;
    }
    if (position != 0) {
        if (due.entries[position - 1].due_us <= due_us) {
            return false;
        }
        // A wake is only ever brought forward, so the entry can only need to rise: a wake at 500
        // moves to 300, while a request for 700 has already returned.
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

// Appends the due cores, earliest first, without clearing woken. If the lock fails or the heap is
// damaged, nothing is appended.
void due_work::take(uint64_t now, std::vector<uint32_t>& woken) {
    mutex_guard guard(reinterpret_cast<pthread_mutex_t*>(state_.at(lock_offset_)));
    heap due{*this, state_.base, file_};
    if (guard && due.intact()) {
        while (due.header->due_count > 0 && due.entries[0].due_us <= now) {
            woken.push_back(due.pop());
        }
        due.publish();
    }
}

}  // namespace qorl::sim
