/*
 * Collects log messages in memory while a log_capture object lives, or prints them to standard
 * error. The handler is a plain function without an object to write to, so records sit in one
 * static list that each new capture empties.
 */
#include "qorl/testing/log_capture.h"

#include <cstdarg>
#include <cstdio>

namespace qorl::testing {
namespace {

void collect(qorl_log_level level, const char*, unsigned, const char*, const char* format,
             va_list arguments) {
    // Longer messages are cut to 511 characters.
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    log_capture::records().push_back({level, text});
}

}  // namespace

void log_to_stderr(qorl_log_level level, const char*, unsigned, const char*, const char* format,
                   va_list arguments) {
    std::fprintf(stderr, "[level %d] ", level);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
}

log_capture::log_capture() {
    records().clear();
    previous_ = qorl_log_set_handler(collect);
    // Debug records too, which a handler only gets when asked for.
    qorl_log_set_threshold(3);
}

// The records outlast the object, until the next capture clears them.
log_capture::~log_capture() {
    qorl_log_set_threshold(-2);
    qorl_log_set_handler(previous_);
}

std::vector<log_record>& log_capture::records() {
    static std::vector<log_record> list;
    return list;
}

// Counts messages equal to the whole text, not those containing it.
size_t log_capture::count(const std::string& message) {
    size_t n = 0;
    for (const log_record& record : records()) {
        n += record.message == message ? 1 : 0;
    }
    return n;
}

}  // namespace qorl::testing
