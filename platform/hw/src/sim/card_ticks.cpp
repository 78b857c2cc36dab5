// The card's ticks: the due work (due_work.h) run, each core's models with
// their group locked; the c2a messages the engines take; the sockets handed
// to the card process.
#include "sim/card_ticks.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "sim/card_messages.h"
#include "sim/model_context.h"
#include "sim/state.h"

namespace qorl::sim {

// One group lock held at a time, kept while the next core to work on is of
// the same group.
class card_ticks::group_hold {
  public:
    group_hold() = default;
    group_hold(const group_hold&) = delete;
    group_hold& operator=(const group_hold&) = delete;
    void set_groups(const card_groups& groups) { groups_ = &groups; }

    // Whether the group of core is now locked.
    bool hold(int core) {
        const uint32_t group = groups_->of(core);
        if (group == group_) {
            return true;
        }
        release();
        guard_.emplace(*groups_, core);
        if (!*guard_) {
            guard_.reset();
            return false;
        }
        group_ = group;
        return true;
    }
    bool holding() const { return group_ != none; }
    bool holds(uint32_t group) const { return group_ == group; }
    void release() {
        if (group_ != none) {
            guard_.reset();
            group_ = none;
        }
    }

  private:
    static constexpr uint32_t none = UINT32_MAX;
    const card_groups* groups_ = nullptr;
    std::optional<group_guard> guard_;
    uint32_t group_ = none;  // that guard_ holds, none when it holds none
};

// A serving thread's lane is its index: each thread holds through a hold of
// its own.
static_assert(card_threads_limit <= due_work::lane_limit);

card_ticks::card_ticks(const card_groups& groups, std::vector<core_models>& cores,
                       card_client& client, const state_view& state, const state_file& file,
                       const stream_rings& rings)
    : groups_(groups),
      cores_(cores),
      client_(client),
      state_(state),
      file_(file),
      rings_(rings),
      due_(state, file),
      holds_(new group_hold[due_work::lane_limit]) {
    for (uint32_t lane = 0; lane < due_work::lane_limit; ++lane) {
        holds_[lane].set_groups(groups);
    }
}

card_ticks::~card_ticks() = default;

void card_ticks::wake(int core, uint64_t due_us) {
    if (due_.schedule(static_cast<uint32_t>(core), due_us)) {
        client_.wake_card(due_us);  // it may sleep past the new time
    }
}

void card_ticks::place(const std::vector<hw::accelerator_info>& accelerators, uint64_t lock_offset,
                       uint64_t heap_offset) {
    accelerators_ = &accelerators;
    std::vector<due_work::ticker> tickers;
    std::vector<uint64_t> core_states;
    for (size_t c = 0; c < cores_.size(); ++c) {
        core_states.push_back(cores_[c].state_offset);
        for (auto& slot : cores_[c].slots) {
            if (slot.m->ticks_always()) {
                tickers.push_back({slot.m, slot.context.get(), static_cast<int>(c)});
            }
        }
    }
    // A group is locked once for all its tickers.
    std::stable_sort(tickers.begin(), tickers.end(),
                     [this](const due_work::ticker& a, const due_work::ticker& b) {
                         return groups_.of(a.core) < groups_.of(b.core);
                     });
    std::vector<uint32_t> ticker_groups;
    for (const due_work::ticker& t : tickers) {
        ticker_groups.push_back(groups_.of(t.core));
    }
    client_.set_groups(cores_.size(), rings_.c2a_groups(), ticker_groups);
    due_.set_tickers(std::move(tickers));
    due_.place(lock_offset, heap_offset, std::move(core_states));
}

bool card_ticks::work_due(uint64_t now) const {
    auto* header = reinterpret_cast<const state_header*>(state_.base);
    if (__atomic_load_n(&header->next_due_us, __ATOMIC_RELAXED) <= now) {
        return true;
    }
    return (!due_.tickers().empty() || due_.has_work()) &&
           now - __atomic_load_n(&header->last_tick_us, __ATOMIC_RELAXED) >= idle_tick_us;
}

// Runs with no lock held: the heap is locked only to take the cores due, and
// each core's models tick with their group locked.
void card_ticks::tick(bool process_work) {
    if (!may_be_due(process_work)) {
        return;  // no clock to read
    }
    auto* header = reinterpret_cast<state_header*>(state_.base);
    uint64_t now = now_us();
    bool due = __atomic_load_n(&header->next_due_us, __ATOMIC_RELAXED) <= now;
    process_work = process_work && due_.has_work();
    if (!due && due_.tickers().empty() && !process_work) {
        return;
    }
    __atomic_store_n(&header->last_tick_us, now, __ATOMIC_RELAXED);
    tick_part(now, due ? due_.take(now) : std::vector<uint32_t>{}, every_lane, process_work,
              due_work::this_thread_clock());
}

void card_ticks::tick_part(uint64_t now, const std::vector<uint32_t>& woken, uint32_t lane,
                           bool process_work, due_work::tick_clock& clock) {
    // The group the lane's drain holds, if any: its ticks go on under that
    // hold, which ends with them; any other group's is let go first (one
    // group at a time) and each tick of another takes its own lock.
    group_hold* held = lane == every_lane ? nullptr : &hold_of(lane);
    if (held != nullptr && !held->holding()) {
        held = nullptr;
    }
    struct let_go {
        group_hold* hold;
        ~let_go() {
            if (hold != nullptr) {
                hold->release();
            }
        }
    } at_end{held};
    // Runs body with the group of core locked: whether it could be.
    auto locked = [this, &held](int core, auto&& body) {
        if (held != nullptr) {
            if (held->holds(groups_.of(core))) {
                body();
                return true;
            }
            held->release();
            held = nullptr;
        }
        group_guard guard(groups_, core);
        if (guard) {
            body();
        }
        return static_cast<bool>(guard);
    };
    due_work::ticking_scope scope(now, clock);
    for (uint32_t core : woken) {
        locked(static_cast<int>(core), [&] {
            for (auto& slot : cores_[core].slots) {
                slot.m->tick(*slot.context);
            }
        });
    }
    const auto& tickers = due_.tickers();
    for (size_t first = 0; first < tickers.size();) {
        uint32_t group = groups_.of(tickers[first].core);
        size_t last = first;
        while (last < tickers.size() && groups_.of(tickers[last].core) == group) {
            ++last;
        }
        if (lane == every_lane || due_.lane_of(tickers[first].core) == lane) {
            locked(tickers[first].core, [&] {
                for (size_t t = first; t < last; ++t) {
                    tickers[t].m->tick(*tickers[t].context);
                }
            });
        }
        first = last;
    }
    if (!process_work) {
        return;
    }
    const uint32_t first_lane = lane == every_lane ? 0 : lane;
    const uint32_t end_lane = lane == every_lane ? due_.lanes() : lane + 1;
    for (uint32_t l = first_lane; l < end_lane; ++l) {
        // Work may add work: that waits for the next tick.
        due_.run_lane(l, [this, now, &locked, &held](due_work::work& work) {
            // Nothing to do when it last ran, and nothing that could give it
            // work since: no holder of its group's lock, and not yet its time.
            if (work.quiet_changes != 0 && now < work.quiet_until_us &&
                groups_.changes_of_group(work.core) == work.quiet_changes) {
                return true;
            }
            work.quiet_changes = 0;
            // Under the lane's hold, what runs after it under the same hold
            // changes no count: a quiet run is trusted only on a lock of its
            // own, which every later run of its group takes anew.
            const bool own_lock = held == nullptr || !held->holds(groups_.of(work.core));
            bool again = true;
            locked(work.core, [&] {
                const work_result result = work.run();
                // Done: what it holds goes before its group is unlocked, so
                // that a hook asking for it again from then on (a socket
                // handed to the card process) finds it gone and adds it anew.
                if (!result.runs_again()) {
                    work.run = nullptr;
                    again = false;
                } else if (own_lock && result.quiet_until_us() > now) {
                    // The count once this hold is let go, if no other comes.
                    work.quiet_changes = groups_.changes_of_group(work.core) + 1;
                    work.quiet_until_us = result.quiet_until_us();
                }
            });
            return again;
        });
    }
}

bool card_ticks::drain_c2a(int accelerator, int index, bool whole) {
    auto* state =
        reinterpret_cast<ring_state*>(state_.at(rings_.offset(accelerator, false, index)));
    // The head is read once: each read may take its line from the sender.
    uint64_t head = __atomic_load_n(&state->head.position, __ATOMIC_ACQUIRE);
    if (head == __atomic_load_n(&state->tail.position, __ATOMIC_ACQUIRE)) {
        return false;
    }
    const auto& info = (*accelerators_)[accelerator].c2a[index];
    end_guard consumer(state->tail);
    if (!consumer) {
        return false;
    }
    uint64_t tail = state->tail.position;
    if (head - tail > state->capacity) {
        head = __atomic_load_n(&state->head.position, __ATOMIC_ACQUIRE);  // a reset moved the tail
    }
    if (!rings_.valid_used(state, c2a_capacity(info), false, head - tail)) {
        return false;
    }
    stream_ref ref{info.name, false, static_cast<uint32_t>(index), info.mtu};
    thread_local std::vector<uint8_t> message;
    bool taken = false;
    // The card process takes a batch, then lets the group's lock go to the
    // others for a while; before an access everything that can be taken is.
    for (int budget = 256; tail != head && (whole || budget > 0); --budget) {
        uint32_t length = 0;
        ring_read(state, tail, &length, 4);
        if (head - tail < 4 || length > head - tail - 4 || length > info.mtu) {
            file_.damaged("a message length in a c2a ring");
            break;
        }
        const uint64_t at = (tail + 4) % state->capacity;
        const uint8_t* bytes = ring_storage(state) + at;
        if (at + length > state->capacity) {
            message.resize(length);
            ring_read(state, tail + 4, message.data(), length);
            bytes = message.data();
        }
        int error = 0;
        for (auto& slot : cores_[info.core].slots) {
            error = slot.m->on_c2a(*slot.context, ref, bytes, length);
            if (error != 0) {
                break;
            }
        }
        if (error == EAGAIN) {
            break;  // it waits at the head of its stream until the engine takes it
        }
        // Only the holder of the consumer end counts a served ring's messages.
        count_held(error == 0 ? state->packets : state->errors);
        tail += 4 + length;
        __atomic_store_n(&state->tail.position, tail, __ATOMIC_RELEASE);
        taken = true;
    }
    if (taken) {
        for (auto& slot : cores_[info.core].slots) {
            slot.m->after_c2a(*slot.context);
        }
    }
    return taken;
}

bool card_ticks::hold_group(uint32_t lane, uint32_t group) {
    return hold_of(lane).hold(static_cast<int>(group));
}

card_ticks::group_hold& card_ticks::hold_of(uint32_t lane) {
    return holds_[std::min(lane, due_work::lane_limit - 1)];
}

bool card_ticks::drain_group(uint32_t group, bool whole) {
    bool taken = false;
    for (const auto& [accelerator, index] : rings_.c2a_of_group(group)) {
        taken = drain_c2a(accelerator, index, whole) || taken;
    }
    return taken;
}

bool card_ticks::receive_from_card_socket(int socket) {
    static const uid_t owner = getuid();
    static bool stranger_told = false;
    bool received = false;
    for (;;) {
        card_message message{};
        iovec part{&message, sizeof message};
        alignas(cmsghdr) char control[card_control_room] = {};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        ssize_t n = recvmsg(socket, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) {
            return received;
        }
        ucred sender{};
        const std::optional<card_request> request =
            read_card_message(header, static_cast<size_t>(n), owner, &sender);
        if (!request) {
            if (sender.uid != owner && sender.uid != static_cast<uid_t>(-1) && !stranger_told) {
                stranger_told = true;
                std::fprintf(stderr,
                             "qorl-sim-card: dropped a message of user %u (process %d): only "
                             "user %u's are taken\n",
                             static_cast<unsigned>(sender.uid), static_cast<int>(sender.pid),
                             static_cast<unsigned>(owner));
            }
            continue;
        }
        received = true;
        if (!request->socket) {
            continue;  // a wake
        }
        __atomic_fetch_add(&client_.state()->sockets_taken, 1u, __ATOMIC_RELAXED);
        if (request->core >= cores_.size() || request->slot >= cores_[request->core].slots.size()) {
            close(request->fd);
            continue;
        }
        group_guard guard(groups_, static_cast<int>(request->core));
        auto& slot = cores_[request->core].slots[request->slot];
        if (guard) {
            slot.m->on_socket(*slot.context, request->fd, request->note, request->note_size);
        } else {
            close(request->fd);
        }
    }
}

}  // namespace qorl::sim
