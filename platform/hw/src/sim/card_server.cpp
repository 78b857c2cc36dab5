// The card process's server: its serving threads, their spin and sleep, the
// watcher of the kernel sockets, and the program of the card process.
#include "sim/card_server.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/card_messages.h"
#include "sim/card_process.h"
#include "sim/model_context.h"
#include "sim/rings.h"
#include "sim/state.h"

namespace qorl::sim {

namespace {

// On two processors or fewer, between two idle rounds of that spin, a look
// at what would give work, for up to an eighth of the idle time so far and at
// most this: a round makes system calls (the kernel sockets' readiness),
// which take the processor the program needs, and the look makes none.
// With processors to spare the rounds follow each other, a single pause
// between two: a message that comes meanwhile waits for the pauses.
constexpr uint64_t idle_gap_us = 10;
constexpr int pauses_between_looks = 16;  // on two processors or fewer
// There the spin is short, and yields nothing: the processor it holds is the
// program's too, and a yield hands it to whatever else runs there (a busy
// process beside the card, the program's own poller) for a whole slice,
// milliseconds, where a sleep is woken in tens of microseconds.
constexpr uint64_t few_processors_spin_us = 20;
constexpr uint64_t print_us = 5;         // between looks at the rings' positions
constexpr uint64_t linger_us = 1000000;  // alive after the last program
constexpr uint64_t housekeeping_us = 100000;
constexpr uint64_t longest_sleep_us = 100000;
// A thread of groups is woken for all its work (card_server.h).
constexpr uint64_t group_sleep_us = 60000000;
constexpr uint64_t socket_rest_us = 1000;  // a readable socket whose session cannot take more

struct registered_source {
    descriptor_source gather;
    core_kind_test held_by;
};

std::vector<registered_source>& descriptor_sources() {
    static std::vector<registered_source> sources;
    return sources;
}

// Sorted, each value once.
void each_once(std::vector<uint32_t>& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

}  // namespace

bool add_descriptor_source(descriptor_source source, core_kind_test held_by) {
    descriptor_sources().push_back({source, held_by});
    return true;
}

std::shared_ptr<card> card::open_as_card_process() {
    return open_card(true);
}

card_server::card_server(const card_groups& groups, const board& description,
                         const stream_rings& rings, card_ticks& ticks, const state_file& file,
                         card_client& client, const state_view& view, int socket, uint32_t threads,
                         bool few_processors)
    : card_groups_(groups),
      description_(description),
      due_(ticks.due()),
      ticks_(ticks),
      file_(file),
      client_(client),
      view_(view),
      socket_(socket),
      state_(client.state()),
      few_processors_(few_processors) {
    threads_ = threads;
    for (uint32_t t = 0; t < threads_; ++t) {
        workers_.push_back(std::make_unique<worker>());
        workers_.back()->index = t;
    }
    for (uint32_t group : rings.c2a_groups()) {
        workers_[client.thread_of_group(group, threads_)]->groups.push_back(group);
    }
    // The rings whose movement tells that a thread is at work: its
    // groups' c2a rings (looked at with their messages), then the other
    // rings of its groups' cores.
    for (size_t a = 0; a < description.accelerators.size(); ++a) {
        const auto& accelerator = description.accelerators[a];
        for (int pass = 0; pass < 2; ++pass) {
            const bool a2c = pass == 0;
            const auto& list = a2c ? accelerator.a2c : accelerator.c2a;
            for (size_t k = 0; k < list.size(); ++k) {
                if (list[k].core < 0) {
                    continue;
                }
                const uint32_t group = groups.of(list[k].core);
                const auto& with_messages = rings.c2a_offsets_of_group(group);
                const uint64_t offset = rings.offset(static_cast<int>(a), a2c, static_cast<int>(k));
                if (!a2c && std::find(with_messages.begin(), with_messages.end(), offset) !=
                                with_messages.end()) {
                    continue;
                }
                workers_[client.thread_of_group(group, threads_)]->other_rings.push_back(
                    reinterpret_cast<const ring_state*>(view.at(offset)));
            }
        }
    }
    for (const auto& t : due_.tickers()) {
        workers_[client.thread_of_group(groups.of(t.core), threads_)]->tickers = true;
    }
    // Each thread runs this process's work of its groups' cores.
    std::vector<uint32_t> lanes;
    for (uint32_t c = 0; c < description.cores.size(); ++c) {
        if (groups.of(c) == c) {
            groups_.push_back(c);
        }
        lanes.push_back(client.thread_of_group(groups.of(c), threads_));
    }
    due_.set_lanes(lanes);
    for (const registered_source& registered : descriptor_sources()) {
        watched_source source{registered.gather, {}, {}};
        for (uint32_t c = 0; c < description.cores.size() && c < description.configs.size(); ++c) {
            if (registered.held_by(description.configs[c].hardware_id)) {
                source.groups.push_back(groups.of(c));
            }
        }
        if (source.groups.empty()) {
            source.groups = groups_;  // no such core: nothing to watch, all the same
        }
        each_once(source.groups);
        for (uint32_t group : source.groups) {
            source.threads.push_back(client.thread_of_group(group, threads_));
        }
        each_once(source.threads);
        sources_.push_back(std::move(source));
    }
}

void card_server::run(int32_t me) {
    event_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Every core is ticked once first: a card process killed between
    // taking a core's due work and ticking it took the work with it,
    // and a core's next due time is often asked for by its tick.
    const uint64_t start = now_us();
    for (uint32_t core = 0; core < description_.cores.size(); ++core) {
        ticks_.wake(static_cast<int>(core), start);
    }
    for (uint32_t t = 1; t < threads_; ++t) {
        workers_[t]->thread = std::thread([this, t] { serve(*workers_[t], 0); });
    }
    std::thread watching([this] { watch(); });
    serve(*workers_[0], me);
    stop_.store(true, std::memory_order_seq_cst);
    for (uint32_t t = 0; t < threads_; ++t) {
        client_.wake_thread(t);
    }
    notify_watcher(true);
    for (uint32_t t = 1; t < threads_; ++t) {
        workers_[t]->thread.join();
    }
    watching.join();
    due_.set_lanes({});  // every core's work is anyone's again
    // Due work given to a thread that ended first goes back to the heap,
    // for the next card process or program.
    for (uint32_t t = 1; t < threads_; ++t) {
        for (uint32_t core : workers_[t]->due) {
            ticks_.wake(static_cast<int>(core), now_us());
        }
    }
    if (event_ >= 0) {
        close(event_);
    }
}

// The serving loop's helpers are inline: a pass calls none of them.
inline uint64_t card_server::positions(const std::vector<const ring_state*>& rings) {
    uint64_t sum = 0;
    for (const ring_state* ring : rings) {
        sum += __atomic_load_n(&ring->head.position, __ATOMIC_RELAXED) +
               __atomic_load_n(&ring->tail.position, __ATOMIC_RELAXED);
    }
    return sum;
}

inline uint64_t card_server::fingerprint(const worker& w) const {
    uint64_t print = positions(w.other_rings);
    for (uint32_t group : w.groups) {
        card_groups_.c2a_waiting(group, print);
    }
    return print;
}

inline bool card_server::work_waiting(const worker& w, uint64_t now) const {
    if (stop_.load(std::memory_order_seq_cst) || w.due_waiting.load(std::memory_order_seq_cst)) {
        return true;
    }
    for (uint32_t group : w.groups) {
        if (card_groups_.c2a_waiting(group)) {
            return true;
        }
    }
    auto* header = reinterpret_cast<const state_header*>(view_.base);
    const uint64_t due = __atomic_load_n(&header->next_due_us, __ATOMIC_SEQ_CST);
    if (w.index == 0) {
        return card_reported_.load(std::memory_order_seq_cst) || due <= now;
    }
    return due <= now + spin_us;
}

inline bool card_server::stirred(const worker& w, uint64_t print, uint64_t now) const {
    if (stop_.load(std::memory_order_relaxed) || w.due_waiting.load(std::memory_order_relaxed) ||
        (w.index == 0 && card_reported_.load(std::memory_order_relaxed))) {
        return true;
    }
    for (uint32_t group : w.groups) {
        if (card_groups_.c2a_waiting(group)) {
            return true;
        }
    }
    auto* header = reinterpret_cast<const state_header*>(view_.base);
    return __atomic_load_n(&header->next_due_us, __ATOMIC_RELAXED) <= now ||
           fingerprint(w) != print;
}

bool card_server::round(worker& w, uint64_t& print) {
    bool worked = false;
    if (w.index == 0) {
        if (card_reported_.load(std::memory_order_relaxed) &&
            card_reported_.exchange(false, std::memory_order_seq_cst)) {
            worked = ticks_.receive_from_card_socket(socket_);
            notify_watcher(true);  // it watches the card's socket again
            for (uint32_t t = 1; worked && t < threads_; ++t) {
                client_.wake_thread(t);  // a socket handed over may be theirs to move
            }
        }
    }
    // The messages first: the ticks they ask for come in this round. The
    // look at them reads the c2a rings' positions for the fingerprint.
    uint64_t c2a_print = 0;
    for (uint32_t group : w.groups) {
        // Held on through this round's ticks.
        if (card_groups_.c2a_waiting(group, c2a_print) && ticks_.hold_group(w.index, group)) {
            worked = ticks_.drain_group(group) || worked;
        }
    }
    const uint64_t now = now_us();
    w.round_now = now;
    std::vector<uint32_t>& woken = w.woken;
    woken.clear();
    // Every thread takes what is due, and hands each core to its thread.
    auto* header = reinterpret_cast<state_header*>(view_.base);
    if (__atomic_load_n(&header->next_due_us, __ATOMIC_RELAXED) <= now) {
        __atomic_store_n(&header->last_tick_us, now, __ATOMIC_RELAXED);
        w.taken.clear();
        due_.take(now, w.taken);
        for (uint32_t core : w.taken) {
            const uint32_t t = client_.thread_of_group(card_groups_.of(core), threads_);
            if (t == w.index) {
                woken.push_back(core);
                continue;
            }
            worker& other = *workers_[t];
            {
                std::lock_guard guard(other.due_mutex);
                other.due.push_back(core);
            }
            other.due_waiting.store(true, std::memory_order_seq_cst);
            client_.wake_thread(t);
        }
    }
    // Looked at first unlocked: a hand-over missed here is seen by the
    // next round's look, and by the last look before a sleep.
    if (w.due_waiting.load(std::memory_order_relaxed) &&
        w.due_waiting.exchange(false, std::memory_order_seq_cst)) {
        std::lock_guard guard(w.due_mutex);
        woken.insert(woken.end(), w.due.begin(), w.due.end());
        w.due.clear();
    }
    ticks_.tick_part(now, woken, w.index, due_.has_work(), *w.clock);
    // Now and then, and before the thread sleeps: each look takes the
    // lines of the programs' ring ends from their processors.
    if (!worked && now >= w.next_print_us) {
        w.next_print_us = now + print_us;
        // Nothing was drained: the c2a rings moved only by others since
        // their look, which the next round's sees.
        if (uint64_t next = positions(w.other_rings) + c2a_print; next != print) {
            print = next;
            worked = true;
        }
    }
    return worked;
}

inline bool card_server::housekeeping(uint64_t now, int32_t me) {
    if (now < next_housekeeping_) {
        return false;
    }
    next_housekeeping_ = now + housekeeping_us;
    for (int32_t& client : state_->clients) {
        int32_t pid = __atomic_load_n(&client, __ATOMIC_ACQUIRE);
        if (pid != 0 && process_running(pid)) {
            last_client_ = now;
        } else if (pid != 0) {
            __atomic_compare_exchange_n(&client, &pid, 0, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_RELAXED);
        }
    }
    const bool replaced = file_.moved();
    return replaced || now - last_client_ > linger_us ||
           __atomic_load_n(&state_->pid, __ATOMIC_ACQUIRE) != me;
}

void card_server::serve(worker& w, int32_t me) {
    serving_thread = w.index;
    w.clock = &due_work::this_thread_clock();
    uint64_t print = fingerprint(w);
    uint64_t last_work = now_us();
    if (w.index == 0) {
        last_client_ = last_work;
    }
    for (;;) {
        if (w.index != 0 && stop_.load(std::memory_order_relaxed)) {
            return;
        }
        const bool worked = round(w, print);
        __atomic_store_n(&state_->rounds[w.index].rounds, ++w.rounds, __ATOMIC_RELAXED);
        // A round that moved nothing is timed by its own clock: a later
        // read would only lengthen the spin.
        uint64_t now = worked ? now_us() : w.round_now;
        if (w.index == 0 && housekeeping(now, me)) {
            return;
        }
        if (worked) {
            last_work = now;
            work_epoch_.fetch_add(1, std::memory_order_relaxed);
        }
        if (now - last_work < (few_processors_ ? few_processors_spin_us : spin_us)) {
            if (!few_processors_) {
                __builtin_ia32_pause();
                continue;
            }
            const uint64_t until = now + std::min((now - last_work) / 8, idle_gap_us);
            do {
                for (int i = 0; i < pauses_between_looks; ++i) {
                    __builtin_ia32_pause();
                }
                now = now_us();
            } while (now < until && !stirred(w, print, now));
            continue;
        }
        now = now_us();  // the sleep is timed afresh
        if (uint64_t next = fingerprint(w); next != print) {
            print = next;
            last_work = now;
            continue;
        }
        sleep(w, now);
    }
}

inline void card_server::sleep(worker& w, uint64_t now) {
    card_sleeper& sleeper = state_->sleepers[w.index];
    const uint32_t seen = __atomic_load_n(&sleeper.word, __ATOMIC_SEQ_CST);
    __atomic_store_n(&sleeper.sleeping, 1u, __ATOMIC_SEQ_CST);
    full_fence();
    if (work_waiting(w, now)) {
        __atomic_store_n(&sleeper.sleeping, 0u, __ATOMIC_SEQ_CST);
        return;
    }
    uint64_t sleep = w.tickers ? longest_sleep_us : group_sleep_us;
    if (w.index == 0) {
        auto* header = reinterpret_cast<const state_header*>(view_.base);
        const uint64_t due = __atomic_load_n(&header->next_due_us, __ATOMIC_SEQ_CST);
        sleep = std::min({sleep, due > now ? due - now : 0,
                          next_housekeeping_ > now ? next_housekeeping_ - now : 0});
        __atomic_store_n(&sleeper.until_us, now + sleep, __ATOMIC_SEQ_CST);
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        if (__atomic_load_n(&header->next_due_us, __ATOMIC_SEQ_CST) < now + sleep) {
            __atomic_store_n(&sleeper.sleeping, 0u, __ATOMIC_SEQ_CST);
            return;
        }
    }
    const bool moves_sockets = w.index >= first_socket_thread();
    if (moves_sockets) {
        w.asleep.store(true, std::memory_order_seq_cst);
        asleep_.fetch_add(1, std::memory_order_seq_cst);
    }
    notify_watcher(false);
    timespec timeout{static_cast<time_t>(sleep / 1000000),
                     static_cast<long>(sleep % 1000000 * 1000)};
    futex(&sleeper.word, FUTEX_WAIT, seen, &timeout);
    if (moves_sockets) {
        asleep_.fetch_sub(1, std::memory_order_seq_cst);
        w.asleep.store(false, std::memory_order_seq_cst);
    }
    __atomic_store_n(&sleeper.sleeping, 0u, __ATOMIC_SEQ_CST);
}

inline void card_server::notify_watcher(bool force) {
    if ((want_notice_.exchange(false, std::memory_order_seq_cst) || force) && event_ >= 0) {
        const uint64_t one = 1;
        (void)!::write(event_, &one, sizeof one);
    }
}

void card_server::gather(std::vector<pollfd>& descriptors,
                         std::vector<const watched_source*>& owners) {
    for (const watched_source& source : sources_) {
        const bool watched =
            std::any_of(source.threads.begin(), source.threads.end(), [this](uint32_t t) {
                return t >= first_socket_thread() &&
                       workers_[t]->asleep.load(std::memory_order_seq_cst);
            });
        if (!watched) {
            continue;
        }
        std::vector<std::unique_ptr<group_guard>> guards;
        for (uint32_t group : source.groups) {
            guards.push_back(std::make_unique<group_guard>(card_groups_, static_cast<int>(group)));
        }
        source.gather(descriptors);
        owners.resize(descriptors.size(), &source);
        while (!guards.empty()) {
            guards.pop_back();
        }
    }
}

void card_server::watch() {
    uint64_t rest_until = 0;
    uint64_t report_epoch = 0;
    bool reported = false;
    std::vector<pollfd> descriptors;
    std::vector<const watched_source*> owners;  // of each descriptor from first_kernel
    while (!stop_.load(std::memory_order_seq_cst)) {
        // Asked before looking (card_server.h).
        want_notice_.store(true, std::memory_order_seq_cst);
        const int asleep = asleep_.load(std::memory_order_seq_cst);
        uint64_t now = now_us();
        if (reported && asleep == static_cast<int>(threads_ - first_socket_thread()) &&
            work_epoch_.load(std::memory_order_relaxed) != report_epoch) {
            // They moved bytes since and sleep: the sockets may have more.
            rest_until = 0;
            reported = false;
        }
        descriptors.assign(1, pollfd{event_, POLLIN, 0});
        const bool card_watched = !card_reported_.load(std::memory_order_seq_cst);
        if (card_watched) {
            descriptors.push_back({socket_, POLLIN, 0});
        }
        const size_t first_kernel = descriptors.size();
        owners.assign(first_kernel, nullptr);
        uint64_t wait = longest_sleep_us;
        if (asleep > 0 && now >= rest_until) {
            gather(descriptors, owners);
        } else if (asleep > 0) {
            wait = rest_until - now;
        }
        timespec timeout{static_cast<time_t>(wait / 1000000),
                         static_cast<long>(wait % 1000000 * 1000)};
        int ready = ppoll(descriptors.data(), descriptors.size(), &timeout, nullptr);
        if (ready <= 0) {
            continue;
        }
        if (descriptors[0].revents != 0) {
            uint64_t count = 0;
            (void)!::read(event_, &count, sizeof count);
        }
        if (card_watched && descriptors[1].revents != 0) {
            card_reported_.store(true, std::memory_order_seq_cst);
            client_.wake_thread(0);
        }
        bool socket_ready = false;
        for (size_t i = first_kernel; i < descriptors.size(); ++i) {
            if (descriptors[i].revents != 0) {
                socket_ready = true;
                for (uint32_t t : owners[i]->threads) {
                    client_.wake_thread(t);
                }
            }
        }
        if (socket_ready) {
            // Not again at once: a socket whose session cannot take more
            // yet stays readable.
            rest_until = now_us() + socket_rest_us;
            report_epoch = work_epoch_.load(std::memory_order_relaxed);
            reported = true;
        }
    }
}

namespace {

// The folder's card.lock, held while a card process puts its socket file in
// place or takes it away: a card made anew is served by the next card
// process at once, whose socket the one before must not take away as it
// ends.
class socket_file_guard {
  public:
    explicit socket_file_guard(const state_file& file) {
        try {
            fd_ = open_in_folder(file.folder_fd(), file.folder(), "card.lock", O_RDWR | O_CREAT);
            lock_card_folder(fd_, file.folder());
        } catch (const std::exception&) {
            // The socket file is then handled unguarded, as before.
            if (fd_ >= 0) {
                close(fd_);
                fd_ = -1;
            }
        }
    }
    ~socket_file_guard() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    socket_file_guard(const socket_file_guard&) = delete;
    socket_file_guard& operator=(const socket_file_guard&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace

int card::serve(int ready_fd) {
    auto* state = client_.state();
    // One card process a state: it holds the state file's lock while it
    // lives, so that the socket file of one that died is its successor's to
    // take, and never a live one's.
    // One that has just ended may not have let it go yet.
    int locked = -1;
    for (int wait = 0; wait < 200; ++wait) {
        if ((locked = flock(file_.fd(), LOCK_EX | LOCK_NB)) == 0 ||
            (errno != EWOULDBLOCK && errno != EINTR)) {
            break;
        }
        sleep_us(10000);
    }
    if (locked != 0) {
        std::fprintf(
            stderr, "qorl-sim-card: cannot serve the card in %s: %s\n", file_.folder().c_str(),
            errno == EWOULDBLOCK ? "another card process serves it" : std::strerror(errno));
        return 2;
    }
    const int card_socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    socklen_t length = 0;
    sockaddr_un address = socket_address(file_.folder(), file_.folder_fd(), length);
    struct stat bound {};
    {
        const socket_file_guard guard(file_);
        if (unlinkat(file_.folder_fd(), socket_file, 0) != 0 && errno != ENOENT) {
            std::fprintf(stderr, "qorl-sim-card: cannot remove %s/%s: %s\n", file_.folder().c_str(),
                         socket_file, std::strerror(errno));
        }
        // Each message then carries its sender's credentials.
        const int on = 1;
        if (card_socket < 0 ||
            setsockopt(card_socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
            bind(card_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            fchmodat(file_.folder_fd(), socket_file, 0600, 0) != 0 ||
            fstatat(file_.folder_fd(), socket_file, &bound, AT_SYMLINK_NOFOLLOW) != 0) {
            std::fprintf(stderr, "qorl-sim-card: cannot serve the card in %s: %s\n",
                         file_.folder().c_str(), std::strerror(errno));
            return 2;
        }
    }
    // A thread for each group served, as far as the processors allowed go,
    // beside thread 0.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    const uint32_t served_groups = client_.served_groups();
    const uint32_t threads =
        1 + (served_groups == 0
                 ? 0
                 : std::clamp<uint32_t>(
                       std::min<uint32_t>(served_groups, static_cast<uint32_t>(std::max(cpus, 1))),
                       1, card_threads_limit - 1));
    for (auto& sleeper : state->sleepers) {
        __atomic_store_n(&sleeper.sleeping, 0u, __ATOMIC_RELAXED);
        __atomic_store_n(&sleeper.until_us, 0u, __ATOMIC_RELAXED);
    }
    __atomic_store_n(&state->threads, threads, __ATOMIC_SEQ_CST);
    const auto me = static_cast<int32_t>(getpid());
    uint64_t started = 0;
    process_running(me, &started);
    __atomic_store_n(&state->started, started, __ATOMIC_RELEASE);
    // What was handed to a card process before this one went with it.
    __atomic_store_n(&state->sockets_taken,
                     __atomic_load_n(&state->sockets_handed, __ATOMIC_RELAXED), __ATOMIC_RELAXED);
    __atomic_store_n(&state->pid, me, __ATOMIC_RELEASE);
    if (ready_fd >= 0) {
        (void)!::write(ready_fd, "1", 1);
        close(ready_fd);
    }
    {
        card_server server(groups_, *board_, rings_, ticks_, file_, client_, view_, card_socket,
                           threads, cpus <= 2);
        server.run(me);
    }
    int32_t expected = me;
    __atomic_compare_exchange_n(&state->pid, &expected, 0, false, __ATOMIC_ACQ_REL,
                                __ATOMIC_RELAXED);
    {
        // Its own socket file only: the next card process may have put its
        // own in its place (the card made anew, or this one taken over).
        const socket_file_guard guard(file_);
        struct stat now {};
        if (fstatat(file_.folder_fd(), socket_file, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == bound.st_dev && now.st_ino == bound.st_ino) {
            unlinkat(file_.folder_fd(), socket_file, 0);
        }
    }
    close(card_socket);
    flock(file_.fd(), LOCK_UN);
    return 0;
}

namespace {

// The card process leaves the program that started it: a process group of
// its own, no descriptor of the program's but keep, files of its user's
// alone. It stays in the program's session: a session of its own would be a
// scheduling group of its own under autogroup, which can lose the CPU to its
// programs' session for seconds. Out of the terminal's foreground group,
// the terminal's keys and hang-up do not reach it.
void leave_program(int keep) {
    setpgid(0, 0);
    for (int ignored : {SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU}) {
        signal(ignored, SIG_IGN);
    }
    // Nothing of the program that started it stays open here (its pipes
    // would never see their end).
    for (int fd = 0; fd < 1024; ++fd) {
        if (fd != keep) {
            close(fd);
        }
    }
    int null = open("/dev/null", O_RDWR);
    if (null != 0) {
        dup2(null, 0);
    }
    // What the card process makes in its folder is its user's alone.
    umask(077);
}

// Standard output and error go to card.log in the card's folder, the one the
// programs chose, checked as they check it; never through a link, nor into
// what is not a plain file (a FIFO would hold it in the open): its messages
// are then lost.
void log_to_card_folder() {
    int out = -1;
    try {
        state_file chosen;
        chosen.choose_folder();
        const int folder_fd = open_card_folder(chosen.folder(), chosen.follows_folder_link());
        try {
            out = open_in_folder(folder_fd, chosen.folder(), "card.log",
                                 O_WRONLY | O_CREAT | O_APPEND);
        } catch (const std::exception&) {
        }
        close(folder_fd);
    } catch (const std::exception&) {
    }
    dup2(out >= 0 ? out : 0, 1);
    dup2(out >= 0 ? out : 0, 2);
    if (out > 2) {
        close(out);
    }
}

// Items of a CPU or a range FIRST-LAST, split by commas; no space, sign or
// empty item.
bool parse_cpu_list(const char* text, cpu_set_t& set) {
    auto number = [&text](unsigned& value) {
        if (*text < '0' || *text > '9') {
            return false;
        }
        value = 0;
        while (*text >= '0' && *text <= '9') {
            value = value * 10 + static_cast<unsigned>(*text++ - '0');
            if (value >= CPU_SETSIZE) {
                return false;
            }
        }
        return true;
    };
    CPU_ZERO(&set);
    for (;;) {
        unsigned first = 0;
        if (!number(first)) {
            return false;
        }
        unsigned last = first;
        if (*text == '-' && (++text, !number(last) || last < first)) {
            return false;
        }
        for (unsigned cpu = first; cpu <= last; ++cpu) {
            CPU_SET(cpu, &set);
        }
        if (*text == '\0') {
            return true;
        }
        if (*text++ != ',') {
            return false;
        }
    }
}

// The card is not the program that started it: a latency test pins
// itself to one processor, and the card must not wait for its turn there.
// QORL_SIM_CARD_CPUS, a CPU list ("0,1", "0-3,6"), keeps it to those (as
// on a machine of that many) instead.
void keep_to_card_cpus() {
    bool kept = false;
    if (const char* wanted = std::getenv("QORL_SIM_CARD_CPUS"); wanted != nullptr && *wanted) {
        cpu_set_t listed;
        if (!parse_cpu_list(wanted, listed)) {
            std::fprintf(stderr,
                         "qorl-sim-card: QORL_SIM_CARD_CPUS \"%s\" is not a CPU list (such as 0,1 "
                         "or 0-3): every CPU\n",
                         wanted);
        } else if (sched_setaffinity(0, sizeof listed, &listed) != 0) {
            std::fprintf(
                stderr,
                "qorl-sim-card: cannot keep to the CPUs %s of QORL_SIM_CARD_CPUS: %s: every CPU\n",
                wanted, std::strerror(errno));
        } else {
            kept = true;
        }
    }
    if (!kept) {
        cpu_set_t every;
        CPU_ZERO(&every);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            CPU_SET(cpu, &every);
        }
        sched_setaffinity(0, sizeof every, &every);
    }
}

}  // namespace

}  // namespace qorl::sim

extern "C" int qorl_sim_card_main(void) {
    using namespace qorl::sim;
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        return 1;
    }
    pid_t served = fork();
    if (served < 0) {
        return 1;
    }
    if (served > 0) {
        // The program that started it waits for this one, which ends once
        // the card process serves (0) or has given up (1).
        close(ready[1]);
        pollfd wait{ready[0], POLLIN, 0};
        char byte = 0;
        bool serving = poll(&wait, 1, 10000) == 1 && read(ready[0], &byte, 1) == 1;
        return serving ? 0 : 1;
    }
    close(ready[0]);
    leave_program(ready[1]);
    log_to_card_folder();
    keep_to_card_cpus();
    signal(SIGPIPE, SIG_IGN);
    std::shared_ptr<card> serving;
    try {
        serving = card::open_as_card_process();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qorl-sim-card: %s\n", error.what());
        return 3;
    }
    int status = serving->serve(ready[1]);
    serving.reset();
    // Nothing of a program is left to check or flush: no exit handlers.
    _exit(status);
}
