// The library's log records collected for a test.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

#include "qorl/log/log.h"

namespace qorl::testing {

struct log_record {
    int level;
    std::string message;
};

// Collects the log records of every level while alive, in place of the
// handler before it; the default levels are restored when it goes.
class log_capture {
  public:
    log_capture();
    ~log_capture();
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    static std::vector<log_record>& records();
    // How many records have that message, and whether one has.
    static size_t count(const std::string& message);
    static bool has(const std::string& message) { return count(message) != 0; }

  private:
    qorl_log_handler previous_ = nullptr;
};

// A log handler that writes each record to standard error as
// "[level N] TEXT": what a death test matches its child's end against.
void log_to_stderr(qorl_log_level level, const char* file, unsigned line, const char* function,
                   const char* format, va_list arguments);

}  // namespace qorl::testing
