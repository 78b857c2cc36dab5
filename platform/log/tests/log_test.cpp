/*
 * Checks which records are kept, by handler, threshold and QORL_LOG_LEVEL, through the ends of
 * child processes. The library reads the variable once a process, so each combination needs a
 * child of its own, with the variable set before the child logs. Results come back as an exit
 * status, where the levels received are packed as bits, or as text on standard error matched
 * whole. The parent installs no handler and sets no threshold, so one case leaves neither behind
 * for the next.
 */
#include "qorl/log/log.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::vector<int>& levels() {
    static std::vector<int> list;
    return list;
}

void keep_level(qorl_log_level level, const char*, unsigned, const char*, const char*, va_list) {
    levels().push_back(level);
}

// Logs one record of each level through the handler; the exit status packs
// the levels it received, one bit a level.
[[noreturn]] void log_every_level() {
    levels().clear();
    qorl_log_set_handler(keep_level);
    for (int level = 0; level <= 3; ++level) {
        qorl_log_log(level, __FILE__, __LINE__, __func__, "record %d", level);
    }
    // Levels 0, 1 and 2 give 1 + 2 + 4 = 7, or 0b0111; all four give 15, well within the eight
    // bits an exit status carries.
    int bits = 0;
    for (int level : levels()) {
        bits |= 1 << level;
    }
    std::exit(bits);
}

class log_levels : public ::testing::Test {
  protected:
    // Each case runs in a fresh process, which reads QORL_LOG_LEVEL anew.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override { unsetenv("QORL_LOG_LEVEL"); }
};

TEST_F(log_levels, a_handler_gets_debug_records_only_at_level_3) {
    struct row {
        const char* variable;  // QORL_LOG_LEVEL, or null for unset
        int received;          // one bit a level
    };
    // The values 4 and 33 are not one digit from 0 to 3, so they act as unset; 0 does not silence
    // a handler, which still gets levels 0 to 2.
    for (const row& r : {row{nullptr, 0b0111}, row{"0", 0b0111}, row{"2", 0b0111}, row{"3", 0b1111},
                         row{"4", 0b0111}, row{"33", 0b0111}}) {
        SCOPED_TRACE(r.variable != nullptr ? r.variable : "unset");
        if (r.variable != nullptr) {
            setenv("QORL_LOG_LEVEL", r.variable, 1);
        } else {
            unsetenv("QORL_LOG_LEVEL");
        }
        EXPECT_EXIT(log_every_level(), ::testing::ExitedWithCode(r.received), "");
    }
}

TEST_F(log_levels, is_kept_follows_the_handler_rule) {
    // The status is 2 for level 2 kept plus 1 for level 3 kept: 2 here with the variable unset, 3
    // below with it at 3.
    EXPECT_EXIT(
        {
            qorl_log_set_handler(keep_level);
            std::exit(qorl_log_is_kept(2) * 2 + qorl_log_is_kept(3));
        },
        ::testing::ExitedWithCode(2), "");
    setenv("QORL_LOG_LEVEL", "3", 1);
    EXPECT_EXIT(
        {
            qorl_log_set_handler(keep_level);
            std::exit(qorl_log_is_kept(2) * 2 + qorl_log_is_kept(3));
        },
        ::testing::ExitedWithCode(3), "");
}

TEST_F(log_levels, a_set_threshold_decides_for_the_handler) {
    EXPECT_EXIT(
        {
            qorl_log_set_threshold(3);
            log_every_level();
        },
        ::testing::ExitedWithCode(0b1111), "");
    // A threshold of 1 also narrows what a handler gets: levels 0 and 1, so 1 + 2 = 3.
    EXPECT_EXIT(
        {
            qorl_log_set_threshold(1);
            log_every_level();
        },
        ::testing::ExitedWithCode(0b0011), "");
}

TEST_F(log_levels, without_a_handler_the_variable_decides) {
    setenv("QORL_LOG_LEVEL", "1", 1);
    EXPECT_EXIT(
        {
            qorl_log_log(1, __FILE__, __LINE__, "reader", "kept %d", 1);
            qorl_log_log(2, __FILE__, __LINE__, "reader", "dropped");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^\\[warning\\] reader: kept 1\n$");
}

// The record before an abort is never dropped: without a handler it is on
// standard error, once, whatever QORL_LOG_LEVEL and the threshold say; a
// handler gets it as any record.
TEST_F(log_levels, a_fatal_record_is_never_dropped) {
    struct row {
        const char* variable;  // QORL_LOG_LEVEL, or null for unset
        int threshold;         // below -1: none set
    };
    // -2 leaves the threshold unset, so the variable alone would decide; -1 would drop an ordinary
    // record, even with the variable at 3.
    for (const row& r : {row{nullptr, -2}, row{nullptr, -1}, row{"0", -2}, row{"3", -1}}) {
        SCOPED_TRACE(r.variable != nullptr ? r.variable : "unset");
        if (r.variable != nullptr) {
            setenv("QORL_LOG_LEVEL", r.variable, 1);
        } else {
            unsetenv("QORL_LOG_LEVEL");
        }
        EXPECT_EXIT(
            {
                qorl_log_set_threshold(r.threshold);
                qorl_log_fatal(__FILE__, __LINE__, "unlock", "Failed to unlock %s core: %s", "TEST",
                               "Input/output error");
            },
            ::testing::KilledBySignal(SIGABRT),
            "^\\[error\\] unlock: Failed to unlock TEST core: Input/output error\n$");
    }
    // The handler gets the record as level 0 despite the threshold of -1, and adds no newline, so
    // the pattern ends without one.
    EXPECT_EXIT(
        {
            qorl_log_set_threshold(-1);
            qorl_log_set_handler([](qorl_log_level level, const char*, unsigned, const char*,
                                    const char* format, va_list arguments) {
                std::fprintf(stderr, "handled %d: ", level);
                std::vfprintf(stderr, format, arguments);
            });
            qorl_log_fatal(__FILE__, __LINE__, "unlock", "Failed to unlock %s core", "TEST");
        },
        ::testing::KilledBySignal(SIGABRT), "^handled 0: Failed to unlock TEST core$");
}

}  // namespace
