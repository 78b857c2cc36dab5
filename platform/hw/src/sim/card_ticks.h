// The card's ticks: the due work (due_work.h), which this part holds, run
// with each core's models in their group locked; the c2a messages the
// engines take; the sockets handed to the card process.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "backend.h"
#include "sim/due_work.h"

namespace qorl::sim {

class card_groups;
class card_client;
class state_file;
class stream_rings;
struct core_models;
struct state_view;

class card_ticks {
  public:
    // For the card's cores, whose groups give each core's lock and change
    // count.
    card_ticks(const card_groups& groups, std::vector<core_models>& cores, card_client& client,
               const state_view& state, const state_file& file, const stream_rings& rings);
    ~card_ticks();
    card_ticks(const card_ticks&) = delete;
    card_ticks& operator=(const card_ticks&) = delete;

    // The due work's place in the state: its lock and heap, with the models
    // that tick on every access in the order of their groups; the card's
    // accelerators, whose c2a streams the drains take.
    void place(const std::vector<hw::accelerator_info>& accelerators, uint64_t lock_offset,
               uint64_t heap_offset);
    due_work& due() { return due_; }
    const due_work& due() const { return due_; }

    // Asks for a tick of the core's models at or after due_us.
    void wake(int core, uint64_t due_us);
    // Whether a tick would find work: an empty poll may skip the lock.
    bool work_due(uint64_t now) const;
    // Whether a tick may find work, the clock unread: false when nothing is
    // scheduled and nothing runs on every tick (state.h).
    bool may_be_due(bool process_work = true) const;
    // Runs the work due now, in a process that does the card's work: the
    // cores whose wakes are due, the models that tick on every access, this
    // process's own work.
    void tick(bool process_work = true);
    // The ticks of the cores woken with those of the tickers and this
    // process's work of the lane's cores (every lane's: every_lane), on the
    // ticking thread's clock. A lane's ticks of the group its hold_group
    // holds go on under that hold, which ends with them.
    static constexpr uint32_t every_lane = UINT32_MAX;
    void tick_part(uint64_t now, const std::vector<uint32_t>& woken, uint32_t lane,
                   bool process_work, due_work::tick_clock& clock);
    // Locks the group for the serving thread of a lane until its next
    // tick_part ends (whether it could): the ticks that the group's messages
    // drained meanwhile ask for, and the group's other ticks, take the lock
    // no more. A lane holds one group at a time (one let go before another
    // is locked), so that no order of groups is needed.
    bool hold_group(uint32_t lane, uint32_t group);
    // Runs the c2a messages waiting for the cores of a group (locked by the
    // caller): whether any was taken. Whole: every message the engines can
    // take, else a batch of each ring.
    bool drain_group(uint32_t group, bool whole = false);
    // A message on the card's socket (the card process's own, bound to its
    // file): whether one was taken.
    bool receive_from_card_socket(int socket);

  private:
    class group_hold;
    group_hold& hold_of(uint32_t lane);
    bool drain_c2a(int accelerator, int index, bool whole);

    const card_groups& groups_;
    std::vector<core_models>& cores_;
    const std::vector<hw::accelerator_info>* accelerators_ = nullptr;
    card_client& client_;
    const state_view& state_;
    const state_file& file_;
    const stream_rings& rings_;
    due_work due_;
    std::unique_ptr<group_hold[]> holds_;  // of each lane
};

}  // namespace qorl::sim
