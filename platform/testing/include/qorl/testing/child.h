// Forked children of a test: one that gets ready and then stays beside the
// test, and one run to its end for its exit status.
#pragma once

#include <sys/types.h>

#include <functional>

namespace qorl::testing {

// A child that runs start and tells the parent its status (0: ready), then
// runs serve over and over until it is killed (kill_and_wait, or at the
// object's end). A child whose start failed exits with that status.
class ready_child {
  public:
    explicit ready_child(const std::function<int()>& start,
                         const std::function<void()>& serve = nullptr);
    ~ready_child();
    ready_child(const ready_child&) = delete;
    ready_child& operator=(const ready_child&) = delete;

    // What start told; 1 when the child told nothing.
    int status() const { return status_; }
    bool ready() const { return status_ == 0; }
    void kill_and_wait();

  private:
    pid_t pid_ = -1;
    int status_ = 1;
};

// Runs body in a child to its end: its exit status, 128 and the signal that
// ended it, or -1 when there was no child.
int exit_status_of(const std::function<int()>& body);

// A status that waitpid gave, the same way.
int exit_status(int wait_status);

}  // namespace qorl::testing
