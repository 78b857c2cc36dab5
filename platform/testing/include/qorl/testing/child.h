// Forked children of a test: one that gets ready and then stays beside the
// test, one run to its end for its exit status, and one with a small file
// system of its own.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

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

// Starts a program (looked for on PATH when path names no folder) with
// arguments and this process's environment with variables set over it, its
// standard output on a pipe: the child's pid, and the pipe's read end in out;
// -1 (and out -1) when it could not be started.
pid_t start_with_output(const std::string& path, const std::vector<std::string>& arguments,
                        int& out, const std::map<std::string, std::string>& variables = {});

// Runs body in a child to its end: its exit status, 128 and the signal that
// ended it, or -1 when there was no child.
int exit_status_of(const std::function<int()>& body);

// A status that waitpid gave, the same way.
int exit_status(int wait_status);

// Runs body in a child process with a file system of its own (a tmpfs of
// size, "16k" say, its root of mode: this user's alone, as a card's folder
// must be, unless told) mounted on folder, and gives its exit status, or
// no_mount_here where the child may not mount (no mount namespace for it).
// The programs the child runs see the same file system.
constexpr int no_mount_here = 77;
int in_small_file_system(const std::string& folder, const std::string& size,
                         const std::function<int()>& body, const std::string& mode = "0700");

// The status of in_small_file_system as a test takes it: the test is skipped
// where the child could not mount (false), else fails unless the status is 0.
bool ran_in_file_system(int status);

// Writes a file ("filler") in folder until the file system is full; false
// when it cannot.
bool fill_file_system(const std::string& folder);

}  // namespace qorl::testing
