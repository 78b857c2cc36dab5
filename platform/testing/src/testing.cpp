/*
 * Supports tests that run against a simulated card or start whole programs. A sim_environment sets
 * the simulation up through environment variables, and its variables() can be handed to
 * run_program, which merges them into the child's environment by way of child_vectors. run_program
 * gathers the child's output, error text and exit status for expect_output to compare. The
 * environment variables belong to the whole process, so two sim_environment objects alive at once
 * would overwrite each other's settings.
 */
#include "qorl/testing/testing.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "qorl/hw/sim.h"

extern char** environ;

namespace qorl::testing {

temporary_folder::temporary_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qorl-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so pattern must be writable and holds the real folder
    // name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

temporary_folder::~temporary_folder() {
    // The overload with an error code does not throw on a failed removal; an exception that left a
    // destructor would end the test process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string temporary_folder::write(const std::string& name, const std::string& content) const {
    std::string file = path_ + "/" + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller gets the name.
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

sim_environment::sim_environment(std::optional<std::string> board_json) {
    setenv("QORL_SIM_STATE", state_.path().c_str(), 1);
    if (board_json) {
        setenv("QORL_SIM_BOARD", files_.write("board.json", *board_json).c_str(), 1);
    } else {
        unsetenv("QORL_SIM_BOARD");
    }
    unsetenv("QORL_SIM_TRACE");
    // Every access must be a field that the core's models declare: a driver
    // and a model that read the map differently fail at first use. With
    // QORL_TEST_SIM_STRICT=0 a test runs as a program does, strict mode off:
    // the card's engines then take their own, unchecked path to the fields.
    const char* strict = std::getenv("QORL_TEST_SIM_STRICT");
    if (strict != nullptr && std::string_view(strict) == "0") {
        unsetenv("QORL_SIM_STRICT");
    } else {
        setenv("QORL_SIM_STRICT", "1", 1);
    }
    qorl_sim_api_fault_clear();
    qorl_sim_reload();
}

sim_environment::~sim_environment() {
    qorl_sim_api_fault_clear();
    qorl_sim_reload();
}

std::map<std::string, std::string> sim_environment::variables() const {
    std::map<std::string, std::string> result{{"QORL_SIM_STATE", state_.path()}};
    if (const char* board = std::getenv("QORL_SIM_BOARD")) {
        result["QORL_SIM_BOARD"] = board;
    }
    return result;
}

stall_watch::stall_watch(unsigned limit_ms) {
    started_ = qorl_sim_watch_start(limit_ms) == 0;
    EXPECT_TRUE(started_) << "the card cannot be watched: " << std::strerror(errno);
}

stall_watch::~stall_watch() {
    if (!started_) {
        return;
    }
    std::string report(4096, '\0');
    const int stalls = qorl_sim_watch_end(report.data(), report.size());
    // The report is text ended by a NUL in a zero-filled buffer; the cut keeps the padding out of
    // the failure message.
    report.resize(std::strlen(report.c_str()));
    EXPECT_EQ(stalls, 0) << report;
}

// argv points into the caller's path and arguments and envp into the environment member, so those
// strings must stay alive and unchanged until execve.
child_vectors::child_vectors(const std::string& path, const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& variables) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // An inherited entry whose key is in variables is left out, so the child sees the given
        // value and not two entries of one name.
        if (variables.count(text.substr(0, text.find('='))) == 0) {
            environment.push_back(text);
        }
    }
    for (const auto& [key, value] : variables) {
        environment.push_back(key + "=" + value);
    }
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // Pointers are taken after the last push_back: a growing vector moves its strings, and short
    // ones keep their text inside the object.
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
}

std::string program_path(const std::string& name) {
    const char* build = std::getenv("QORL_BUILD_DIR");
    std::filesystem::path root = build != nullptr ? build : QORL_BINARY_DIR;
    // The newest copy: a program moved to another output folder leaves its
    // old build behind in a build folder made before the move.
    std::filesystem::path found;
    std::filesystem::file_time_type newest{};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().filename() == name &&
            access(entry.path().c_str(), X_OK) == 0 &&
            (found.empty() || entry.last_write_time() > newest)) {
            found = entry.path();
            newest = entry.last_write_time();
        }
    }
    if (found.empty()) {
        throw std::runtime_error("no built program " + name);
    }
    return found.string();
}

std::string source_path(const std::string& relative) {
    return std::string(QORL_SOURCE_DIR) + "/" + relative;
}

void expect_output(const program_result& result, int status, const std::string& out,
                   const std::string& err, const char* file, int line) {
    const ::testing::ScopedTrace trace(file, line, "the program's end");
    EXPECT_EQ(result.status, status) << result.err;
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
}

std::string file_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string hex(std::string_view bytes) {
    std::string text;
    char digits[3];
    for (char byte : bytes) {
        // Without the cast a negative char would be widened with its sign, and 0xFF would not come
        // out as two digits. The bytes 0x0A 0xFF give "0aff".
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(byte));
        text += digits;
    }
    return text;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    return hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

void drain(int fd, std::string& into) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        into.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

program_result run_program(const std::string& path, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& variables,
                           const std::string& input, bool pseudo_terminal) {
    int out_pipe[2];
    int err_pipe[2];
    int in_pipe[2];
    if (pipe(err_pipe) != 0 || pipe(in_pipe) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    int terminal = -1;
    if (pseudo_terminal) {
        int follower = -1;
        if (openpty(&terminal, &follower, nullptr, nullptr, nullptr) != 0) {
            throw std::system_error(errno, std::generic_category(), "openpty");
        }
        out_pipe[0] = terminal;
        out_pipe[1] = follower;
    } else if (pipe(out_pipe) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }

    // Built before the fork: between fork and execve the child then makes plain system calls and
    // allocates nothing, which matters if another thread held the heap's lock.
    const qorl::testing::child_vectors vectors(path, arguments, variables);

    pid_t child = fork();
    if (child < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (child == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // A child that kept the write end of its own input pipe would never see the end of its
        // input.
        for (int fd :
             {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            close(fd);
        }
        execve(path.c_str(), vectors.argv.data(), vectors.envp.data());
        // Reached when execve fails. _exit skips the exit handlers and the stdio buffers copied
        // from the parent; 127 is what shells report for a command not found.
        _exit(127);
    }
    // The parent's copies of the child's ends must go, or the reads below would never meet the end
    // of the output.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (!input.empty()) {
        ssize_t ignored = write(in_pipe[1], input.data(), input.size());
        (void)ignored;
    }
    close(in_pipe[1]);

    program_result result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up is read too, since bytes can still wait in the pipe. A closed terminal
            // shows its end on Linux as a read error, which is handled like a read of zero bytes.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buffer[4096];
                ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<size_t>(n));
                } else {
                    close(fds[i].fd);
                    // poll skips negative descriptors, so the other stream goes on alone.
                    fds[i].fd = -1;
                    --open_count;
                }
            }
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal is reported as shells do: SIGKILL, number 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    (void)drain;
    return result;
}

// Reads byte by byte so that nothing after the newline is taken from fd. The line "8080" gives
// 8080; the end of the data, a read error or 16 characters without a newline give 0.
uint16_t read_port_line(int fd) {
    std::string line;
    char c = 0;
    while (line.size() < 16 && read(fd, &c, 1) == 1) {
        if (c == '\n') {
            return static_cast<uint16_t>(std::atoi(line.c_str()));
        }
        line += c;
    }
    return 0;
}

}  // namespace qorl::testing
