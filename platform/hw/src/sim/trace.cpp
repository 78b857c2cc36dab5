// The register trace: a line for each access, to QORL_SIM_TRACE and to the
// in-process capture.
#include "sim/trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "sim/paths.h"
#include "sim/process_ids.h"
#include "sim/state.h"

namespace qorl::sim {

namespace {
std::atomic<pid_t> process_id{0};
}  // namespace

pid_t current_process() {
    pid_t pid = process_id.load(std::memory_order_relaxed);
    if (pid == 0) {
        static std::once_flag registered;
        std::call_once(registered, [] {
            pthread_atfork(nullptr, nullptr,
                           [] { process_id.store(0, std::memory_order_relaxed); });
        });
        pid = getpid();
        process_id.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

pid_t current_thread() {
    // After a fork the calling thread has a new id: the process's tells.
    thread_local pid_t thread = 0;
    thread_local pid_t of_process = 0;
    const pid_t process = current_process();
    if (thread == 0 || of_process != process) {
        thread = gettid();
        of_process = process;
    }
    return thread;
}

bool process_running(pid_t pid, uint64_t* started) {
    if (pid <= 0) {
        return false;
    }
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno != ENOENT && errno != ESRCH;  // no /proc: taken as running
    }
    char text[512];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) {
        return false;
    }
    text[n] = '\0';
    // After the command's closing parenthesis: the state, then 18 fields
    // before the start time.
    const char* at = std::strrchr(text, ')');
    if (at == nullptr || at[1] != ' ') {
        return false;
    }
    const char state = at[2];
    if (state == 'Z' || state == 'X' || state == 'x') {
        return false;
    }
    if (started != nullptr) {
        const char* field = at + 2;
        for (int k = 0; k < 19 && field != nullptr; ++k) {
            field = std::strchr(field, ' ');
            field = field != nullptr ? field + 1 : nullptr;
        }
        *started = field != nullptr ? std::strtoull(field, nullptr, 10) : 0;
    }
    return true;
}

namespace {

constexpr size_t trace_block = 4096;

pid_t self() {
    return current_process();
}

// 0, or the errno of the write that failed (a full disk, say): the buffer
// is let go either way.
int write_all(int fd, std::string& buffer) {
    size_t done = 0;
    int error = 0;
    while (done < buffer.size()) {
        ssize_t written = ::write(fd, buffer.data() + done, buffer.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            error = written < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(written);
    }
    buffer.clear();
    return error;
}

// Told once a name and kind of trouble, not at every reload of the card nor
// at every block.
void tell_once(const std::string& path, const char* what, int error) {
    sim::tell_once("QORL_SIM_TRACE", path, what, error);
}

void put_hex(std::string& line, uint64_t value) {
    char digits[16];
    int count = 0;
    do {
        digits[count++] = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value != 0);
    line += "0x";
    while (count > 0) {
        line += digits[--count];
    }
}

void put_decimal(std::string& line, unsigned value) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        line += digits[--count];
    }
}

// The trace of the card this process writes: its lines go out at exit (a
// handle never released keeps the card past it) and before a fork, so that
// a child's lines follow the parent's.
std::mutex traced_mutex;
std::weak_ptr<trace_file> traced;
std::shared_ptr<trace_file> forking;  // the traced file, from before a fork to after it

}  // namespace

void trace_file::open(const char* path) {
    path_ = path;
    // In a folder that another user can change, a link or a file of theirs
    // would have this user's lines written where they chose, or read by
    // them: only a file of this user's own, never through a link.
    std::string refusal;
    int error = 0;
    const int fd = open_for_append(path_, "the trace file", refusal, error);
    if (fd < 0) {
        tell_once(path_, refusal.c_str(), error);
        return;
    }
    fd_ = fd;
}

trace_file::~trace_file() {
    if (fd_ >= 0) {
        flush();
        close(fd_);
    }
}

void trace_file::write_buffer() {
    if (failed_.load(std::memory_order_relaxed)) {
        buffer_.clear();
        return;
    }
    if (const int error = write_all(fd_, buffer_); error != 0) {
        // Said once; the program goes on without its trace.
        failed_.store(true, std::memory_order_relaxed);
        tell_once(path_, "cannot write the trace file", error);
    }
}

void trace_file::flush() {
    std::lock_guard guard(mutex_);
    if (fd_ >= 0 && pid_ == self()) {
        write_buffer();
    }
    buffer_.clear();
}

void trace_file::add(std::string_view line) {
    std::lock_guard guard(mutex_);
    if (pid_ != self()) {
        buffer_.clear();  // the lines of the process this one was forked from
        pid_ = self();
    }
    buffer_ += line;
    if (buffer_.size() >= trace_block) {
        write_buffer();
    }
}

void trace_file::before_fork() {
    mutex_.lock();
    if (fd_ >= 0 && pid_ == self()) {
        write_buffer();
    }
}

void trace_file::after_fork_in_parent() {
    mutex_.unlock();
}

void trace_file::after_fork_in_child() {
    buffer_.clear();
    mutex_.unlock();
}

void trace_file::open_for_process(const std::shared_ptr<trace_file>& opened, const char* path) {
    opened->open(path);
    {
        std::lock_guard guard(traced_mutex);
        traced = opened;
    }
    static std::once_flag registered;
    std::call_once(registered, [] {
        std::atexit([] {
            std::lock_guard guard(traced_mutex);
            if (auto live = traced.lock()) {
                live->flush();
            }
        });
        pthread_atfork(
            [] {
                traced_mutex.lock();
                forking = traced.lock();
                if (forking) {
                    forking->before_fork();
                }
            },
            [] {
                std::shared_ptr<trace_file> done = std::move(forking);
                if (done) {
                    done->after_fork_in_parent();
                }
                traced_mutex.unlock();
            },
            [] {
                process_id.store(0, std::memory_order_relaxed);
                std::shared_ptr<trace_file> done = std::move(forking);
                if (done) {
                    done->after_fork_in_child();
                }
                traced_mutex.unlock();
            });
    });
}

void trace_file::write_access(char kind, const std::string& core,
                              const qorl_hw_register_description* field, uint64_t value) {
    bool capturing = trace_capturing();
    if (!is_open() && !capturing) {
        return;
    }
    thread_local std::string line;
    line.clear();
    line += kind;
    line += ' ';
    line += core;
    if (field != nullptr) {
        line += ' ';
        put_hex(line, field->address);
        line += ' ';
        put_decimal(line, field->low);
        line += ' ';
        put_decimal(line, field->width);
        line += ' ';
        put_hex(line, value);
    }
    line += '\n';
    if (is_open()) {
        add(line);
    }
    if (capturing) {
        trace_capture(line);
    }
}

}  // namespace qorl::sim
