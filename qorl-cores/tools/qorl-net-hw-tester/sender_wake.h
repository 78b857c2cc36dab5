// How a sending task that found nothing to send waits for what may let it go
// on (credit, a session that opens or closes, the end of the run) without a
// system call on either side while it still spins: the tasks that learn of
// such events bump a counter, and make the wake call only when a sender
// sleeps on it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace qorl::v6 {

// A spinning task's pause between two polls: no system call, the CPU told to
// give its sibling thread the cycles.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// How long a task polls for what it waits for before it naps or sleeps:
// `spare` where the process has processors to spare, `few` on two
// processors or fewer, where the polling holds one of the two that the work
// it waits for (the card's, the peer's) needs.
std::chrono::nanoseconds spin_time(std::chrono::nanoseconds spare, std::chrono::nanoseconds few);

// One sending task's wake. The task reads generation() before a pass; when
// the pass sent nothing it calls wait() with that reading, which returns at
// once when anything was notified since.
class SenderWake {
  public:
    std::uint32_t generation() const { return generation_.load(std::memory_order_acquire); }

    // Sleeps until a notify() after the reading `seen`, or for at most
    // `timeout`.
    void wait(std::uint32_t seen, std::chrono::nanoseconds timeout);

    // Called by the task that learns of the event, after it wrote what it
    // learnt (the credit, the state).
    void notify();

  private:
    // Sleepers are counted before they look at the generation again, and the
    // notifier looks at the count after its bump (both in the one total order
    // of sequentially consistent operations): either the sleeper sees the new
    // generation, or the notifier sees the sleeper; the futex itself compares
    // the generation as it queues the sleeper, so a bump in between is not
    // lost either.
    std::atomic<std::uint32_t> generation_{0};
    std::atomic<std::uint32_t> sleepers_{0};
};

// The wakes of a stack's sending tasks: one per sink, the slots of a sink's
// share waking its task.
class SenderWakes {
  public:
    SenderWakes(std::size_t sink_count, std::uint32_t share)
        : wakes_(std::make_unique<Wake[]>(sink_count)), count_(sink_count), share_(share) {}

    SenderWake& of_task(std::size_t k) { return wakes_[k].wake; }
    // The task that sends for slot: something of its session changed.
    void notify(std::uint32_t slot) {
        if (share_ != 0 && slot / share_ < count_) {
            wakes_[slot / share_].wake.notify();
        }
    }
    // The run is ending, or a task ended.
    void notify_all() {
        for (std::size_t k = 0; k < count_; ++k) {
            wakes_[k].wake.notify();
        }
    }

  private:
    // Each on a cache line of its own, as each task spins on its own.
    struct alignas(128) Wake {
        SenderWake wake;
    };
    std::unique_ptr<Wake[]> wakes_;
    std::size_t count_;
    std::uint32_t share_;
};

}  // namespace qorl::v6
