// The floor of the card's first message after an idle gap: the round trip
// of a futex wake between two processes, with the card's own sleep and
// wake (card_server.h) and nothing else. A responder process sleeps on a
// futex word in shared memory (a memfd mapped MAP_SHARED, the futex not
// private, as the card's state is); after each gap the initiator writes a
// message of 64 bytes there, fences, and wakes the responder if it sleeps;
// the responder copies the message back the same way. The initiator waits
// for the answer asleep on a word of its own (two wakes a round trip), or
// with --poll spinning on it, as a latency test polls its a2c stream (one
// wake, the card's path).
// Usage: futex-wake-floor [--poll] [--spin US [--yield]] [--socket]
//            [--watcher] [--slice US] SAMPLES GHZ CPU GAP_US...
//   The options add to the responder, one at a time, what the card process
//   does beside the wake (responder_work below): --spin US after each
//   answer (the card's serving threads spin 200 µs), --yield between the
//   spin's looks (theirs on two processors or fewer), --socket a loopback
//   UDP datagram a message, --watcher a thread in ppoll on its socket,
//   --slice US its slice of the fair scheduler.
//   The initiator is pinned to CPU; the responder runs on the CPUs the
//   program was given (taskset), as the card process on QORL_SIM_CARD_CPUS.
// Prints a line a gap (idle_gaps.h), in nanoseconds, then
//   wakes RESPONDER INITIATOR: the FUTEX_WAKE calls each side was given.
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "LatencyMeasurement.h"
#include "idle_gaps.h"
#include "socket_pair.h"

namespace {

using qorl::v6::Stopwatch;

constexpr std::size_t message_size = 64;
// A wait that long with no answer: the other side is gone.
constexpr int give_up_s = 10;

// As the card's full_fence: a locked add orders the stores before it
// against the loads after it.
inline void full_fence() {
    asm volatile("lock addl $0, -4(%%rsp)" ::: "memory", "cc");
}

long futex(std::uint32_t* word, int operation, std::uint32_t value, timespec const* timeout) {
    return syscall(SYS_futex, word, operation, value, timeout, nullptr, 0);
}

// One side's sleep, each on a line of its own.
struct alignas(64) sleeper {
    std::uint32_t word;      // each wake bumps it
    std::uint32_t sleeping;  // waits on word, or is about to
    std::uint64_t wakes;     // FUTEX_WAKE calls it was given
};

struct alignas(64) message {
    std::uint64_t sequence;
    std::uint8_t bytes[message_size - sizeof(std::uint64_t)];
};
static_assert(sizeof(message) == message_size);

struct shared_state {
    sleeper responder;
    sleeper initiator;
    message out;   // initiator to responder
    message back;  // responder to initiator
    alignas(64) std::uint32_t stop;
};

std::uint64_t load(std::uint64_t const& sequence) {
    return __atomic_load_n(&sequence, __ATOMIC_ACQUIRE);
}

// The card's wake_sleeper, the caller's store already fenced.
void wake(sleeper& side) {
    if (__atomic_load_n(&side.sleeping, __ATOMIC_RELAXED) == 0 ||
        __atomic_exchange_n(&side.sleeping, 0u, __ATOMIC_SEQ_CST) == 0) {
        return;
    }
    __atomic_fetch_add(&side.word, 1u, __ATOMIC_SEQ_CST);
    __atomic_fetch_add(&side.wakes, 1u, __ATOMIC_RELAXED);
    futex(&side.word, FUTEX_WAKE, 1, nullptr);
}

// The card's sleep: read the word, say it sleeps, fence, look a last time,
// and only then wait, for the word's value read first. Whether the sequence
// reached wanted (or stop was asked); false after give_up_s.
bool sleep_until(sleeper& side, std::uint64_t const& sequence, std::uint64_t wanted,
                 std::uint32_t const& stop) {
    timespec const second{1, 0};
    for (int waited = 0; waited < give_up_s;) {
        std::uint32_t const seen = __atomic_load_n(&side.word, __ATOMIC_SEQ_CST);
        __atomic_store_n(&side.sleeping, 1u, __ATOMIC_SEQ_CST);
        full_fence();
        if (load(sequence) >= wanted || __atomic_load_n(&stop, __ATOMIC_SEQ_CST) != 0) {
            __atomic_store_n(&side.sleeping, 0u, __ATOMIC_SEQ_CST);
            return true;
        }
        if (futex(&side.word, FUTEX_WAIT, seen, &second) != 0 && errno == ETIMEDOUT) {
            ++waited;
        }
        __atomic_store_n(&side.sleeping, 0u, __ATOMIC_SEQ_CST);
    }
    return false;
}

std::uint64_t now_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

// What the responder does beside the wake, each to be set against the
// card process's own: after each answer it spins spin_us looking for the
// next message, yielding its processor between looks when yield is set (as
// the card's serving threads spin after their last work, yielding on two
// processors or fewer); with socket, it passes each message through a
// loopback UDP pair before it answers (send, and read back at once, as the
// card's UDP engine moves a datagram between its own sockets); with
// watcher, a thread of its own sleeps in ppoll on the receiving socket
// meanwhile and rests 1 ms after each readiness (the card's watcher of the
// kernel sockets, which still watches them when the thread it watches for
// has just been woken); slice_us, when set, is the responder's slice of
// the fair scheduler (sched_setattr's sched_runtime).
struct responder_work {
    std::uint64_t spin_us = 0;
    bool yield = false;
    bool socket = false;
    bool watcher = false;
    std::uint64_t slice_us = 0;
};

// The kernel's struct sched_attr, under a name of its own: a libc may
// declare one too.
struct scheduling {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime;
    std::uint64_t deadline;
    std::uint64_t period;
};

void set_slice(std::uint64_t slice_us) {
    scheduling attributes{};
    attributes.size = sizeof attributes;
    attributes.policy = SCHED_OTHER;
    attributes.runtime = slice_us * 1000;
    if (syscall(SYS_sched_setattr, 0, &attributes, 0) != 0) {
        std::fprintf(stderr, "sched_setattr: %s\n", std::strerror(errno));
        _exit(1);
    }
}

void watch(int socket) {
    for (;;) {
        pollfd readable{socket, POLLIN, 0};
        timespec const wait{0, 100000000};
        if (ppoll(&readable, 1, &wait, nullptr) > 0) {
            qorl::bench::idle_for(1000);
        }
    }
}

// Copies each message back, until told to stop.
void respond(shared_state& state, responder_work const& work) {
    if (work.slice_us != 0) {
        set_slice(work.slice_us);
    }
    int sender = -1;
    int receiver = -1;
    if (work.socket) {
        std::tie(sender, receiver) = qorl::bench::connect_pair(false);
    }
    if (work.watcher) {
        // Detached: the process ends with _exit.
        std::thread(watch, receiver).detach();
    }
    std::uint8_t passed[message_size];
    std::uint64_t answered = now_us();
    for (std::uint64_t next = 1;; ++next) {
        while (load(state.out.sequence) < next &&
               __atomic_load_n(&state.stop, __ATOMIC_RELAXED) == 0 &&
               now_us() - answered < work.spin_us) {
            if (work.yield) {
                sched_yield();
            }
            for (int i = 0; i < 16; ++i) {
                __builtin_ia32_pause();
            }
        }
        if (!sleep_until(state.responder, state.out.sequence, next, state.stop)) {
            _exit(1);
        }
        if (__atomic_load_n(&state.stop, __ATOMIC_SEQ_CST) != 0) {
            _exit(0);
        }
        if (work.socket) {
            if (send(sender, state.out.bytes, sizeof state.out.bytes, 0) < 0) {
                _exit(1);
            }
            while (recv(receiver, passed, sizeof passed, MSG_DONTWAIT) < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    _exit(1);
                }
            }
            std::memcpy(state.back.bytes, passed, sizeof state.back.bytes);
        } else {
            std::memcpy(state.back.bytes, state.out.bytes, sizeof state.back.bytes);
        }
        __atomic_store_n(&state.back.sequence, load(state.out.sequence), __ATOMIC_RELEASE);
        full_fence();
        wake(state.initiator);
        answered = now_us();
    }
}

}  // namespace

int main(int argc, char** argv) try {
    int first = 1;
    bool poll = false;
    responder_work work;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        std::string const option = argv[first];
        if (option == "--poll") {
            poll = true;
        } else if (option == "--yield") {
            work.yield = true;
        } else if (option == "--socket") {
            work.socket = true;
        } else if (option == "--watcher") {
            work.socket = work.watcher = true;
        } else if (option == "--spin" && first + 1 < argc) {
            work.spin_us = std::strtoull(argv[++first], nullptr, 10);
        } else if (option == "--slice" && first + 1 < argc) {
            work.slice_us = std::strtoull(argv[++first], nullptr, 10);
        } else {
            first = argc;
        }
    }
    if (argc <= first + 3) {
        std::fprintf(stderr,
                     "usage: %s [--poll] [--spin US [--yield]] [--socket] [--watcher] [--slice US] "
                     "SAMPLES GHZ CPU GAP_US...\n",
                     argv[0]);
        return 2;
    }
    std::uint64_t const samples = qorl::bench::parse_count(argv[first], "SAMPLES");
    double const ghz = std::strtod(argv[first + 1], nullptr);
    if (ghz <= 0) {
        throw std::runtime_error(std::string("GHZ: not a frequency: ") + argv[first + 1]);
    }
    int const cpu = std::atoi(argv[first + 2]);
    std::vector<std::uint64_t> const gaps = qorl::bench::parse_gaps(argc, argv, first + 3);

    int const fd = memfd_create("futex-wake-floor", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, sizeof(shared_state)) != 0) {
        throw std::runtime_error(std::string("memfd: ") + std::strerror(errno));
    }
    void* mapped = mmap(nullptr, sizeof(shared_state), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        throw std::runtime_error(std::string("mmap: ") + std::strerror(errno));
    }
    close(fd);
    auto& state = *static_cast<shared_state*>(mapped);  // zeroed by ftruncate

    pid_t const responder = fork();
    if (responder < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (responder == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        try {
            respond(state, work);
        } catch (std::exception const& error) {
            std::fprintf(stderr, "responder: %s\n", error.what());
        }
        _exit(1);
    }
    // The responder keeps the CPUs the program was given.
    qorl::v6::bind_to_cpu(cpu);
    std::uint64_t sequence = 0;
    qorl::bench::time_gaps(gaps, samples, ghz, [&] {
        ++sequence;
        auto const before = Stopwatch::now();
        std::memset(state.out.bytes, static_cast<int>(sequence), sizeof state.out.bytes);
        __atomic_store_n(&state.out.sequence, sequence, __ATOMIC_RELEASE);
        full_fence();
        wake(state.responder);
        if (poll) {
            for (std::uint64_t spins = 0; load(state.back.sequence) < sequence; ++spins) {
                __builtin_ia32_pause();
                if ((spins & 0xffffff) == 0xffffff && waitpid(responder, nullptr, WNOHANG) != 0) {
                    throw std::runtime_error("the responder ended");
                }
            }
        } else if (!sleep_until(state.initiator, state.back.sequence, sequence, state.stop)) {
            throw std::runtime_error("no answer within " + std::to_string(give_up_s) + " s");
        }
        auto const after = Stopwatch::now();
        if (state.back.bytes[0] != static_cast<std::uint8_t>(sequence)) {
            throw std::runtime_error("the answer is not the message");
        }
        return Stopwatch::diff_timestamps(before, after);
    });
    __atomic_store_n(&state.stop, 1u, __ATOMIC_SEQ_CST);
    full_fence();
    wake(state.responder);
    int status = 0;
    waitpid(responder, &status, 0);
    std::printf("wakes %llu %llu\n", static_cast<unsigned long long>(state.responder.wakes),
                static_cast<unsigned long long>(state.initiator.wakes));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
} catch (std::exception const& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
}
