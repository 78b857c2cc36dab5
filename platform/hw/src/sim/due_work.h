// Due work: what a tick runs. The cores whose models asked for a tick, kept
// in a heap in the shared state (with a lock of its own), earliest first, so
// that a tick visits only the cores with work due and an access costs the
// same on a board of any size; the models that tick on every access; and
// the work of this process. The card's ticks run them (card_ticks.h),
// each core's models with their group locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sim/model.h"
#include "sim/state_view.h"

namespace qorl::sim {

class model;
class model_context;
class state_file;

class due_work {
  public:
    // A model that ticks on every access, with its core.
    struct ticker {
        model* m;
        model_context* context;
        int core;
    };
    // Work of this process, with the core whose group it runs in
    // (core_context::every_tick). A run that says it is quiet is trusted
    // until its time, while no holder takes its group's lock (group_changes,
    // state.h): the runs in between are passed by.
    struct work {
        int core = 0;
        std::function<work_result()> run;
        uint64_t quiet_changes = 0;  // its group's change count once let go; 0: not quiet
        uint64_t quiet_until_us = 0;
    };

    // On the card's state; damage is said through file.
    due_work(const state_view& state, const state_file& file) : state_(state), file_(file) {}

    // The heap's place in the state: its lock, its entries, and the state
    // of each core (which keeps the core's place in the heap).
    void place(uint64_t lock_offset, uint64_t heap_offset, std::vector<uint64_t> core_states) {
        lock_offset_ = lock_offset;
        heap_offset_ = heap_offset;
        core_states_ = std::move(core_states);
        core_count_ = core_states_.size();
        lane_of_core_.reset(new std::atomic<uint32_t>[core_count_] {});
    }
    uint64_t lock_offset() const { return lock_offset_; }

    // Puts the core in the heap for due_us, or moves it
    // earlier (while this thread ticks, not before the next tick): whether
    // the card's thread of due work may need a wake, false when the core was
    // due earlier already or the heap is damaged.
    bool schedule(uint32_t core, uint64_t due_us);
    // The cores due at now, taken off the heap (put at the end of woken).
    void take(uint64_t now, std::vector<uint32_t>& woken);
    std::vector<uint32_t> take(uint64_t now) {
        std::vector<uint32_t> woken;
        take(now, woken);
        return woken;
    }

    // In the order of their groups, so that a group is locked once for all
    // its tickers.
    const std::vector<ticker>& tickers() const { return tickers_; }
    void set_tickers(std::vector<ticker> in_group_order) { tickers_ = std::move(in_group_order); }

    // Work runs in lanes, each run by one thread at a time: the card
    // process gives each serving thread the cores of its groups
    // (lane_of_core, lanes at most lane_limit); else every core is lane 0.
    static constexpr uint32_t lane_limit = 64;
    void set_lanes(const std::vector<uint32_t>& lane_of_core);
    uint32_t lanes() const { return lanes_.load(std::memory_order_relaxed); }
    uint32_t lane_of(int core) const {
        return static_cast<size_t>(core) < core_count_
                   ? lane_of_core_[core].load(std::memory_order_relaxed)
                   : 0;
    }

    void add(int core, std::function<work_result()> work);
    bool has_work() const { return count_.load(std::memory_order_relaxed) != 0; }
    // Runs the lane's work, each with run(item), unless another thread runs
    // it: what was added before this call joins the end of the list first,
    // what is added during it waits for the next. run returns whether the
    // work runs again; it drops the function of work that is done.
    template <typename Run>
    void run_lane(uint32_t lane, Run&& run) {
        lane_work& l = lane_slots_[lane];
        if (l.count.load(std::memory_order_relaxed) == 0 ||
            l.running.exchange(true, std::memory_order_acquire)) {
            return;
        }
        if (l.added_waiting.load(std::memory_order_acquire)) {
            std::lock_guard guard(mutex_);
            for (auto& item : l.added) {
                l.list.push_back(std::move(item));
            }
            l.added.clear();
            l.added_waiting.store(false, std::memory_order_relaxed);
        }
        // Done work leaves the list in place; the rest keeps its order.
        // What work adds goes to added: the list keeps its length.
        const size_t listed = l.list.size();
        size_t kept = 0;
        for (size_t i = 0; i < listed; ++i) {
            if (run(l.list[i]) && l.list[i].run) {
                if (kept != i) {
                    l.list[kept] = std::move(l.list[i]);
                }
                ++kept;
            }
        }
        if (const size_t done = listed - kept; done != 0) {
            l.list.resize(kept);
            l.count.fetch_sub(done, std::memory_order_relaxed);
            count_.fetch_sub(done, std::memory_order_relaxed);
        }
        l.running.store(false, std::memory_order_release);
    }

    // A thread's ticking: while it ticks at now, a core scheduled meanwhile
    // waits for the next tick. A thread that ticks at every round looks its
    // own up once (a thread-local of a shared library costs a call).
    struct tick_clock {
        bool ticking = false;
        uint64_t now = 0;
    };
    static tick_clock& this_thread_clock();
    // The clock of this thread's tick while it ticks (its work reads the
    // clock no more), else the clock read now.
    static uint64_t tick_now();
    class ticking_scope {
      public:
        ticking_scope(uint64_t now, tick_clock& clock) : clock_(clock) {
            clock_.ticking = true;
            clock_.now = now;
        }
        ~ticking_scope() { clock_.ticking = false; }
        ticking_scope(const ticking_scope&) = delete;
        ticking_scope& operator=(const ticking_scope&) = delete;

      private:
        tick_clock& clock_;
    };

  private:
    struct heap;

    const state_view& state_;
    const state_file& file_;
    uint64_t lock_offset_ = 0;
    uint64_t heap_offset_ = 0;
    std::vector<uint64_t> core_states_;
    std::vector<ticker> tickers_;
    // A lane's list is its runner's alone; what is added goes to added,
    // under mutex_, and joins the list as the next run begins.
    struct lane_work {
        std::vector<work> list;
        std::vector<work> added;
        std::atomic<bool> added_waiting{false};
        std::atomic<bool> running{false};
        std::atomic<size_t> count{0};  // in list and added
    };
    std::unique_ptr<lane_work[]> lane_slots_{new lane_work[lane_limit]};
    std::unique_ptr<std::atomic<uint32_t>[]> lane_of_core_;
    size_t core_count_ = 0;
    std::atomic<uint32_t> lanes_{1};
    std::mutex mutex_;
    std::atomic<size_t> count_{0};
};

}  // namespace qorl::sim
