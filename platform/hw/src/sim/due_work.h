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
#include <mutex>
#include <utility>
#include <vector>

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
    // Work of this process, with the core whose group it runs in: true to
    // run again at the next tick.
    using work = std::pair<int, std::function<bool()>>;

    // On the card's state; damage is said through file.
    due_work(const state_view& state, const state_file& file) : state_(state), file_(file) {}

    // The heap's place in the state: its lock, its entries, and the state
    // of each core (which keeps the core's place in the heap).
    void place(uint64_t lock_offset, uint64_t heap_offset, std::vector<uint64_t> core_states) {
        lock_offset_ = lock_offset;
        heap_offset_ = heap_offset;
        core_states_ = std::move(core_states);
    }
    uint64_t lock_offset() const { return lock_offset_; }

    // Puts the core in the heap for due_us, or moves it
    // earlier (while this thread ticks, not before the next tick): whether
    // the card's thread of due work may need a wake, false when the core was
    // due earlier already or the heap is damaged.
    bool schedule(uint32_t core, uint64_t due_us);
    // The cores due at now, taken off the heap.
    std::vector<uint32_t> take(uint64_t now);

    // In the order of their groups, so that a group is locked once for all
    // its tickers.
    const std::vector<ticker>& tickers() const { return tickers_; }
    void set_tickers(std::vector<ticker> in_group_order) { tickers_ = std::move(in_group_order); }

    void add(int core, std::function<bool()> work) {
        std::lock_guard guard(mutex_);
        work_.emplace_back(core, std::move(work));
        count_.store(work_.size(), std::memory_order_relaxed);
    }
    bool has_work() const { return count_.load(std::memory_order_relaxed) != 0; }
    // This process's work of the cores mine(core) holds, taken out to run.
    template <typename Mine>
    std::vector<work> take_work(const Mine& mine) {
        std::vector<work> taken;
        std::vector<work> kept;
        std::lock_guard guard(mutex_);
        for (auto& item : work_) {
            (mine(item.first) ? taken : kept).push_back(std::move(item));
        }
        work_ = std::move(kept);
        return taken;
    }
    // The work taken that runs again, before the work added meanwhile.
    void put_back(std::vector<work> again) {
        std::lock_guard guard(mutex_);
        again.insert(again.end(), std::make_move_iterator(work_.begin()),
                     std::make_move_iterator(work_.end()));
        work_ = std::move(again);
        count_.store(work_.size(), std::memory_order_relaxed);
    }

    // While this thread ticks at now: a core scheduled meanwhile waits for
    // the next tick.
    class ticking_scope {
      public:
        explicit ticking_scope(uint64_t now);
        ~ticking_scope();
        ticking_scope(const ticking_scope&) = delete;
        ticking_scope& operator=(const ticking_scope&) = delete;
    };

  private:
    struct heap;

    const state_view& state_;
    const state_file& file_;
    uint64_t lock_offset_ = 0;
    uint64_t heap_offset_ = 0;
    std::vector<uint64_t> core_states_;
    std::vector<ticker> tickers_;
    std::vector<work> work_;
    std::mutex mutex_;
    std::atomic<size_t> count_{0};
};

}  // namespace qorl::sim
