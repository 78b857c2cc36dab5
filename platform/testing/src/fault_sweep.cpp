#include "qorl/testing/fault_sweep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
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
    const std::string err_path = folder + "/err";
    const pid_t child = fork();
    if (child < 0) {
        return {};
    }
    if (child == 0) {
        setpgid(0, 0);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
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
    result.err = read_file(err_path);
    return result;
}

// The functions of libqorl-hw-c that return nothing: their calls cannot fail.
std::set<std::string> calls_without_failure() {
    std::set<std::string> names;
    std::ifstream header(source_path("platform/hw/include/qorl/hw/hw.h"));
    const std::regex declaration("^void (qorl_hw_[a-z0-9_]+)\\(");
    std::smatch match;
    for (std::string line; std::getline(header, line);) {
        if (std::regex_search(line, match, declaration)) {
            names.insert(match[1]);
        }
    }
    return names;
}

// The functions of libqorl-hw-c whose symbols the dynamic linker bound
// (lazily, at their first call) in the program's own process.
std::vector<std::string> bound_calls(const std::string& folder) {
    const std::regex binding(
        "libqorl-hw-c\\.so\\S* \\[\\d+\\]: normal symbol `(qorl_hw_[a-z0-9_]+)'");
    const std::set<std::string> cannot_fail = calls_without_failure();
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("bindings.", 0) != 0) {
            continue;
        }
        const std::string text = read_file(entry.path().string());
        if (text.find("qorl-sim-card") != std::string::npos) {
            continue;  // the card process the program started
        }
        std::smatch match;
        for (auto at = text.cbegin(); std::regex_search(at, text.cend(), match, binding);
             at = match.suffix().first) {
            if (cannot_fail.count(match[1]) == 0) {
                names.insert(match[1]);
            }
        }
    }
    return {names.begin(), names.end()};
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

// What is wrong with a run whose call `function` failed, or nothing.
std::string judge(const std::string& function, const outcome& run) {
    const bool said = run.err.find_first_not_of(" \t\n") != std::string::npos;
    if (run.status < 0) {
        return "hangs";
    }
    if (has_report(run.err)) {
        return "crashes";
    }
    if (run.status == 0 || (run.status == 1 && said) ||
        (run.status == 128 + SIGABRT && function == "qorl_hw_core_unlock")) {
        return {};
    }
    return run.status == 1 ? "ends 1 without a message" : "ends " + std::to_string(run.status);
}

// The card of a group of runs, made ready once.
struct card_lane {
    temporary_folder state;
    temporary_folder files;
    std::vector<std::string> calls;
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

    temporary_folder bindings;
    auto learning = lanes.front().variables();
    learning["LD_DEBUG"] = "bindings";
    learning["LD_DEBUG_OUTPUT"] = bindings.path() + "/bindings";
    const outcome first = run_bounded(path, swept.arguments, learning, bindings.path());
    ASSERT_EQ(first.status, 0) << swept.program << " does not run without faults:\n" << first.err;
    const std::vector<std::string> calls = bound_calls(bindings.path());
    ASSERT_FALSE(calls.empty()) << "no call of libqorl-hw-c seen";

    for (std::size_t k = 0; k < calls.size(); ++k) {
        lanes[k % lanes.size()].calls.push_back(calls[k]);
    }
    std::vector<std::thread> threads;
    for (card_lane& lane : lanes) {
        threads.emplace_back([&swept, &path, &lane] {
            for (const std::string& function : lane.calls) {
                auto variables = lane.variables();
                variables["QORL_SIM_API_FAULTS"] = function + "=EIO:1";
                const outcome run =
                    run_bounded(path, swept.arguments, variables, lane.files.path());
                const std::string fault = judge(function, run);
                if (!fault.empty()) {
                    lane.failures.push_back(function + " failed: the program " + fault +
                                            " (status " + std::to_string(run.status) + ")\n" +
                                            run.err);
                }
            }
            // What the failed runs left on the card must not stand in the
            // way of the next run.
            const outcome clean =
                run_bounded(path, swept.arguments, lane.variables(), lane.files.path());
            if (clean.status != 0) {
                std::string failed;
                for (const std::string& function : lane.calls) {
                    failed += " " + function;
                }
                lane.failures.push_back("after runs with" + failed +
                                        " failed, a run without faults ends " +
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
