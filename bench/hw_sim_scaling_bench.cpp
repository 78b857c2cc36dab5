// Register reads per second of N processes on the simulated card, each on a
// core of its own, against one process: accesses to different cores should
// not wait for each other.
//
//   hw-sim-scaling-bench [--seconds S] [--processes N] [--modelled] [--rounds R]
//
// --modelled reads IPv4 cores (503, with their model) instead of plain ones.
// On a machine that others share, N processes get fewer than N processors:
// "machine's ratio" is what N processes of plain arithmetic reach against
// one, the bound of what the card's accesses can reach here. "CPU per read"
// is each process's processor time per read against one process's: waits
// for a lock another process holds (its hand-overs are system calls) and
// state shared between processes make it grow, however busy the machine.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_card.h"
#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"

namespace {

constexpr int max_processes = 64;

// Under a top-level core, `count` plain cores (77) then `count` IPv4 cores.
std::string board_of(int count) {
    std::string children;
    for (int c = 0; c < 2 * count; ++c) {
        char entry[96];
        std::snprintf(entry, sizeof entry, R"(%s{"hwid": %d, "base": "0x%x"})", c == 0 ? "" : ",",
                      c < count ? 77 : 503, 0x1000 * (c + 1));
        children += entry;
    }
    return R"({"accelerators": [{"name": "bench", "mmios": [{"size": "0x1000000",
            "root": {"hwid": 106, "major": 1, "children": [)" +
           children + "]}}]}]}";
}

double seconds_of(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
double seconds_now() {
    return seconds_of(CLOCK_MONOTONIC);
}

// What a process answers: its reads (or rounds) per second, and per second
// of processor time.
struct rates {
    double wall = -1;
    double cpu = -1;
};

// A process of its own: opens the card anew, waits for the start, reads its
// core for the time given and answers its reads per second.
rates reader(int core_index, double seconds, int start_fd) {
    qorl_sim_reload();
    qorl::bench::opened_card card;
    qorl_hw_core* core = card.child(core_index);
    if (core == nullptr) {
        return {};
    }
    char go = 0;
    if (read(start_fd, &go, 1) != 1) {
        return {};
    }
    qorl_hw_register_description field{0x0, 0, 32};
    uint64_t value = 0;
    uint64_t reads = 0;
    double start = seconds_now();
    double cpu = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
    double end = start + seconds;
    double now = start;
    while (now < end) {
        for (int i = 0; i < 1024; ++i) {
            if (qorl_hw_read(core, &field, &value) != 0) {
                return {};
            }
        }
        reads += 1024;
        now = seconds_now();
    }
    return {static_cast<double>(reads) / (now - start),
            static_cast<double>(reads) / (seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu)};
}

// Rounds of arithmetic per second, for the machine's own ratio.
rates spinner(double seconds, int start_fd) {
    char go = 0;
    if (read(start_fd, &go, 1) != 1) {
        return {};
    }
    uint64_t state = 88172645463325252ull;
    uint64_t rounds = 0;
    double start = seconds_now();
    double now = start;
    while (now < start + seconds) {
        for (int i = 0; i < 4096; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
        }
        rounds += 4096;
        now = seconds_now();
    }
    volatile uint64_t kept = state;
    (void)kept;
    return {static_cast<double>(rounds) / (now - start), 0};
}

// Total reads per second of `count` processes started together (first_core
// below 0: rounds of arithmetic instead).
// Their sum, and the mean of their rates per processor second.
rates run(int count, int first_core, double seconds) {
    int start[2];
    int results[2];
    if (pipe(start) != 0 || pipe(results) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    std::vector<pid_t> children;
    for (int p = 0; p < count; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            close(start[1]);
            close(results[0]);
            rates rate = first_core < 0 ? spinner(seconds, start[0])
                                        : reader(first_core + p, seconds, start[0]);
            ssize_t written = write(results[1], &rate, sizeof rate);
            _exit(written == sizeof rate && rate.wall > 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    close(start[0]);
    close(results[1]);
    usleep(200000);  // every child has opened the card
    std::vector<char> go(static_cast<size_t>(count), 1);
    if (write(start[1], go.data(), go.size()) != static_cast<ssize_t>(go.size())) {
        std::perror("write");
    }
    close(start[1]);
    rates total{0, 0};
    bool failed = false;
    for (int p = 0; p < count; ++p) {
        rates rate;
        if (read(results[0], &rate, sizeof rate) != sizeof rate || rate.wall <= 0) {
            failed = true;
        }
        total.wall += rate.wall;
        total.cpu += rate.cpu / count;
    }
    close(results[0]);
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    if (failed) {
        std::fprintf(stderr, "hw-sim-scaling-bench: a reading process failed\n");
        std::exit(1);
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 0.5;
    int processes = 8;
    int rounds = 3;
    bool modelled = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--processes" && i + 1 < argc) {
            processes = std::atoi(argv[++i]);
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (arg == "--modelled") {
            modelled = true;
        } else {
            std::fprintf(stderr,
                         "usage: hw-sim-scaling-bench [--seconds S] [--processes N] [--modelled] "
                         "[--rounds R]\n");
            return 2;
        }
    }
    if (processes < 1 || processes > max_processes || seconds <= 0 || rounds < 1) {
        std::fprintf(stderr, "hw-sim-scaling-bench: 1 to %d processes, a positive time\n",
                     max_processes);
        return 2;
    }
    qorl::bench::bench_card card(board_of(processes));
    std::vector<int> counts;
    for (int n = 1; n < processes; n *= 2) {
        counts.push_back(n);
    }
    counts.push_back(processes);
    std::printf("%s cores, %ld CPUs, best of %d rounds of %.2f s\n",
                modelled ? "IPv4 (modelled)" : "plain", sysconf(_SC_NPROCESSORS_ONLN), rounds,
                seconds);
    std::printf("%-10s %16s %14s %16s %14s\n", "processes", "reads/s (all)", "ratio to one",
                "machine's ratio", "CPU per read");
    rates one;
    double machine_one = 0;
    for (int count : counts) {
        rates best{0, 0};
        double machine = 0;
        for (int r = 0; r < rounds; ++r) {
            rates round = run(count, modelled ? processes : 0, seconds);
            best.wall = std::max(best.wall, round.wall);
            best.cpu = std::max(best.cpu, round.cpu);
            machine = std::max(machine, run(count, -1, seconds).wall);
        }
        if (count == 1) {
            one = best;
            machine_one = machine;
        }
        std::printf("%-10d %14.2f M %14.2f %16.2f %14.2f\n", count, best.wall / 1e6,
                    best.wall / one.wall, machine / machine_one, one.cpu / best.cpu);
        std::fflush(stdout);
    }
    return 0;
}
