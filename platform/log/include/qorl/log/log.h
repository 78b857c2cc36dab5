/* libqorl-log: log records with a process-wide handler. */
#ifndef QORL_LOG_LOG_H
#define QORL_LOG_LOG_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 errors, 1 failures and warnings of one operation, 2 unusual conditions,
 * 3 debugging details. */
typedef int qorl_log_level;

typedef void (*qorl_log_handler)(qorl_log_level level, const char* file, unsigned line,
                                 const char* function, const char* format, va_list arguments);

void qorl_log_log(qorl_log_level level, const char* file, unsigned line, const char* function,
                  const char* format, ...) __attribute__((format(printf, 5, 6)));

/* A level-0 record of an error the process cannot go on after, then abort():
 * the handler gets it when one is installed, else it goes to standard error
 * whatever QORL_LOG_LEVEL or the threshold says, so that the end is never
 * silent. Standard output is flushed first: what the program wrote before
 * reaches its reader whole. */
void qorl_log_fatal(const char* file, unsigned line, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5), noreturn));

/* Installs handler for the later records of levels 0 to 2, and of level 3
 * only when QORL_LOG_LEVEL is 3. NULL restores the default, which drops
 * records unless QORL_LOG_LEVEL (0 to 3) is set, and then writes those at or
 * below that level to standard error. Returns the previous handler. */
qorl_log_handler qorl_log_set_handler(qorl_log_handler handler);

/* Keeps exactly the later records at or below max_level, with or without a
 * handler; -1 drops all, and a value below -1 restores the default (see
 * qorl_log_set_handler). */
void qorl_log_set_threshold(qorl_log_level max_level);

/* Whether a record of that level would be kept, so that a caller can skip
 * building a costly message that nobody reads. */
int qorl_log_is_kept(qorl_log_level level);

#ifdef __cplusplus
}
#endif

#endif
