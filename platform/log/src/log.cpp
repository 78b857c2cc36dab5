/*
 * Passes a printf-style record to the installed handler or, without one, to standard error. An
 * ordinary record first goes through kept, which asks the set threshold, then the handler rule,
 * then QORL_LOG_LEVEL; qorl_log_is_kept gives the same answer without a record. A fatal record
 * skips that filter and ends in abort. The handler and the threshold are process-wide atomics, so
 * each can be replaced while other threads log.
 */
#include "qorl/log/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

const char* const level_names[] = {"error", "warning", "info", "debug"};

std::atomic<qorl_log_handler> installed_handler{nullptr};

// Must stay apart from -1, which is a real threshold that drops levels 0 to 3.
constexpr int unset_threshold = -2;
std::atomic<int> set_threshold{unset_threshold};

// -1: silent. Read once; the variable is a debugging aid for operators.
int default_threshold() {
    static const int threshold = [] {
        const char* text = std::getenv("QORL_LOG_LEVEL");
        // Takes one digit alone: "33" fails at its second character, and an empty text at its
        // first, before text[1] is looked at.
        if (text == nullptr || text[0] < '0' || text[0] > '3' || text[1] != '\0') {
            return -1;
        }
        return text[0] - '0';
    }();
    return threshold;
}

// Debug records (a line per byte read, per flash opened) would flood a
// handler's report, so a handler gets them only when asked for.
constexpr qorl_log_level debug_level = 3;

bool kept(qorl_log_level level, qorl_log_handler handler) {
    const int threshold = set_threshold.load();
    if (threshold != unset_threshold) {
        return level <= threshold;
    }
    if (handler != nullptr) {
        return level < debug_level || (level == debug_level && default_threshold() == debug_level);
    }
    return level <= default_threshold();
}

void write_to_stderr(qorl_log_level level, const char* function, const char* format,
                     va_list arguments) {
    // A message longer than 1023 characters is cut, as vsnprintf keeps the last byte for the
    // terminator.
    char message[1024];
    std::vsnprintf(message, sizeof message, format, arguments);
    const char* name = level >= 0 && level <= 3 ? level_names[level] : "log";
    std::fprintf(stderr, "[%s] %s: %s\n", name, function != nullptr ? function : "?", message);
}

}  // namespace

extern "C" void qorl_log_log(qorl_log_level level, const char* file, unsigned line,
                             const char* function, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // Loaded once, so that the filter and the call use the same handler even if another thread
    // exchanges it in between.
    qorl_log_handler handler = installed_handler.load();
    if (!kept(level, handler)) {
        // dropped
    } else if (handler != nullptr) {
        handler(level, file, line, function, format, arguments);
    } else {
        write_to_stderr(level, function, format, arguments);
    }
    va_end(arguments);
}

extern "C" void qorl_log_fatal(const char* file, unsigned line, const char* function,
                               const char* format, ...) {
    std::fflush(stdout);
    va_list arguments;
    va_start(arguments, format);
    if (qorl_log_handler handler = installed_handler.load()) {
        handler(0, file, line, function, format, arguments);
    } else {
        write_to_stderr(0, function, format, arguments);
    }
    va_end(arguments);
    std::abort();
}

extern "C" qorl_log_handler qorl_log_set_handler(qorl_log_handler handler) {
    return installed_handler.exchange(handler);
}

extern "C" void qorl_log_set_threshold(qorl_log_level max_level) {
    set_threshold.store(max_level < -1 ? unset_threshold : max_level);
}

extern "C" int qorl_log_is_kept(qorl_log_level level) {
    return kept(level, installed_handler.load()) ? 1 : 0;
}
