/*
 * Runs test code and programs in child processes, and reports how they ended as one number. A
 * ready_child hands its start status to the parent through a pipe, so its constructor returns only
 * once start has finished or the child has died. The file system helpers build on exit_status_of,
 * as a mount namespace is entered by a whole process that can be thrown away afterwards.
 */
#include "qorl/testing/child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "qorl/testing/testing.h"

namespace qorl::testing {

ready_child::ready_child(const std::function<int()>& start, const std::function<void()>& serve) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_ = fork();
    if (pid_ == 0) {
        ::close(fds[0]);
        // Only the low byte of the status goes through the pipe. If start ends the process early,
        // the parent's read meets the end of the pipe, and told keeps its failing value of 1.
        const int status = start();
        const char told = static_cast<char>(status);
        ssize_t ignored = ::write(fds[1], &told, 1);
        (void)ignored;
        if (status != 0) {
            _exit(status);
        }
        for (;;) {
            if (serve) {
                serve();
            } else {
                pause();
            }
        }
    }
    ::close(fds[1]);
    char told = 1;
    EXPECT_EQ(::read(fds[0], &told, 1), 1);
    ::close(fds[0]);
    status_ = told;
}

ready_child::~ready_child() {
    kill_and_wait();
}

void ready_child::kill_and_wait() {
    // The test matters because kill with -1 signals every process it may reach. Setting pid_ to -1
    // afterwards lets the destructor follow an explicit call.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

// A child killed by SIGKILL, signal 9, gives 137.
int exit_status(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// On success the caller owns the read end in out and has to wait for the process. A program that
// cannot be executed still yields a pid, and ends with 127.
pid_t start_with_output(const std::string& path, const std::vector<std::string>& arguments,
                        int& out, const std::map<std::string, std::string>& variables) {
    out = -1;
    const child_vectors vectors(path, arguments, variables);
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        execvpe(path.c_str(), vectors.argv.data(), vectors.envp.data());
        _exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    out = fds[0];
    return pid;
}

int exit_status_of(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return exit_status(status);
}

int in_small_file_system(const std::string& folder, const std::string& size,
                         const std::function<int()>& body, const std::string& mode) {
    return exit_status_of([&] {
        // Read before unshare, since a new user namespace shows an unmapped id until uid_map is
        // written.
        uid_t uid = getuid();
        if (unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return no_mount_here;
        }
        if (uid != 0) {
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        }
        // Making the mounts private first keeps the tmpfs from spreading to the namespace the test
        // came from.
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0,
                  ("size=" + size + ",mode=" + mode).c_str()) != 0) {
            return no_mount_here;
        }
        return body();
    });
}

bool ran_in_file_system(int status) {
    if (status == no_mount_here) {
        // GTEST_SKIP returns from the function it stands in, without a value, so it needs a void
        // lambda. The caller must return by itself on false.
        [] { GTEST_SKIP() << "no mount namespace here"; }();
        return false;
    }
    EXPECT_EQ(status, 0);
    return true;
}

bool fill_file_system(const std::string& folder) {
    int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    static const char block[4096] = {};
    while (write(fd, block, sizeof block) > 0) {
    }
    // errno is read before close, which may change it. The filler stays in place, so the file
    // system remains full.
    bool full = errno == ENOSPC;
    close(fd);
    return full;
}

}  // namespace qorl::testing
