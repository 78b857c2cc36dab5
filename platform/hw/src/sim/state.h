// The layout of the card's shared state and the engine's own view of it:
// what every part of the engine (registers, streams, locks, faults) shares.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/card.h"
#include "sim/rings.h"

namespace qorl::sim {

inline constexpr uint64_t state_magic = 0x314d4953524f5143ull;
inline constexpr uint32_t layout_version = 10;
inline constexpr int user_slots = 1024;
inline constexpr int mutex_slots = 64;
inline constexpr int fault_slots = 16;
inline constexpr uint64_t idle_tick_us = 200;
inline constexpr int client_slots = 1024;
// A c2a ring holds the size its description gives, else this much, or four
// messages of its MTU when more.
inline constexpr uint64_t c2a_ring_bytes = 256 * 1024;

inline uint64_t c2a_capacity(const hw::stream_info& stream) {
    return stream.size != 0 ? stream.size
                            : std::max<uint64_t>(c2a_ring_bytes, 4 * (uint64_t{stream.mtu} + 4));
}

// A serving thread of the card process, as the programs that wake it see it:
// on a cache line of its own, for the thread spins on it while it sleeps.
// How it sleeps and is woken: card_server.h.
struct card_sleeper {
    uint32_t word;      // a futex of the shared mapping: each wake bumps it
    uint32_t sleeping;  // the thread waits on word, or is about to
    uint64_t wakes;     // the futex wakes it was given
    uint64_t until_us;  // when it wakes by itself (the due work's thread)
    uint8_t pad[40];
};
static_assert(sizeof(card_sleeper) == 64);
inline constexpr uint32_t card_threads_limit = 64;

// A serving thread's rounds, counted on a line of its own: what a watch of
// the card (card_watch.h) reads.
struct alignas(64) card_thread_rounds {
    uint64_t rounds;
    uint8_t pad[56];
};

// The card process: the one that runs the engines, owns the kernel sockets
// of the bridged sessions and serves the streams, for every program.
struct card_process_state {
    pthread_mutex_t start;          // one program starts it at a time
    int32_t pid;                    // the card process once it serves, else 0
    uint32_t threads;               // its serving threads (set before pid)
    uint64_t started;               // its start time, which tells a reused id apart
    int32_t clients[client_slots];  // programs that have the card open
    // Thread 0 keeps the housekeeping, the card's socket and the due work
    // that comes later; a group is served by thread 1 + its rank % (threads - 1).
    alignas(64) card_sleeper sleepers[card_threads_limit];
    card_thread_rounds rounds[card_threads_limit];
    // Sockets handed to the card process by the programs, and taken by it.
    alignas(64) uint64_t sockets_handed;
    uint64_t sockets_taken;
};

struct accelerator_state {
    int32_t users[user_slots];
};

inline constexpr int mutex_holders = 64;

struct mutex_state {
    uint32_t used;
    char name[124];
    pthread_mutex_t mutex;
    int32_t holders[mutex_holders];  // processes with a handle of the name
};

struct fault_slot {
    uint32_t used;
    qorl_sim_fault fault;
};

// "user UID (NAME)", as the refusals name a user.
std::string user_text(uid_t uid);

// The card's folder, opened (O_DIRECTORY): made when missing, itself 0700
// and its missing parents 0755 at most, whatever the umask; refused
// (std::system_error, its text the whole message) unless this user owns it,
// no other can write it, and no other user can change a folder or a link on
// the way to it. Its last entry is followed when a link only when
// follow_link.
int open_card_folder(const std::string& folder, bool follow_link);
// Why a file of the card's folder (at path) may not be used, "" when it may:
// it must be of kind (S_IFREG, S_IFSOCK), this user's own, of mode 0600 and
// one link, and no link.
std::string card_file_refusal(const struct stat& info, const std::string& path, mode_t kind);
// A regular file of the card's folder, opened with flags (and made 0600 by
// O_CREAT), never through a link; throws std::system_error naming it, and
// refuses one that card_file_refusal refuses.
int open_in_folder(int folder_fd, const std::string& folder, const char* name, int flags);
// 0 when the card's socket in file's folder (card.sock) is the card's own or
// not there; else EACCES, said once on standard error.
int check_card_socket(const state_file& file);
// Takes the card.lock of the folder (flock) on its descriptor, waiting at
// most 10 s: past that, throws std::system_error (EBUSY) naming the process
// that holds it.
void lock_card_folder(int lock_fd, const std::string& folder);

inline uint64_t align(uint64_t value, uint64_t to = 64) {
    return (value + to - 1) / to * to;
}

inline uint64_t now_us() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<uint64_t>(time.tv_sec) * 1000000u +
           static_cast<uint64_t>(time.tv_nsec) / 1000u;
}

inline uint64_t fnv(uint64_t hash, std::string_view text) {
    for (unsigned char c : text) {
        hash = (hash ^ c) * 0x100000001b3ull;
    }
    return hash;
}

inline void init_mutex(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

struct state_header {
    uint64_t magic;
    uint64_t hash;
    uint64_t description_hash;
    uint64_t size;
    uint32_t version;
    uint32_t ready;
    pthread_mutex_t board;
    uint64_t last_tick_us;
    uint64_t next_due_us;   // of the earliest due work, UINT64_MAX for none
    uint32_t due_count;     // cores in the heap of due work
    uint32_t accelerators;  // users of each follow the header
};

// Processes other than this one among an accelerator's users that live.
inline int live_users(const accelerator_state& state) {
    int count = 0;
    for (int32_t user : state.users) {
        if (user > 0 && user != getpid() && (kill(user, 0) == 0 || errno != ESRCH)) {
            ++count;
        }
    }
    return count;
}

// A core whose models asked for a tick: the heap of due work, earliest first.
struct due_entry {
    uint64_t due_us;
    uint32_t core;
    uint32_t reserved;
};

// A robust mutex of the state held for a scope; errno tells a failure.
class mutex_guard {
  public:
    explicit mutex_guard(pthread_mutex_t* mutex) : mutex_(mutex) {
        int result = lock_mutex(mutex_, true);
        ok_ = result == 0;
        if (!ok_) {
            errno = result;
        }
    }
    ~mutex_guard() {
        if (ok_) {
            pthread_mutex_unlock(mutex_);
        }
    }
    mutex_guard(const mutex_guard&) = delete;
    mutex_guard& operator=(const mutex_guard&) = delete;
    explicit operator bool() const { return ok_; }

  private:
    pthread_mutex_t* mutex_;
    bool ok_ = false;
};

// The lock that serialises the accesses of the cores of a group (the models
// that reach each other's cores) and the group's change count, which only a
// hold of the lock moves: odd while a holder may change the group, one more
// at each take and each release. A reader that finds it even, and the same
// after its look, saw no holder's work (a sequence lock). Readers:
// card::read_unlocked (registers.cpp), which reads the fields by plain loads
// between look and unchanged while holders write them by plain stores, and
// the quiet claims (changes_of_group). That rests on x86-64, where loads are
// not reordered with loads nor stores with stores: the fences only keep the
// compiler from moving the fields' accesses across the count's.
class group_lock {
  public:
    class hold;

    void init() { init_mutex(&access_); }

    // The count at the start of a look: odd while the group is held.
    uint64_t look() const { return __atomic_load_n(&changes_, __ATOMIC_ACQUIRE); }

    // Whether nothing changed the group since look gave first, which the
    // caller found even (an odd one: a holder was at work, and nothing is read).
    bool unchanged(uint64_t first) const {
        __atomic_thread_fence(__ATOMIC_ACQUIRE);  // the look's reads come before
        return __atomic_load_n(&changes_, __ATOMIC_RELAXED) == first;
    }

  private:
    pthread_mutex_t access_;
    uint64_t changes_;
};

// A group's lock held for a scope, its count odd meanwhile: the only way to
// take the lock (errno tells a failure). A holder that died left the count
// odd; the next one makes it odd anew, so that a look begun before either
// fails.
class group_lock::hold : public mutex_guard {
  public:
    explicit hold(group_lock& group) : mutex_guard(&group.access_), group_(group) {
        if (!*this) {
            return;
        }
        const uint64_t count = __atomic_load_n(&group_.changes_, __ATOMIC_RELAXED);
        __atomic_store_n(&group_.changes_, (count + 1) | 1, __ATOMIC_RELAXED);
        __atomic_thread_fence(__ATOMIC_RELEASE);  // before the holder's first change
    }
    ~hold() {
        if (*this) {
            const uint64_t count = __atomic_load_n(&group_.changes_, __ATOMIC_RELAXED);
            __atomic_store_n(&group_.changes_, count + 1, __ATOMIC_RELEASE);
        }
    }

  private:
    group_lock& group_;
};

// The state file's layout: the lock and the count side by side.
static_assert(sizeof(group_lock) == sizeof(pthread_mutex_t) + sizeof(uint64_t));

struct core_state {
    group_lock group;      // of the group's first core: the group's
    pthread_mutex_t lock;  // the driver's core lock
    uint32_t fault_count;
    uint32_t due_position;  // 1 + its place in the heap of due work, 0 for none
    fault_slot faults[fault_slots];
};

struct model_slot {
    model* m = nullptr;
    uint64_t area_offset = 0;
    size_t area_size = 0;
    size_t first_block = 0;
    size_t block_count = 0;
    std::unique_ptr<model_context> context;
};

struct core_models {
    uint64_t state_offset = 0;
    std::vector<model_slot> slots;
    std::unique_ptr<model_context> bare;  // for cores without a model
    std::vector<stream_ref> streams;
};

// A core with no fault set, as on most accesses, has its table left alone.
inline int register_engine::take_fault(core_state& state, int kind, const field* f) {
    return __atomic_load_n(&state.fault_count, __ATOMIC_RELAXED) == 0
               ? 0
               : take_set_fault(state, kind, f);
}

inline void register_engine::apply_held_fields(core_state& state, int core) const {
    if (__atomic_load_n(&state.fault_count, __ATOMIC_RELAXED) != 0) {
        apply_set_held_fields(state, core);
    }
}

inline bool card_ticks::may_be_due(bool process_work) const {
    return !due_.tickers().empty() || (process_work && due_.has_work()) ||
           __atomic_load_n(&reinterpret_cast<const state_header*>(state_.base)->next_due_us,
                           __ATOMIC_RELAXED) != UINT64_MAX;
}

inline bool card_groups::c2a_waiting(const stream_rings& rings, const state_view& view,
                                     uint32_t group) {
    for (const uint64_t offset : rings.c2a_offsets_of_group(group)) {
        if (!ring_empty(reinterpret_cast<const ring_state*>(view.at(offset)))) {
            return true;
        }
    }
    return false;
}

inline bool card_groups::c2a_waiting(uint32_t group, uint64_t& positions) const {
    bool waiting = false;
    for (const uint64_t offset : rings_.c2a_offsets_of_group(group)) {
        const auto* ring = reinterpret_cast<const ring_state*>(view_.at(offset));
        const uint64_t head = __atomic_load_n(&ring->head.position, __ATOMIC_ACQUIRE);
        const uint64_t tail = __atomic_load_n(&ring->tail.position, __ATOMIC_ACQUIRE);
        positions += head + tail;
        waiting = waiting || head != tail;
    }
    return waiting;
}

inline void card::before_access(int core, uint64_t coarse) {
    // A program that relies on a card process looks for it on its accesses
    // too: one that only reads registers (a wait for a session's state)
    // would otherwise wait for ever on a card process that ended after it
    // was found, as one ending just as the program opened the card does.
    if (!client_.is_card_process()) {
        client_.watch_card_process_at(coarse, false);
    }
    if (works_here() && ticks_.may_be_due()) {
        ticks_.tick();
    }
    const access_record& at = access_[core];
    if (card_groups::c2a_waiting(rings_, view_, at.group)) {
        drain_before_access(core, at.group);
    }
}

inline core_state* card::core_state_of(int core) const {
    return reinterpret_cast<core_state*>(view_.at(cores_[core].state_offset));
}

inline group_lock& card_groups::lock_of(int core) const {
    return reinterpret_cast<core_state*>(view_.at(cores_[group_of_[core]].state_offset))->group;
}

inline bool card_groups::strict() const {
    return regs_.strict();
}

// What is the whole card's: its users, named mutexes, a reset. Locks, from
// first to last taken: the board, core groups by their first core, then
// (each alone) the due work or a ring.
class board_guard : public mutex_guard {
  public:
    explicit board_guard(const state_view& state)
        : mutex_guard(&reinterpret_cast<state_header*>(state.base)->board) {}
};

// The groups of cores the calling thread holds: strict mode checks that a
// model touches only the cores its reach declares.
struct held_groups {
    const card_groups* owner;  // the card's, one to a card
    uint32_t group;
    bool all;  // the state being made, or an accelerator reset
};
inline thread_local held_groups held{nullptr, UINT32_MAX, false};

// The errno with which a hook fails the register write that ran it
// (core_context::fail_access), 0 for none.
inline thread_local int access_failure = 0;

inline uint64_t card_groups::changes_of_group(int core) const {
    return lock_of(core).look();
}

// The accesses of a core's group: one at a time, and apart from every other
// group's.
class group_guard {
  public:
    // Only strict mode, which checks the reaches, keeps what a thread holds.
    group_guard(const card_groups& groups, int core)
        : hold_(groups.lock_of(core)), kept_(groups.strict() && hold_) {
        if (kept_) {
            saved_ = held;
            held = {&groups, groups.of(core), saved_.all && saved_.owner == &groups};
        }
    }
    ~group_guard() {
        if (kept_) {
            held = saved_;
        }
    }
    explicit operator bool() const { return static_cast<bool>(hold_); }

  private:
    group_lock::hold hold_;
    bool kept_;
    held_groups saved_;  // set only when kept
};

}  // namespace qorl::sim
