// A program run beside a test, its standard output gathered as it comes,
// for tests that act on what it has printed so far.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "qorl/testing/child.h"

namespace qorl::fix::testing {

class background {
  public:
    background(const std::string& path, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& variables) {
        pid_ = qorl::testing::start_with_output(path, arguments, out_, variables);
        if (pid_ < 0) {
            ADD_FAILURE() << "not started: " << path;
            return;
        }
        fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~background() { stop(); }

    // Waits until standard output holds the text.
    bool wait_for(const std::string& text, int timeout_ms = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (read_more(), output_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Waits for it to end by itself: its exit status (killed after the time).
    int stop_waiting(int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
            read_more();
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                return ended(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return stop();
    }
    const std::string& output() {
        read_more();
        return output_;
    }
    // Ends it with the signal (SIGTERM): its exit status.
    int stop(int signal = SIGTERM) {
        if (pid_ <= 0) {
            return status_;
        }
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        return ended(status);
    }

  private:
    // The rest of its output read once it has ended; its exit status.
    int ended(int status) {
        pid_ = -1;
        fcntl(out_, F_SETFL, 0);
        read_more();
        close(out_);
        out_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }
    void read_more() {
        char buffer[4096];
        ssize_t n;
        while (out_ >= 0 && (n = read(out_, buffer, sizeof buffer)) > 0) {
            output_.append(buffer, static_cast<size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string output_;
};

}  // namespace qorl::fix::testing
