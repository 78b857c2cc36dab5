// The register trace: a line for each access, to QORL_SIM_TRACE and to the
// in-process capture.
#include <unistd.h>

#include <cerrno>
#include <string>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "sim/state.h"
#include "sim/trace.h"

namespace qorl::sim {

namespace {

constexpr size_t trace_block = 4096;

void write_all(int fd, std::string& buffer) {
    size_t done = 0;
    while (done < buffer.size()) {
        ssize_t written = ::write(fd, buffer.data() + done, buffer.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        done += static_cast<size_t>(written);
    }
    buffer.clear();
}

}  // namespace

void card::flush_trace() {
    std::lock_guard guard(trace_mutex_);
    if (trace_fd_ >= 0 && trace_pid_ == getpid()) {
        write_all(trace_fd_, trace_buffer_);
    }
    trace_buffer_.clear();
}

void card::trace(char kind, int core, const qorl_hw_register_description* field, uint64_t value) {
    bool capturing = trace_capturing();
    if (trace_fd_ < 0 && !capturing) {
        return;
    }
    char line[512];
    int length;
    const char* id = board_->cores[core].id.c_str();
    if (field != nullptr) {
        length =
            std::snprintf(line, sizeof line, "%c %s 0x%" PRIx64 " %u %u 0x%" PRIx64 "\n", kind, id,
                          field->address, unsigned{field->low}, unsigned{field->width}, value);
    } else {
        length = std::snprintf(line, sizeof line, "%c %s\n", kind, id);
    }
    if (length < 0) {
        return;
    }
    size_t size = std::min(static_cast<size_t>(length), sizeof line - 1);
    if (trace_fd_ >= 0) {
        std::lock_guard guard(trace_mutex_);
        if (trace_pid_ != getpid()) {
            trace_buffer_.clear();  // the lines of the process this one was forked from
            trace_pid_ = getpid();
        }
        trace_buffer_.append(line, size);
        if (trace_buffer_.size() >= trace_block) {
            write_all(trace_fd_, trace_buffer_);
        }
    }
    if (capturing) {
        trace_capture(std::string_view(line, size));
    }
}

}  // namespace qorl::sim
