// The card's groups of cores: the cores whose models reach each other's, whose
// accesses wait for each other only. Each group's lock and change count lie in
// the state of its first core (group_lock, state.h); what strict mode records
// of a hold names this part, the card's own.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace qorl::sim {

class group_lock;
class register_engine;
class stream_rings;
struct core_models;
struct state_view;

class card_groups {
  public:
    card_groups(const state_view& view, const std::vector<core_models>& cores,
                const stream_rings& rings, const register_engine& regs)
        : view_(view), cores_(cores), rings_(rings), regs_(regs) {}
    card_groups(const card_groups&) = delete;
    card_groups& operator=(const card_groups&) = delete;

    // Each core's group, from the models' reaches (card::build_groups).
    void assign(std::vector<uint32_t> group_of) { group_of_ = std::move(group_of); }
    // The first core of the core's group (a valid core index).
    uint32_t of(int core) const { return group_of_[core]; }

    // The lock of the core's group (state.h).
    group_lock& lock_of(int core) const;
    // The change count of the core's group (group_lock, state.h): odd
    // while a holder is at work, and the same while none comes.
    uint64_t changes_of_group(int core) const;
    // Whether a c2a ring of the group holds a message (state.h).
    bool c2a_waiting(uint32_t group) const { return c2a_waiting(rings_, view_, group); }
    // The same on the rings and the view given: the card's data path looks
    // through its own, with no reference to follow.
    static bool c2a_waiting(const stream_rings& rings, const state_view& view, uint32_t group);
    // The same, adding the rings' positions (which only grow) to positions:
    // the card process's look at whether they moved.
    bool c2a_waiting(uint32_t group, uint64_t& positions) const;
    // Strict mode keeps what a thread holds (held, state.h).
    bool strict() const;

  private:
    const state_view& view_;
    const std::vector<core_models>& cores_;
    const stream_rings& rings_;
    const register_engine& regs_;
    // Each core's group: the first core of the cores its models reach, and
    // theirs, in turn.
    std::vector<uint32_t> group_of_;
};

}  // namespace qorl::sim
