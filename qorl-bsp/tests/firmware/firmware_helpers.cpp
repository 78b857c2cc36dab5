/*
 * Runs a built program as a child process and collects its output and exit status, and asks the
 * simulated card for its counters. The constructor of tool_run forks and execs with standard input
 * on a pipe, standard error in a temporary file, and standard output in another or on a
 * pseudo-terminal. wait() closes the pipe, drains the terminal, reaps the child and keeps the
 * result, so later calls return the same one. The destructor kills a child that was not waited for
 * and removes the files.
 */
#include "firmware_helpers.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "checks.h"
#include "qorl/hw/sim.h"

extern char** environ;

namespace firmware_test {

namespace {

using qorl::bsp::testing::file_text;

std::string temporary_path(char const* kind) {
    char name[] = "/tmp/qorl-firmware-test-XXXXXX";
    int const fd = mkstemp(name);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), kind);
    }
    // mkstemp has created the file, so the child can open it later without O_CREAT; kind serves
    // just for the error message.
    close(fd);
    return name;
}

}  // namespace

tool_run::tool_run(std::vector<std::string> const& arguments, run_options const& options)
    : out_path_(temporary_path("stdout")), err_path_(temporary_path("stderr")) {
    std::string const path = qorl::testing::program_path(options.program);
    // A fixed time zone keeps printed times the same on any host; an option named TZ still
    // replaces it.
    std::map<std::string, std::string> variables = {{"TZ", "UTC"}};
    for (auto const& [key, value] : options.variables) {
        variables[key] = value;
    }
    const qorl::testing::child_vectors vectors(path, arguments, variables);

    int input[2];
    // Close-on-exec drops the child's copy of the write end at execve; with that copy open, the
    // program would never see the end of its input.
    if (pipe2(input, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    int follower = -1;
    if (options.columns) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = *options.columns;
        if (openpty(&terminal_, &follower, nullptr, nullptr, &size) != 0) {
            throw std::system_error(errno, std::generic_category(), "openpty");
        }
    }
    pid_ = fork();
    if (pid_ < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (pid_ == 0) {
        int const in = input[0];
        int const out = follower >= 0 ? follower : open(out_path_.c_str(), O_WRONLY | O_TRUNC);
        int const err = open(err_path_.c_str(), O_WRONLY | O_TRUNC);
        dup2(in, 0);  // dup2 drops the close-on-exec flag
        dup2(out, 1);
        dup2(err, 2);
        // Only the real id changes. Status 126 marks a failure here and 127 a failed execve.
        if (options.real_uid && setresuid(*options.real_uid, 0, 0) != 0) {
            _exit(126);
        }
        execve(path.c_str(), vectors.argv.data(), vectors.envp.data());
        _exit(127);
    }
    close(input[0]);
    input_ = input[1];
    if (follower >= 0) {
        // While the parent held this end, the read in wait() would not end with the child.
        close(follower);
    }
}

std::string tool_run::out_so_far() const {
    return file_text(out_path_);
}

tool_run::~tool_run() {
    if (!result_ && pid_ > 0) {
        // Killed first, as wait() would otherwise block on a program that does not finish.
        kill(pid_, SIGKILL);
        wait();
    }
    if (terminal_ >= 0) {
        close(terminal_);
    }
    unlink(out_path_.c_str());
    unlink(err_path_.c_str());
}

bool tool_run::running() {
    if (result_) {
        return false;
    }
    siginfo_t info{};
    // WNOWAIT leaves the child to be reaped by wait(). With WNOHANG, si_pid stays 0 while the
    // child runs.
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

qorl::testing::program_result tool_run::wait() {
    if (result_) {
        return *result_;
    }
    if (input_ >= 0) {
        close(input_);
        input_ = -1;
    }
    if (terminal_ >= 0) {
        // The terminal is read to its end, or the program would block on it.
        char buffer[4096];
        for (;;) {
            ssize_t const n = read(terminal_, buffer, sizeof buffer);
            if (n > 0) {
                terminal_out_.append(buffer, static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;  // EIO once the program is gone
            }
        }
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    qorl::testing::program_result result;
    // A signal is given as a shell shows it: SIGKILL, 9, becomes 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = terminal_ >= 0 ? terminal_out_ : file_text(out_path_);
    result.err = file_text(err_path_);
    result_ = result;
    return result;
}

qorl::testing::program_result run_tool(std::vector<std::string> const& arguments,
                                       run_options const& options) {
    tool_run run(arguments, options);
    return run.wait();
}

std::string control(std::string const& core, std::string const& request) {
    qorl_sim_core* found = qorl_sim_find_core(core.c_str());
    if (found == nullptr) {
        throw std::runtime_error("no core " + core);
    }
    char reply[1024] = {};
    if (qorl_sim_model_control(found, request.c_str(), reply, sizeof reply) != 0) {
        throw std::system_error(errno, std::generic_category(), "control " + request);
    }
    return reply;
}

long status_value(std::string const& core, std::string const& name) {
    std::istringstream lines(control(core, "status"));
    std::string key;
    long value = 0;
    // Stops at the first value that is not a number, so a counter after it is reported as absent,
    // -1.
    while (lines >> key >> value) {
        if (key == name) {
            return value;
        }
    }
    return -1;
}

std::string write_file(qorl::testing::temporary_folder const& folder, std::string const& name,
                       std::string const& bytes) {
    return folder.write(name, bytes);
}

std::string pattern(std::size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(n, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

}  // namespace firmware_test
