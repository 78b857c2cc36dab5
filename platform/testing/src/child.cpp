#include "qorl/testing/child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qorl::testing {

ready_child::ready_child(const std::function<int()>& start, const std::function<void()>& serve) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_ = fork();
    if (pid_ == 0) {
        ::close(fds[0]);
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
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

int exit_status(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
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

}  // namespace qorl::testing
