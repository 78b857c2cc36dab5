/*
 * Starts child processes for the tests, watches them and collects their output. A foreground run
 * blocks until its program ends, while a background run writes its output to files that are read
 * again while it is still going. The two polling waits notice that a child has ended but leave it
 * unreaped, so that only wait() or the destructor collects it. The fixture methods write a
 * numbered session file, pass it with -c and run their programs with the variables of the current
 * simulated card.
 */
#include "tester.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "qorl/testing/child.h"

namespace qorl::tester_test {

// Python puts the words after the program text into sys.argv from index 1 on.
python_peer::python_peer(std::string const& program, std::vector<std::string> const& arguments) {
    std::vector<std::string> words{"-c", program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    pid_ = qorl::testing::start_with_output("python3", words, out_);
}

python_peer::~python_peer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Reaps the child so that no zombie stays behind. This wait has no time limit, so the
        // Python program has to end on SIGTERM.
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) {
        close(out_);
    }
}

bool python_peer::read_some(std::chrono::steady_clock::time_point deadline, std::string& text,
                            bool& ended) {
    ended = false;
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{out_, POLLIN, 0};
    // The check for no time left comes first because poll takes a negative timeout as endless.
    // Less than a whole millisecond left is cut to 0 and counts as past the deadline.
    if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
        return false;
    }
    char buffer[256];
    ssize_t const got = read(out_, buffer, sizeof buffer);
    // A closed pipe also wakes poll, and read then returns 0; that is how the end of the output is
    // told apart from a timeout, which leaves ended false.
    if (got <= 0) {
        ended = true;
        return false;
    }
    text.append(buffer, static_cast<std::size_t>(got));
    return true;
}

extern "C" char** environ;

std::string const& tester_path() {
    static std::string const built = qorl::testing::program_path("qorl-net-hw-tester");
    return built;
}

background_program::background_program(std::string const& path,
                                       std::vector<std::string> const& arguments,
                                       std::map<std::string, std::string> const& variables,
                                       std::string const& folder) {
    static int started = 0;
    // The process id and the counter keep the files of several programs in one folder apart.
    std::string const stem =
        folder + "/background-" + std::to_string(getpid()) + "-" + std::to_string(started++);
    out_path_ = stem + ".out";
    err_path_ = stem + ".err";
    // Built before the fork, so that the child only makes plain system calls and allocates no
    // memory between fork and execve.
    const qorl::testing::child_vectors vectors(path, arguments, variables);
    pid_ = fork();
    if (pid_ == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The default disposition, whatever the test runner set.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        execve(path.c_str(), vectors.argv.data(), vectors.envp.data());
        // Reached only when execve fails; wait() then reports 127. _exit skips the exit handlers
        // and the stdio buffers copied from the test process.
        _exit(127);
    }
}

background_program::~background_program() {
    // A set status_ means that wait() has already reaped the child, and its process id may since
    // belong to another process.
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool background_program::wait_for_output(std::string const& text,
                                         std::chrono::milliseconds timeout) {
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (out().find(text) != std::string::npos) {
            return true;
        }
        // With WNOHANG, waitid also returns 0 when the child still runs, so the zeroed si_pid is
        // what tells the two cases apart. WNOWAIT leaves the exit status for wait() to collect.
        siginfo_t info{};
        if (status_ ||
            (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == pid_)) {
            // Looks once more, since the program may have written the text after the check above
            // and then ended.
            return out().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool background_program::wait_for_handler(int number, std::chrono::milliseconds timeout) {
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    std::string const status = "/proc/" + std::to_string(pid_) + "/status";
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(status);
        for (std::string line; std::getline(in, line);) {
            // SigCgt is a hexadecimal mask in which signal n has bit n - 1: SIGINT (2) shows as
            // 0x2, SIGTERM (15) as 0x4000. The file is opened anew on each pass to get the current
            // mask.
            if (line.rfind("SigCgt:", 0) == 0 &&
                (std::stoull(line.substr(7), nullptr, 16) >> (number - 1) & 1) != 0) {
                return true;
            }
        }
        siginfo_t info{};
        if (status_ ||
            (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == pid_)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::optional<int> background_program::wait(std::chrono::milliseconds timeout) {
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    // Once a status is stored, further calls return it at once. The child is checked before the
    // deadline, so even a zero timeout collects one that has already ended.
    while (!status_) {
        int raw = 0;
        pid_t const done = waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            // A child killed by SIGKILL (9) gives 128 + 9 = 137.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            status_ = std::nullopt;
            // Keeps the destructor from signalling a process id that has just been reaped.
            pid_ = -1;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

std::string background_program::out() const {
    return qorl::testing::file_text(out_path_);
}

std::string background_program::err() const {
    return qorl::testing::file_text(err_path_);
}

void tester::configure_both_stacks(std::string const& protocol, std::string const& net) const {
    // Both ULL interfaces and the STD one get different last MAC bytes, as the rest of the address
    // is the same for index 0.
    configure_interface(protocol + "_ull", 0, 0, net + ".0.1/24", 1);
    configure_interface(protocol + "_ull", 0, 1, net + ".0.2/24", 2);
    configure_interface(protocol + "_std", 0, 0, net + ".1.1/24", 3);
}

void tester::configure_interface(std::string const& kind, int index, int interface,
                                 std::string const& address, int mac_last) const {
    std::string const config = qorl::testing::program_path("qorl-net-hw-config");
    char mac[32];
    // Index 0 and mac_last 3 give 00:0a:35:00:00:03; both values are printed in hexadecimal.
    std::snprintf(mac, sizeof mac, "00:0a:35:00:%02x:%02x", index, mac_last);
    std::string const id = std::to_string(interface);
    std::vector<std::vector<std::string>> steps{
        {"interface", "link", "set", id, "address", mac},
        {"interface", "ip", "set", id, "address", address},
    };
    if (kind.find("std") == std::string::npos) {
        steps.push_back({"interface", "configure", id});  // STD stacks have no configured bit
    }
    // Each step is copied because the stack options are put in front of it. The steps run in
    // order, with configure last, and the first failure skips the rest.
    for (auto step : steps) {
        step.insert(step.begin(), {"-t", kind, "-s", std::to_string(index)});
        program_result const result = qorl::testing::run_program(config, step, variables());
        ASSERT_EQ(result.status, 0) << result.err;
    }
}

std::string tester::session_file(std::string const& lines) const {
    // A new number for each call keeps a later run from overwriting the session file of one still
    // in the background.
    return sim_->folder().write("sessions-" + std::to_string(files_++), lines);
}

program_result tester::run(std::vector<std::string> options, std::string const& lines) const {
    options.push_back("-c");
    options.push_back(session_file(lines));
    return qorl::testing::run_program(tester_path(), options, variables());
}

std::unique_ptr<background_program> tester::start(std::vector<std::string> options,
                                                  std::string const& lines) const {
    options.push_back("-c");
    options.push_back(session_file(lines));
    return std::make_unique<background_program>(tester_path(), options, variables(),
                                                sim_->folder().path());
}

std::string tester::control(std::string const& core,
                            std::vector<std::string> const& request) const {
    std::vector<std::string> arguments{"control", core};
    arguments.insert(arguments.end(), request.begin(), request.end());
    program_result const result =
        qorl::testing::run_program(qorl::testing::program_path("qorl-sim"), arguments, variables());
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

std::vector<std::string> lines_of(std::string const& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b", and an empty text
    // gives none.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Compares whole lines, so "Started" does not match "Started.".
bool has_line(std::string const& text, std::string const& line) {
    for (auto const& each : lines_of(text)) {
        if (each == line) {
            return true;
        }
    }
    return false;
}

}  // namespace qorl::tester_test
