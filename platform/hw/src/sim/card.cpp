// The card as a whole: opening it, its accelerators' users and reset, the
// checks of core numbers and fields, finding cores.
#include "sim/card.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "errors.h"
#include "sim/model_context.h"
#include "sim/process_ids.h"
#include "sim/registry.h"
#include "sim/state.h"

namespace qorl::sim {

using hw::fail;
using hw::fits;

namespace {

// Handles outlive their card (a reload), so they live here and only point back.
std::deque<qorl_sim_core>& core_handles() {
    // A deque never moves its elements when one is pushed at the end, so the raw pointers kept in
    // each card's handles_ stay good as later cards add more.
    static std::deque<qorl_sim_core> handles;
    return handles;
}
// Held by open_card from its search for orphans to its last new handle, so two opens cannot adopt
// the same one.
std::mutex core_handles_mutex;

// Zeroes only what is not zero: a reset then writes just what was used.
void clear(uint8_t* bytes, uint64_t size) {
    constexpr uint64_t chunk = 64;
    static const uint8_t zeros[chunk] = {};
    for (uint64_t at = 0; at < size; at += chunk) {
        // The last chunk may be short: a size of 100 is checked as 64 bytes, then 36.
        size_t count = static_cast<size_t>(std::min(chunk, size - at));
        if (std::memcmp(bytes + at, zeros, count) != 0) {
            std::memset(bytes + at, 0, count);
        }
    }
}

}  // namespace

std::atomic<bool> card::replace_in_use{false};

card::card() = default;

card::~card() {
    // Comes before the unmapping, because detach gives back a slot that lies in the mapped state.
    client_.detach();
    records_.unmap_unless_locked(view_.base, view_.size);
}

std::shared_ptr<card> card::open() {
    return open_card(false);
}

std::shared_ptr<card> card::open_card(bool as_card_process) {
    std::shared_ptr<card> result(new card());
    if (as_card_process) {
        result->client_.serve_as_card_process();
    }
    result->board_ = load_board();
    result->build_layout();
    result->file_.choose_folder();
    result->map_state(false, replace_in_use.load());
    // The card process takes no client slot, opens no trace and gets no handles: its handles_
    // stays empty.
    if (as_card_process) {
        return result;
    }
    if (const char* trace = std::getenv("QORL_SIM_TRACE"); trace != nullptr && *trace != '\0') {
        // This pointer shares ownership of the whole card while pointing at one member, so whoever
        // keeps it keeps the card alive.
        trace_file::open_for_process(std::shared_ptr<trace_file>(result, &result->trace_file_),
                                     trace);
    }
    result->client_.attached_as_opened();
    // With false this only looks for a card process that already runs and notes its pid; it starts
    // none.
    result->client_.ensure_card_process(false);
    std::lock_guard guard(core_handles_mutex);
    // A handle of a card that is gone names the same core on the new one, so
    // that reloads do not pile up handles.
    std::map<std::pair<int, std::string>, qorl_sim_core*> orphans;
    for (auto& handle : core_handles()) {
        if (handle.owner.expired()) {
            orphans.emplace(std::make_pair(handle.index, handle.id), &handle);
        }
    }
    // Exactly one handle is pushed for each core, in board order, so handles_[c] is the handle of
    // core c. Lookups by index rely on this.
    for (size_t c = 0; c < result->board_->cores.size(); ++c) {
        const std::string& id = result->board_->cores[c].id;
        auto orphan = orphans.find({static_cast<int>(c), id});
        if (orphan != orphans.end()) {
            // Pointers a program kept from the old card work again from here, as only the owner
            // changes.
            orphan->second->owner = result;
            result->handles_.push_back(orphan->second);
        } else {
            core_handles().push_back({result, static_cast<int>(c), id});
            result->handles_.push_back(&core_handles().back());
        }
    }
    return result;
}

int card::open_accelerator(int accelerator) {
    return records_.open_accelerator(accelerator);
}

void card::close_accelerator(int accelerator) {
    records_.close_accelerator(accelerator);
}

int card::count_users(int accelerator) {
    return records_.count_users(accelerator);
}

int card::reset_accelerator(int accelerator) {
    board_guard guard(view_);
    if (!guard) {
        return -1;
    }
    // Every group with a core of the accelerator, first cores first.
    std::vector<uint32_t> groups;
    for (size_t c = 0; c < cores_.size(); ++c) {
        if (board_->cores[c].accelerator == accelerator) {
            groups.push_back(groups_.of(static_cast<int>(c)));
        }
    }
    // Locking in ascending order keeps two resets from each waiting for a group the other has. A
    // group is to be locked once, so repeats go: groups 3, 0, 3 become 0, 3.
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    // The holds are built in place and stay there as the deque grows; they end with the function,
    // at an early return too.
    std::deque<group_lock::hold> holds;
    for (uint32_t group : groups) {
        holds.emplace_back(core_state_of(static_cast<int>(group))->group);
        // All the groups are locked before the first byte is cleared, so a failure here leaves the
        // registers and rings as they were.
        if (!holds.back()) {
            return -1;
        }
    }
    // Puts this thread's record of held groups back at every return. Declared after the holds, it
    // is destroyed first, so the record is restored while the locks are still held.
    struct restore {
        held_groups saved;
        ~restore() { held = saved; }
    } restore_held{held};
    held = {&groups_, UINT32_MAX, true};
    for (size_t c = 0; c < cores_.size(); ++c) {
        if (board_->cores[c].accelerator != accelerator) {
            continue;
        }
        const auto& rt = regs_.map(static_cast<int>(c));
        clear(view_.at(rt.regs_offset), rt.size);
        for (auto& block : rt.blocks) {
            clear(view_.at(block.pages_offset), block.page_bytes * block.pages);
        }
    }
    // Both ends of every ring, emptied: what waited is gone.
    for (int pass = 0; pass < 2; ++pass) {
        for (uint64_t offset : rings_.offsets(accelerator, pass == 0)) {
            auto* ring = reinterpret_cast<ring_state*>(view_.at(offset));
            // With both ends held, neither position moves while one is copied to the other. The
            // registers are cleared by now, so a -1 from here does not mean that nothing changed.
            end_guard producer(ring->head);
            end_guard consumer(ring->tail);
            if (!producer || !consumer) {
                return -1;
            }
            // The tail jumps forward to the head and the head is never rewound: with head 500 and
            // tail 420, both stand at 500 afterwards.
            __atomic_store_n(&ring->tail.position, ring->head.position, __ATOMIC_RELEASE);
            ring->packets = ring->backpressure = ring->fifo_errors = ring->truncated = 0;
            ring->errors = 0;
            ring->fault_error = ring->fault_count = 0;
            ring->reserved = 0;
        }
    }
    // Follows the clearing, which would otherwise wipe what init_core sets up.
    for (size_t c = 0; c < cores_.size(); ++c) {
        if (board_->cores[c].accelerator == accelerator) {
            init_core(view_.base, static_cast<int>(c));
        }
    }
    return 0;
}

qorl_sim_core* card::find_core(const std::string& id) {
    std::string wanted = id;
    int accelerator = -1;
    // The first colon splits the id: "x:y:z" means core "y:z" of accelerator "x". An unknown
    // accelerator fails at once instead of falling back to the other ones.
    if (auto colon = id.find(':'); colon != std::string::npos) {
        for (size_t a = 0; a < board_->accelerators.size(); ++a) {
            if (board_->accelerators[a].name == id.substr(0, colon)) {
                accelerator = static_cast<int>(a);
            }
        }
        if (accelerator < 0) {
            errno = ESRCH;
            return nullptr;
        }
        wanted = id.substr(colon + 1);
    }
    // Without a prefix the first core of that id in board order wins, whichever accelerator it is
    // on.
    for (size_t c = 0; c < board_->cores.size(); ++c) {
        if (board_->cores[c].id == wanted &&
            (accelerator < 0 || board_->cores[c].accelerator == accelerator)) {
            return handles_[c];
        }
    }
    errno = ESRCH;
    return nullptr;
}

qorl_sim_core* card::core_handle(int core) {
    if (!regs_.valid(core)) {
        errno = ESRCH;
        return nullptr;
    }
    return handles_[core];
}

std::optional<std::string> card::control(int core, const std::string& request) {
    if (!regs_.valid(core)) {
        errno = EINVAL;
        return std::nullopt;
    }
    // Runs before the guard because it takes the group's lock itself to drain waiting c2a
    // messages; the request then sees their effects.
    before_access(core, state_file::coarse_us());
    group_guard guard(groups_, core);
    if (!guard) {
        return std::nullopt;
    }
    std::vector<served_model> models;
    for (auto& slot : cores_[core].slots) {
        models.push_back({slot.m, slot.context.get()});
    }
    return run_request(models, request);
}

int card::reset_state(bool force) {
    if (!force) {
        const int others = records_.other_users();
        if (others < 0) {
            return -1;
        }
        if (others > 0) {
            return fail(EBUSY);
        }
    }
    // The client slot lies in the state about to be replaced, so it is given back first and a new
    // one is taken once the new state is mapped.
    client_.detach();
    try {
        map_state(true);
    } catch (const std::system_error& error) {
        errno = error.code().value();
        return -1;
    }
    // A new card: the old one's card process ends, this one gets its own.
    client_.attach();
    client_.forget_card_process();
    return 0;
}

}  // namespace qorl::sim
