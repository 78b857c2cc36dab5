// In-process capture of the register trace (qorl_sim_trace_start/take).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "qorl/hw/hw.h"

namespace qorl::sim {

// Whether this process captures its trace (qorl_sim_trace_start).
[[gnu::visibility("hidden")]] extern std::atomic<bool> trace_capture_on;
inline bool trace_capturing() {
    return trace_capture_on.load(std::memory_order_relaxed);
}

// The file of QORL_SIM_TRACE, a line for each access: the lines are written a
// block at a time, and when the card is let go (at the latest at exit); a
// process that dies loses at most one block.
class trace_file {
  public:
    trace_file() = default;
    trace_file(const trace_file&) = delete;
    trace_file& operator=(const trace_file&) = delete;
    // Writes what is left and closes the file.
    ~trace_file();

    // Opens the file, private whatever the umask; says once a name on
    // standard error when it cannot, or when it is not a regular file.
    void open(const char* path);
    // Open, and no write of it has failed (that is said once, and the lines
    // from then on are let go).
    bool is_open() const { return fd_ >= 0 && !failed_.load(std::memory_order_relaxed); }
    // The line of an access to a core (by its id), to the file and the
    // capture; with neither, as on most accesses, nothing is made.
    void access(char kind, const std::string& core, const qorl_hw_register_description* field,
                uint64_t value) {
        if (is_open() || trace_capturing()) {
            write_access(kind, core, field, value);
        }
    }
    void add(std::string_view line);
    void flush();

    // Its lock is held across a fork, so that the child never inherits it
    // locked, and the lines so far go out first, so that a child's follow
    // the parent's.
    void before_fork();
    void after_fork_in_parent();
    void after_fork_in_child();

    // The file of this process, opened: its lines are written at exit and
    // before a fork.
    static void open_for_process(const std::shared_ptr<trace_file>& opened, const char* path);

  private:
    void write_access(char kind, const std::string& core, const qorl_hw_register_description* field,
                      uint64_t value);
    void write_buffer();  // with the lock held

    std::string path_;
    int fd_ = -1;
    std::atomic<bool> failed_{false};
    std::string buffer_;
    pid_t pid_ = 0;  // whose lines the buffer holds (a fork copies it)
    std::mutex mutex_;
};

void trace_capture(std::string_view line);

}  // namespace qorl::sim
