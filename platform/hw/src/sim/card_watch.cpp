/*
 * Samples the card process's round counters and turns a lack of progress into lines of text. run()
 * calls look() with a pause of about 5 ms between looks; look() compares each serving thread's
 * counter with the last one seen and, where it stands still, asks waiting_for() whether work is
 * held up, opening or lengthening an entry in stalls_. The watching thread alone touches looks_
 * and stalls_ while it runs, so they need no lock, and end() reads stalls_ after joining it.
 */
#include "sim/card_watch.h"

#include <chrono>

#include "sim/card.h"
#include "sim/process_ids.h"
#include "sim/state.h"

namespace qorl::sim {

namespace {

constexpr auto look_pause = std::chrono::milliseconds(5);

}  // namespace

// thread_ is declared last in the class, so run() starts once the mutex, the flag and the lists it
// uses are constructed.
card_watch::card_watch(std::shared_ptr<card> watched, uint64_t limit_us)
    : card_(std::move(watched)), limit_us_(limit_us), thread_([this] { run(); }) {}

card_watch::~card_watch() {
    end();
}

std::vector<std::string> card_watch::end() {
    {
        std::lock_guard guard(mutex_);
        stop_ = true;
    }
    stop_wait_.notify_all();
    // A second call, as from the destructor after an explicit end(), finds the thread already
    // joined and returns the same lines.
    if (thread_.joinable()) {
        thread_.join();
    }
    std::vector<std::string> lines;
    for (const stall& seen : stalls_) {
        lines.push_back("the card process's thread " + std::to_string(seen.thread) +
                        " did no round for " + std::to_string(seen.longest_us / 1000) +
                        " ms while " + seen.waiting);
    }
    return lines;
}

void card_watch::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        lock.unlock();
        look(now_us());
        lock.lock();
        stop_wait_.wait_for(lock, look_pause, [this] { return stop_; });
    }
}

void card_watch::look(uint64_t now) {
    const card_process_state* state = card_->client().state();
    if (state == nullptr) {
        return;
    }
    const pid_t pid = __atomic_load_n(&state->pid, __ATOMIC_ACQUIRE);
    const uint64_t started = __atomic_load_n(&state->started, __ATOMIC_ACQUIRE);
    uint64_t running_since = 0;
    // A card process that ended, or was killed, sits on nothing: the next
    // one is watched from its start.
    if (pid == 0 || !process_running(pid, &running_since) || running_since != started) {
        pid_ = 0;
        return;
    }
    const uint32_t threads =
        std::min(__atomic_load_n(&state->threads, __ATOMIC_ACQUIRE), card_threads_limit);
    // The first look at a process, or at a changed thread count, records the counters as a
    // baseline; a stall can show from later looks on.
    if (pid != pid_ || started != started_ || looks_.size() != threads) {
        pid_ = pid;
        started_ = started;
        looks_.assign(threads, {});
        for (uint32_t t = 0; t < threads; ++t) {
            looks_[t].rounds = __atomic_load_n(&state->rounds[t].rounds, __ATOMIC_RELAXED);
        }
        return;
    }
    for (uint32_t t = 0; t < threads; ++t) {
        thread_look& seen = looks_[t];
        const uint64_t rounds = __atomic_load_n(&state->rounds[t].rounds, __ATOMIC_RELAXED);
        if (rounds != seen.rounds) {
            seen = {rounds, 0, SIZE_MAX};
            continue;
        }
        const std::string waiting = waiting_for(t, threads);
        if (waiting.empty()) {
            seen.waiting_since = 0;
            seen.stall = SIZE_MAX;
            continue;
        }
        if (seen.waiting_since == 0) {
            seen.waiting_since = now;
            continue;
        }
        const uint64_t waited = now - seen.waiting_since;
        if (waited <= limit_us_) {
            continue;
        }
        // With a limit of 10000 us and work first seen at 500000, a look at 510000 passes on and
        // one at 515000 opens a stall of 15000 us. Later looks lengthen that entry, which keeps
        // its first text, until a round is done or nothing waits.
        if (seen.stall == SIZE_MAX) {
            seen.stall = stalls_.size();
            stalls_.push_back({t, waiting, waited});
        }
        stalls_[seen.stall].longest_us = waited;
    }
}

std::string card_watch::waiting_for(uint32_t thread, uint32_t threads) const {
    const card_process_state* state = card_->client().state();
    // The two counters are loaded separately, so taken may come out ahead of handed: 7 - 8 is then
    // -1 as a signed number and counts as nothing waiting.
    if (thread == 0 &&
        static_cast<int64_t>(__atomic_load_n(&state->sockets_handed, __ATOMIC_RELAXED) -
                             __atomic_load_n(&state->sockets_taken, __ATOMIC_RELAXED)) > 0) {
        return "the card's socket held a socket";
    }
    for (uint32_t group : card_->stream_layout().c2a_groups()) {
        if (card_->client().thread_of_group(group, threads) == thread &&
            card_->groups().c2a_waiting(group)) {
            return "a c2a ring of " + group_text(group) + " held a message";
        }
    }
    return {};
}

std::string card_watch::group_text(uint32_t group) const {
    std::string text = "group " + std::to_string(group) + " (";
    const char* space = "";
    for (size_t c = 0; c < card_->cores().size(); ++c) {
        if (card_->group_of(static_cast<int>(c)) == group) {
            text += space + card_->cores()[c].id;
            space = " ";
        }
    }
    return text + ")";
}

}  // namespace qorl::sim
