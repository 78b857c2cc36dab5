#include "qorl/testing/fault_sweep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "qorl/testing/testing.h"

extern char** environ;

namespace qorl::testing {

namespace {

// Long enough for a run under the sanitizers on a loaded machine; a run
// that takes longer hangs.
constexpr auto patience = std::chrono::seconds(90);

struct outcome {
    int status = -1;  // exit status, 128 + signal, or -1 after the time-out
    std::string out;
    std::string err;
};

// Runs a program to its end, or kills it (and what it started in its
// group) once it has taken too long.
outcome run_bounded(const std::string& path, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& variables,
                    const std::string& folder) {
    const qorl::testing::child_vectors vectors(path, arguments, variables);
    const std::string out_path = folder + "/out";
    const std::string err_path = folder + "/err";
    const pid_t child = fork();
    if (child < 0) {
        return {};
    }
    if (child == 0) {
        setpgid(0, 0);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(path.c_str(), vectors.argv.data(), vectors.envp.data());
        _exit(127);
    }
    const auto give_up = std::chrono::steady_clock::now() + patience;
    int status = 0;
    outcome result;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (done < 0 || std::chrono::steady_clock::now() >= give_up) {
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.out = file_text(out_path);
    result.err = file_text(err_path);
    return result;
}

// The calls of libqorl-hw-c that the run's processes noted
// (QORL_SIM_API_CALLS): each function's most calls in any one process, as
// faults are counted in each process.
std::map<std::string, long> noted_calls(const std::string& folder) {
    std::map<std::string, long> calls;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("calls.", 0) != 0) {
            continue;
        }
        std::istringstream lines(file_text(entry.path().string()));
        std::string function;
        long count = 0;
        while (lines >> function >> count) {
            calls[function] = std::max(calls[function], count);
        }
    }
    return calls;
}

// Whether a process of the run met the fault it was given.
bool fault_met(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("faults.", 0) == 0) {
            return true;
        }
    }
    return false;
}

void empty_folder(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::filesystem::remove_all(entry.path());
    }
}

struct injected {
    std::string function;
    long call;
    int error;

    std::string name() const {
        return function + " (call " + std::to_string(call) + ", " + std::strerror(error) + ")";
    }
};

// The calls of a function called `count` times that a sweep may fail: its
// first, its second, one half-way (of a function called eight times or more,
// a poll) and its last.
std::vector<long> sampled_calls(long count) {
    std::vector<long> calls{1};
    if (count >= 3) {
        calls.push_back(2);
    }
    if (count >= 8) {
        calls.push_back(count / 2);
    }
    if (count >= 2) {
        calls.push_back(count);
    }
    return calls;
}

// The path of each sampled call a run's processes noted (QORL_SIM_API_PATHS),
// by function and call; a path names its process, as the addresses of one
// process mean nothing in another.
using call_paths = std::map<std::string, std::map<long, std::string>>;

call_paths noted_paths(const std::string& folder) {
    call_paths paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind("paths.", 0) != 0) {
            continue;
        }
        std::istringstream lines(file_text(entry.path().string()));
        std::string function;
        long call = 0;
        std::string path;
        while (lines >> function >> call >> path) {
            paths[function].emplace(call, file + ":" + path);
        }
    }
    return paths;
}

// What a sweep of the noted calls runs: each sampled call of each function,
// but a call that takes the same path as one sampled before it (a loop's
// next turn) runs the same code and is left out. The errors go round EIO,
// ETIMEDOUT and ENOMEM from one run to the next, so that each program meets
// all three and a function failed more than once meets more than one.
std::vector<injected> planned_runs(const std::map<std::string, long>& calls,
                                   const call_paths& paths) {
    static const int errors[] = {EIO, ETIMEDOUT, ENOMEM};
    std::vector<injected> runs;
    for (const auto& [function, count] : calls) {
        std::vector<long> kept;
        std::set<std::string> taken;
        const auto noted = paths.find(function);
        for (const long call : sampled_calls(count)) {
            if (noted != paths.end()) {
                const auto path = noted->second.find(call);
                if (path != noted->second.end() && !taken.insert(path->second).second) {
                    continue;
                }
            }
            kept.push_back(call);
        }
        for (const long call : kept) {
            runs.push_back({function, call, errors[runs.size() % 3]});
        }
    }
    return runs;
}

// The QORL_SIM_API_PATHS entries of the sampled calls.
std::string sampled_entries(const std::map<std::string, long>& calls) {
    std::string entries;
    for (const auto& [function, count] : calls) {
        for (const long call : sampled_calls(count)) {
            entries += (entries.empty() ? "" : ",") + function + "@" + std::to_string(call);
        }
    }
    return entries;
}

bool has_report(const std::string& err) {
    for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                             "runtime error:", "terminate called"}) {
        if (err.find(mark) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// What is wrong with a run whose call was failed, or nothing. met: the run
// reached the failed call (a run may make fewer calls than the first one).
std::string judge(const injected& fault, const swept_program& swept, const outcome& run, bool met) {
    if (run.status < 0) {
        return "hangs";
    }
    if (has_report(run.err)) {
        return "crashes";
    }
    const bool said = run.err.find_first_not_of(" \t\n") != std::string::npos;
    if (!met) {
        return run.status == 0 || (run.status == 1 && said)
                   ? std::string()
                   : "ends " + std::to_string(run.status) + " before the failed call";
    }
    const std::string text = std::strerror(fault.error);
    const bool named = run.err.find(text) != std::string::npos;
    if (run.status == 0) {
        // A program may do without a call it can spare, saying what failed
        // (a report may say it in its place, on standard output), or do
        // without one of the calls it names in silence.
        return named || run.out.find(text) != std::string::npos ||
                       swept.spared.count(fault.function) != 0
                   ? std::string()
                   : "ends 0 as if the call had not failed";
    }
    if (run.status == 128 + SIGABRT && fault.function == "qorl_hw_core_unlock") {
        // The end is the drivers', its reason on standard error whatever the
        // log level.
        return named ? std::string() : "aborts without naming \"" + text + "\"";
    }
    if (run.status == 1) {
        if (!said) {
            return "ends 1 without a message";
        }
        return named ? std::string() : "ends 1 without naming \"" + text + "\"";
    }
    return "ends " + std::to_string(run.status);
}

// The card of a group of runs, made ready once.
struct card_lane {
    temporary_folder state;
    temporary_folder files;
    temporary_folder calls;  // what each run's processes note of their calls
    std::vector<injected> runs;
    std::vector<std::string> failures;

    std::map<std::string, std::string> variables() const {
        std::map<std::string, std::string> values{
            {"QORL_SIM_STATE", state.path()}, {"QORL_SIM_STRICT", "1"}, {"QORL_SIM_TRACE", ""}};
        if (const char* board = std::getenv("QORL_SIM_BOARD")) {
            values["QORL_SIM_BOARD"] = board;
        }
        return values;
    }
};

}  // namespace

void sweep_faults(const swept_program& swept) {
    const std::string path = program_path(swept.program);
    const unsigned lane_count = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    std::vector<card_lane> lanes(lane_count);
    for (const card_lane& lane : lanes) {
        if (swept.set_up) {
            swept.set_up(lane.variables());
        }
    }

    temporary_folder noted;
    auto learning = lanes.front().variables();
    learning["QORL_SIM_API_CALLS"] = noted.path();
    const outcome first = run_bounded(path, swept.arguments, learning, noted.path());
    ASSERT_EQ(first.status, 0) << swept.program << " does not run without faults:\n" << first.err;
    const std::map<std::string, long> calls = noted_calls(noted.path());
    ASSERT_FALSE(calls.empty()) << "no call of libqorl-hw-c seen";
    // A second run notes the paths of the sampled calls. One that goes
    // otherwise (it failed) tells nothing, and every sampled call is failed.
    temporary_folder traced;
    learning["QORL_SIM_API_CALLS"] = traced.path();
    learning["QORL_SIM_API_PATHS"] = sampled_entries(calls);
    const outcome second = run_bounded(path, swept.arguments, learning, traced.path());
    const std::vector<injected> runs =
        planned_runs(calls, second.status == 0 ? noted_paths(traced.path()) : call_paths{});

    for (std::size_t k = 0; k < runs.size(); ++k) {
        lanes[k % lanes.size()].runs.push_back(runs[k]);
    }
    std::vector<std::thread> threads;
    for (card_lane& lane : lanes) {
        threads.emplace_back([&swept, &path, &lane] {
            for (const injected& fault : lane.runs) {
                auto variables = lane.variables();
                variables["QORL_SIM_API_FAULTS"] = fault.function + "=" +
                                                   std::to_string(fault.error) + ":1@" +
                                                   std::to_string(fault.call);
                variables["QORL_SIM_API_CALLS"] = lane.calls.path();
                empty_folder(lane.calls.path());
                const outcome run =
                    run_bounded(path, swept.arguments, variables, lane.files.path());
                const std::string wrong = judge(fault, swept, run, fault_met(lane.calls.path()));
                if (!wrong.empty()) {
                    lane.failures.push_back(fault.name() + " failed: the program " + wrong +
                                            " (status " + std::to_string(run.status) + ")\n" +
                                            run.err);
                }
            }
            // What the failed runs left on the card must not stand in the
            // way of the next run.
            const outcome clean =
                run_bounded(path, swept.arguments, lane.variables(), lane.files.path());
            if (clean.status != 0) {
                lane.failures.push_back("after " + std::to_string(lane.runs.size()) +
                                        " runs with a failed call, a run without faults ends " +
                                        std::to_string(clean.status) + "\n" + clean.err);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const card_lane& lane : lanes) {
        for (const std::string& failure : lane.failures) {
            ADD_FAILURE() << swept.program << ": " << failure;
        }
    }
}

}  // namespace qorl::testing
