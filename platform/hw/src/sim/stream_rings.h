// The card's stream rings (rings.h holds a ring and who owns its ends):
// where each stream's ring lies in the shared state, the c2a rings whose
// messages each group's engines take, the checks of what the state says of
// a ring, and a push on a ring's producer end
// (streams.cpp, beside the sends and polls that use it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "backend.h"
#include "qorl/hw/hw.h"

namespace qorl::sim {

struct ring_state;
class state_file;

class stream_rings {
  public:
    // A stream: its accelerator, direction and index there.
    struct stream {
        int accelerator = -1;
        bool a2c = false;
        int index = -1;
    };

    explicit stream_rings(const state_file& file) : file_(file) {}

    // ---- The layout, made from the description ----
    void set_accelerators(size_t count) {
        a2c_.resize(count);
        c2a_.resize(count);
    }
    // The next ring of an accelerator's streams of that direction.
    void add(int accelerator, bool a2c, uint64_t offset) {
        auto& list = (a2c ? a2c_ : c2a_)[accelerator];
        streams_.push_back({accelerator, a2c, static_cast<int>(list.size())});
        list.push_back(offset);
    }
    void set_groups(size_t count) {
        group_c2a_.assign(count, {});
        group_c2a_offsets_.assign(count, {});
    }
    // A c2a ring whose messages the group's engines take (added once the
    // ring is).
    void add_to_group(uint32_t group, int accelerator, int index) {
        if (group_c2a_[group].empty()) {
            c2a_groups_.push_back(group);
        }
        group_c2a_[group].emplace_back(accelerator, index);
        group_c2a_offsets_[group].push_back(offset(accelerator, false, index));
    }

    uint64_t offset(int accelerator, bool a2c, int index) const {
        return (a2c ? a2c_ : c2a_)[accelerator][index];
    }
    const std::vector<uint64_t>& offsets(int accelerator, bool a2c) const {
        return (a2c ? a2c_ : c2a_)[accelerator];
    }
    // The stream of that name and direction on the card, null for none.
    const stream* find(const std::vector<hw::accelerator_info>& accelerators,
                       const std::string& name, bool a2c) const;
    // The c2a rings of the group, as (accelerator, index).
    const std::vector<std::pair<int, int>>& c2a_of_group(uint32_t group) const {
        return group_c2a_[group];
    }
    // The same rings, by their offsets in the state: what a look at whether
    // they hold messages needs.
    const std::vector<uint64_t>& c2a_offsets_of_group(uint32_t group) const {
        return group_c2a_offsets_[group];
    }
    const std::vector<uint32_t>& c2a_groups() const { return c2a_groups_; }

    // Whether what the state says of a ring can be used (with its lock
    // held): its size, by the description's capacity, and the bytes it
    // holds; says once that it is damaged when not. Producer: with the
    // ring's producer end held, which checks the tail it last saw
    // (push_parts checks the tail once it reads it).
    [[gnu::visibility("hidden")]] bool valid(const ring_state*, uint64_t capacity, bool a2c,
                                             bool producer = false) const;
    // The same on the bytes the ring holds by positions the caller read.
    [[gnu::visibility("hidden")]] bool valid_used(const ring_state*, uint64_t capacity, bool a2c,
                                                  uint64_t used) const;

    // ---- Pushes, with the ring's producer end held ----
    // Capacity: the ring's size by the description, which the state's must
    // be. An a2c ring counts its packets and the pushes that found no room,
    // and takes the alteration a test armed; a c2a ring counts messages as
    // they are taken. 0, EAGAIN when it has no room, EIO when its size or
    // positions are damaged.
    [[gnu::visibility("hidden")]] int push_parts(ring_state*, uint64_t capacity,
                                                 const qorl_hw_io_vec* parts, size_t count,
                                                 bool a2c) const;
    // An a2c ring whose size its caller checked.
    bool push(ring_state*, const void* data, size_t size) const;

  private:
    int push_altered(ring_state*, uint64_t capacity, const qorl_hw_io_vec* parts,
                     size_t count) const;
    int push_whole(ring_state*, uint64_t capacity, const qorl_hw_io_vec* parts, size_t count,
                   bool a2c) const;

    const state_file& file_;                  // says once that the state is damaged
    std::vector<std::vector<uint64_t>> a2c_;  // ring of each stream, per accelerator
    std::vector<std::vector<uint64_t>> c2a_;
    std::vector<stream> streams_;
    std::vector<std::vector<std::pair<int, int>>> group_c2a_;
    std::vector<std::vector<uint64_t>> group_c2a_offsets_;
    std::vector<uint32_t> c2a_groups_;  // groups with c2a rings
};

}  // namespace qorl::sim
