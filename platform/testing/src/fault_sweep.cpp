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

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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
    result.out = read_file(out_path);
    result.err = read_file(err_path);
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
        std::istringstream lines(read_file(entry.path().string()));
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

// What a sweep of the noted calls runs: for each function its first call,
// its second and its last, and one half-way for a function called often (a
// poll), each failed with another error; a function called once is failed
// with two. So every function meets more than one error, and a run costs
// no more for a function called thousands of times than for one called ten.
std::vector<injected> planned_runs(const std::map<std::string, long>& calls) {
    std::vector<injected> runs;
    for (const auto& [function, count] : calls) {
        runs.push_back({function, 1, EIO});
        if (count == 1) {
            runs.push_back({function, 1, ETIMEDOUT});
            continue;
        }
        if (count >= 3) {
            runs.push_back({function, 2, ETIMEDOUT});
        }
        if (count >= 8) {
            runs.push_back({function, count / 2, EIO});
        }
        runs.push_back({function, count, ENOMEM});
    }
    return runs;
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
        return {};  // logged at level 0, which only QORL_LOG_LEVEL shows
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
    const std::vector<injected> runs = planned_runs(noted_calls(noted.path()));
    ASSERT_FALSE(runs.empty()) << "no call of libqorl-hw-c seen";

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
