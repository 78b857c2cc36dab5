// The output object as programs see it: the probe program runs a list of
// steps, and the tests check standard output, standard error and the status.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "output/output.h"
#include "qorl/testing/testing.h"

// POSIX leaves the declaration of this variable to the program. probe() reads it to build the
// environment of the child process.
extern char** environ;

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What one probe run left behind. The streams are kept apart, so the order of a line on one
// against a line on the other is lost and tests compare each by itself. status is the exit code,
// or 128 plus the signal number if a signal ended the child.
struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

// The probe with each of standard output and standard error on a pipe or on
// a pseudo-terminal (whose line ends come back as "\r\n": made "\n" again).
run_result probe(std::vector<std::string> const& steps,
                 std::map<std::string, std::string> variables = {}, bool out_tty = false,
                 bool err_tty = false) {
    // Looked up on the first call and kept for the later ones; it must outlive the argument list
    // below, which points into it.
    static std::string const path = qorl::testing::program_path("bsp-output-probe");
    // emplace leaves a name alone that the caller already gave, so these three are only defaults:
    // a test that passes QORL_LOG_LEVEL as "3" keeps its 3. Setting them for every run keeps the
    // tester's own terminal and log settings from changing the expected text.
    variables.emplace("COLORTERM", "");
    variables.emplace("TERM", "dumb");
    variables.emplace("QORL_LOG_LEVEL", "");
    // First index: 0 for standard output, 1 for standard error. Second index: 0 is the end read
    // here, 1 the end the child writes to.
    int fds[2][2];
    for (int s = 0; s < 2; ++s) {
        bool const tty = s == 0 ? out_tty : err_tty;
        // openpty gives the master first and the slave second, the same order as the read and
        // write ends of pipe, so the code below treats both kinds alike. Both calls return 0 on
        // success and set errno on failure.
        int const made =
            tty ? openpty(&fds[s][0], &fds[s][1], nullptr, nullptr, nullptr) : pipe(fds[s]);
        if (made != 0) {
            throw std::system_error(errno, std::generic_category(), "probe streams");
        }
    }
    // The inherited entries whose names are not in variables come first, then the ones from
    // variables. Leaving the old entry out matters: with a name listed twice, the child could find
    // the inherited value.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string const text = *entry;
        // The name is the text before the first '='. An entry without one gives npos, so its whole
        // text is compared.
        if (variables.count(text.substr(0, text.find('='))) == 0) {
            environment.push_back(text);
        }
    }
    for (auto const& [key, value] : variables) {
        environment.push_back(key + "=" + value);
    }
    // The pointers are borrowed from path and steps, which live until the child has its own copy
    // through execve. The cast only fits the parameter type; execve does not write to the strings.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (auto const& step : steps) {
        argv.push_back(const_cast<char*>(step.c_str()));
    }
    argv.push_back(nullptr);
    // Filled in a second pass, once environment has its final size. A push_back in between could
    // reallocate the vector and leave pointers to moved strings.
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    // The argument and environment arrays are complete before the fork, so the child has nothing
    // to allocate and makes only system calls until execve replaces it.
    pid_t const child = fork();
    if (child == 0) {
        // Standard input is at its end from the start, so a probe can neither wait for the
        // tester's keyboard nor take input from it.
        int const null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(fds[0][1], 1);
        dup2(fds[1][1], 2);
        execve(path.c_str(), argv.data(), envp.data());
        // Reached only if execve failed. _exit skips the exit handlers and the unwritten stdio
        // buffers copied from the test process; 127 is what shells return for a command that
        // cannot be run.
        _exit(127);
    }
    // The parent's copies of the writing ends must go, or the reads below would never meet the end
    // of the stream and the loop would not finish.
    close(fds[0][1]);
    close(fds[1][1]);
    run_result result;
    std::string* sinks[2] = {&result.out, &result.err};
    // Both streams are drained together. Reading one to its end first could hang: the child would
    // block on a full pipe for the other and never close the first.
    pollfd polled[2] = {{fds[0][0], POLLIN, 0}, {fds[1][0], POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
        // The timeout of -1 waits without limit. An interrupting signal does not end the loop;
        // another error does.
        if (poll(polled, 2, -1) < 0 && errno != EINTR) {
            break;
        }
        for (int s = 0; s < 2; ++s) {
            // poll skips a negative descriptor, which marks a stream already finished. The test is
            // for any event, not just POLLIN, because a closed writing end can be reported as a
            // hang-up alone, and the read must then run to see the end.
            if (polled[s].fd < 0 || polled[s].revents == 0) {
                continue;
            }
            char buffer[4096];
            ssize_t const n = read(polled[s].fd, buffer, sizeof buffer);
            // Zero is the end of a pipe. A negative result is treated as the end too.
            if (n > 0) {
                sinks[s]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(polled[s].fd);  // a pseudo-terminal ends with EIO
                polled[s].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    // Waiting comes after the reading: a child with more output than a pipe holds would never exit
    // while nobody reads.
    waitpid(child, &status, 0);
    // An exit code passes through unchanged; a child ended by signal 6 gives 134.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    for (int s = 0; s < 2; ++s) {
        if (s == 0 ? out_tty : err_tty) {
            std::string& text = *sinks[s];
            // Only the "\r" goes and the "\n" stays. Each search starts again from the front, so
            // "\r\r\n" also shrinks to "\n", in two rounds.
            for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) {
                text.erase(at, 1);
            }
        }
    }
    return result;
}

// The arguments are the insides of the two objects and the array, already escaped and without
// their outer brackets. Empty ones give {} and []: document("", "", "") is
// {"data":{},"status":{},"log":[]} and a line end.
std::string document(std::string const& data, std::string const& status, std::string const& log) {
    return R"({"data":{)" + data + R"(},"status":{)" + status + R"(},"log":[)" + log + "]}\n";
}

// Written out without document(), so the brackets, the order of the keys and the final line end
// which that helper assumes are checked on their own.
TEST(json_document, worked_example_byte_for_byte) {
    auto const result = probe({"json", "sensors", "exit"});
    EXPECT_EQ(result.out,
              "{\"data\":{\"Sensors\":{\"Info\":\"No sensors available\"}},\"status\":{\"success\":"
              "true},\"log\":[]}\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// The exit step still prints a whole document when no report and no log line came before it.
TEST(json_document, nothing_printed) {
    auto const result = probe({"json", "exit"});
    EXPECT_EQ(result.out, "{\"data\":{},\"status\":{\"success\":true},\"log\":[]}\n");
    EXPECT_EQ(result.status, 0);
}

// init-json sets its defaults before the first output::get(). The probe's own init calls for text
// and no colours come after it and must change nothing, or this run would print plain text.
TEST(json_document, defaults_set_before_the_first_use) {
    auto const result = probe({"init-json", "sensors", "error:E", "exit"});
    // The entry in the document holds the bare message; the colour codes appear only in the echo
    // on standard error.
    EXPECT_EQ(result.out, document(R"("Sensors":{"Info":"No sensors available"})",
                                   R"("success":true)", R"({"type":"error","message":"E"})"));
    EXPECT_EQ(result.err, "\033[31mE\033[0m\n");  // always, on a pipe
}

// The log entries as the document holds them: each a type and a message.
std::string log_of(std::vector<std::pair<std::string, std::string>> const& entries) {
    std::string log;
    for (auto const& [type, message] : entries) {
        // The comma goes in front of each entry but the first, so one entry has none and an empty
        // list gives "".
        if (!log.empty()) {
            log += ",";
        }
        // Nothing is escaped here, so the messages given must need no escaping in JSON.
        log += R"({"type":")" + type + R"(","message":")" + message + R"("})";
    }
    return log;
}

// An unfinished part waits until a log step, a record or the exit ends its line, while an error
// enters the list at once. With part:A, error:E, log:B the entries are therefore E and then AB,
// although standard error shows "AE" and "B".
TEST(json_document, log_queue_cases) {
    struct row {
        std::vector<std::string> steps;
        std::string status;
        std::string log;
        std::string err;  // echoes on the log stream and errors
        // 0 for the exits that report success and 1 for those that report failure, with or without
        // a message.
        int exit_status;
    };
    // The first row, traced: part:A leaves "A" open and is echoed without a line end, exit-fail:M
    // adds the error M and echoes "M\n", and then the open line is entered. So M stands before A
    // in the document, while standard error reads "AM\n".
    std::vector<row> const rows = {
        {{"part:A", "exit-fail:M"},
         R"("success":false,"message":"M")",
         log_of({{"error", "M"}, {"info", "A"}}),
         "AM\n",
         1},
        {{"part:A", "log:B", "exit"}, R"("success":true)", log_of({{"info", "AB"}}), "AB\n", 0},
        {{"part:A", "error:E", "log:B", "exit"},
         R"("success":true)",
         log_of({{"error", "E"}, {"info", "AB"}}),
         "AE\nB\n",
         0},
        {{"part:A", "exit"}, R"("success":true)", log_of({{"info", "A"}}), "A", 0},
        {{"exit-fail"}, R"("success":false)", "", "", 1},
        {{"exit-ok:M"}, R"("success":true,"message":"M")", log_of({{"info", "M"}}), "M\n", 0},
        // A record of the libraries ends the open line first.
        {{"part:A", "record:2:note", "log:B", "exit"},
         R"("success":true)",
         log_of({{"info", "A"}, {"info", "reader: note 2"}, {"info", "B"}}),
         "A\nreader: note 2\nB\n",
         0},
        {{"part:A", "record:0:bad", "log:B", "exit"},
         R"("success":true)",
         log_of({{"info", "A"}, {"error", "reader: bad 0"}, {"info", "B"}}),
         "A\nreader: bad 0\nB\n",
         0},
        {{"log:x", "part:y", "exit-fail:z"},
         R"("success":false,"message":"z")",
         log_of({{"info", "x"}, {"error", "z"}, {"info", "y"}}),
         "x\nyz\n",
         1},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.steps));
        // The format has to change before the first logging step, since log lines in text mode go
        // to standard output. No row prints a report, so the data object is empty for all of them.
        std::vector<std::string> steps{"json"};
        steps.insert(steps.end(), r.steps.begin(), r.steps.end());
        auto const result = probe(steps);
        EXPECT_EQ(result.out, document("", r.status, r.log));
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(result.status, r.exit_status);
    }
}

// In text mode log lines go to standard output and errors to standard error, the message of a
// failed exit included. A part and the log step after it share one line.
TEST(json_document, text_mode_log_lines) {
    auto const joined = probe({"part:A", "log:B", "exit"});
    EXPECT_EQ(joined.out, "AB\n");
    EXPECT_EQ(joined.err, "");
    auto const open_line = probe({"part:A", "exit"});
    EXPECT_EQ(open_line.out, "A");  // the line stays without its end
    auto const failed = probe({"log:L", "exit-fail:M"});
    EXPECT_EQ(failed.out, "L\n");
    EXPECT_EQ(failed.err, "M\n");
    EXPECT_EQ(failed.status, 1);
}

TEST(json_document, escaping_and_the_first_nul) {
    auto const result = probe({"json", "escapes", "exit"});
    EXPECT_EQ(result.out, document(R"("Quote \" and \\":{"Value":"a\"b\\c\nd\te\u0001",)"
                                   R"("Cut":"before"})",
                                   R"("success":true)", ""));
}

// How many replacements a bad sequence gives depends on its form. C3 before "(" gives one and
// keeps the bracket; the cut E2 82 gives one for both bytes; the surrogate ED A0 80 gives three,
// one a byte. The four-byte character at the end is valid and stays. Log messages are repaired in
// the same way.
TEST(json_document, invalid_utf8_becomes_replacement_characters) {
    auto const result = probe({"json", "invalid", "exit"});
    std::string const r = "\xef\xbf\xbd";
    EXPECT_EQ(result.out, document(R"("Serial )" + r + R"(":{"Vendor":"Ac)" + r + "(me " + r +
                                       " end " + r + r + r + " \xf0\x9f\x98\x80\"}",
                                   R"("success":true)",
                                   R"({"type":"error","message":"EEPROM )" + r + r + "\"}"));
}

// The four reports printed by "keyed" end up in one data object. A list element's name is stored
// under its key, even an empty key, and a loose stat becomes an object of its own. The section
// with a key of its own puts "Key":"direct" and its stats straight into the parent instead of
// opening an object.
TEST(json_document, nodes_of_each_kind) {
    auto const keyed = probe({"json", "keyed", "exit"});
    EXPECT_EQ(keyed.out, document(R"("accelerators":[{"Name":"sim0","ID":"0"},{"":"sim1"},)"
                                  R"({"Loose":"stat"}],"Key":"direct","Inline":"yes",)"
                                  R"("Empty":{},"Caption":[{"Item":"first","A":"1"}])",
                                  R"("success":true)", ""));
    // A table becomes an array under its heading, one object a row. The cell "pump" lacks is left
    // out here, where the text form shows "-". Numbers are written as strings, so the largest
    // 64-bit value keeps all its digits.
    auto const nested = probe({"json", "nested", "exit"});
    EXPECT_EQ(nested.out,
              document(R"("Root":{"A":"1","streams":[{"Name":"S0","Direction":"a2c",)"
                       R"("Max":"18446744073709551615"}],)"
                       R"("Sensor":[{"sensors":"fan","Reading":"12"},{"sensors":"pump"}]})",
                       R"("success":true)", ""));
    // Cells beyond the headings are dropped, as in text.
    auto const table = probe({"json", "table-utf8", "exit"});
    EXPECT_EQ(table.out, document(R"("Sensors":{"Sensor":[{"sensors":"fan","Reading":"12",)"
                                  "\"Tmp\xc2\xb0\":\"45\xc2\xb0\"},"
                                  R"({"sensors":"x","Reading":"1","Tmp)"
                                  "\xc2\xb0\":\"2\"}]}",
                                  R"("success":true)", ""));
}

// A report takes the format in force when it is printed: the one before "json" comes out as text
// and is missing from the data. Plain lines go to standard output even in JSON mode and precede
// the document, which is written at the exit. The expected text has no empty line for the newline
// step.
TEST(json_document, text_lines_stay_outside_and_text_reports_never_enter) {
    auto const result = probe({"sensors", "json", "line:hello", "newline", "exit"});
    EXPECT_EQ(result.out, "Sensors\n\tInfo: No sensors available\nhello\n" +
                              document("", R"("success":true)", ""));
}

// Level 0 is entered as an error and the levels above it as info. The level 3 record is missing
// from the first run and appears in the second, which raises QORL_LOG_LEVEL to 3.
TEST(json_document, library_records_reach_the_log) {
    auto const json = probe({"json", "record:0:bad", "record:2:note", "record:3:debug", "exit"});
    EXPECT_EQ(json.out, document("", R"("success":true)",
                                 R"({"type":"error","message":"reader: bad 0"},)"
                                 R"({"type":"info","message":"reader: note 2"})"));
    EXPECT_EQ(json.err, "reader: bad 0\nreader: note 2\n");
    auto const debug = probe({"json", "record:3:debug", "exit"}, {{"QORL_LOG_LEVEL", "3"}});
    EXPECT_EQ(debug.out,
              document("", R"("success":true)", R"({"type":"info","message":"reader: debug 3"})"));
    // In text mode the level picks the stream: 0 goes to standard error, 1 to standard output.
    auto const text = probe({"record:0:bad", "record:1:failed", "exit"});
    EXPECT_EQ(text.err, "reader: bad 0\n");
    EXPECT_EQ(text.out, "reader: failed 1\n");
}

// Without the forced line end, the first record would be glued to "A". The error record goes to
// the other stream, yet it closes the open line as well, so B starts a new one.
TEST(text_output, a_record_ends_the_open_line) {
    auto const info = probe({"part:A", "record:1:failed", "log:B", "exit"});
    EXPECT_EQ(info.out, "A\nreader: failed 1\nB\n");
    auto const error = probe({"part:A", "record:0:bad", "log:B", "exit"});
    EXPECT_EQ(error.out, "A\nB\n");
    EXPECT_EQ(error.err, "reader: bad 0\n");
}

// Calls the function directly, without a probe. Printable ASCII stays, the backslash too, so the
// result cannot be turned back without doubt: a text that already holds "\x1b" looks like an
// escaped one. Other bytes to escape become \x and two lower-case hex digits each.
TEST(text_output, hardware_texts_are_escaped) {
    struct row {
        // A std::string with a given length, because one row holds a NUL that would end a plain
        // literal.
        std::string text;
        std::string shown;
    };
    for (row const& r : {
             row{"QSIM-0001 A/B \\ ~", "QSIM-0001 A/B \\ ~"},
             row{"a\x1b[2Jb", "a\\x1b[2Jb"},
             row{"line\nnext\r\t", "line\\x0anext\\x0d\\x09"},
             row{std::string("nul\0\x7f", 5), "nul\\x00\\x7f"},
             // Valid UTF-8 stays, C1 controls do not.
             row{"45\xc2\xb0"
                 "C \xc3\xa9",
                 "45\xc2\xb0"
                 "C \xc3\xa9"},
             row{"\xc2\x85\xc2\x9b", "\\xc2\\x85\\xc2\\x9b"},
             // Invalid bytes, a cut sequence, an overlong form.
             row{"\xff\xfeX", "\\xff\\xfeX"},
             row{"\xe2\x82", "\\xe2\\x82"},
             row{"\xc0\xaf", "\\xc0\\xaf"},
         }) {
        EXPECT_EQ(qorl::bsp::escaped_text(r.text), r.shown) << r.shown;
    }
}

// The simulated core has the major number 3, which the driver refuses. Two errors follow in order:
// the record the driver logs, then the exception's text, which the probe passes to error(). The
// status remains a success, since errors alone do not change it.
TEST(json_document, a_driver_error_record_becomes_an_error_line) {
    qorl::testing::sim_environment sim(R"({"accelerators": [{"name": "a", "mmios": [{"root":
        {"hwid": 1, "children": [{"hwid": 106, "major": 3, "base": "0x1000"}]}}]}]})");
    auto const result = probe({"json", "top", "exit"}, sim.variables());
    std::string const record =
        "qorl_hw_top_create: Failed to create HW top: major descriptor mismatch";
    EXPECT_EQ(result.out, document("", R"("success":true)",
                                   R"({"type":"error","message":")" + record +
                                       R"("},)"
                                       R"({"type":"error","message":"Failed to create hw_top )"
                                       R"(subsystem: Invalid argument"})"));
    EXPECT_EQ(result.err, record + "\nFailed to create hw_top subsystem: Invalid argument\n");
}

// The record is made while static objects are destroyed, after the output object is gone, so it
// must arrive in the log library's own format. Level 0 still passes a QORL_LOG_LEVEL of 0.
TEST(json_document, a_late_record_reaches_the_default_handler) {
    auto const result = probe({"late", "exit"}, {{"QORL_LOG_LEVEL", "0"}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "[error] late_logger: late record\n");
    EXPECT_EQ(result.out, "");
}

// Row names are set to the left and cells to the right, with a space on either side. "temperature"
// has 11 characters, so its border is 13 long. A missing cell shows "-", and a column with an
// empty heading still leaves room for it.
TEST(text_output, tables_byte_for_byte) {
    struct row {
        char const* report;
        std::string lines;
    };
    std::vector<row> const rows = {
        {"table",
         "\t┌────────┬─────────┐\n"
         "\t│ Sensor │ Reading │\n"
         "\t├────────┼─────────┤\n"
         "\t│ fan    │      12 │\n"
         "\t└────────┴─────────┘\n"},
        {"table-missing",
         "\t┌─────────────┬─────────┬──────┐\n"
         "\t│ Sensor      │ Reading │ Unit │\n"
         "\t├─────────────┼─────────┼──────┤\n"
         "\t│ fan         │      12 │    - │\n"
         "\t│ temperature │       - │    - │\n"
         "\t└─────────────┴─────────┴──────┘\n"},
        {"table-empty",
         "\t┌────────┬─────────┐\n"
         "\t│ Sensor │ Reading │\n"
         "\t├────────┼─────────┤\n"
         "\t└────────┴─────────┘\n"},
        {"table-utf8",
         "\t┌────────┬─────────┬───────┐\n"
         "\t│ Sensor │ Reading │ Tmp°  │\n"
         "\t├────────┼─────────┼───────┤\n"
         "\t│ fan    │      12 │   45° │\n"
         "\t│ x      │       1 │     2 │\n"
         "\t└────────┴─────────┴───────┘\n"},
        {"table-bare",
         "\t┌────────┬───┐\n"
         "\t│ Sensor │   │\n"
         "\t├────────┼───┤\n"
         "\t│ fan    │ - │\n"
         "\t└────────┴───┘\n"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.report);
        // No exit step is needed: text reports are written as they are printed, and the probe then
        // returns 0 by itself.
        auto const result = probe({r.report});
        EXPECT_EQ(result.out, "Sensors\n" + r.lines);
        EXPECT_EQ(result.status, 0);
    }
}

// Names are padded to the longest stat name of the same section: "ID" gets nine spaces to match
// the 11 characters of "Board model". "Count" lies in a child section and is aligned by itself.
TEST(text_output, stat_names_line_up_within_their_container) {
    auto const plain = probe({"ids"});
    EXPECT_EQ(plain.out,
              "Board\n"
              "\tID         : 4464\n"
              "\tBoard model: xilinx_u50\n"
              "\tClocks\n"
              "\t\tCount: 2\n");
    // Tabs, reset, name, spaces, colon, value colour, value, reset, reset.
    auto const coloured = probe({"color=always", "ids"});
    EXPECT_THAT(coloured.out, HasSubstr("\t\033[0mID         : \033[33m4464\033[0m\033[0m\n"));
    EXPECT_THAT(coloured.out, HasSubstr("\033[1mBoard\033[0m\n"));
    // The list's own name is not printed, but it still takes a level: the list is at depth 1, so
    // S0 stands at two tabs and its stats at three.
    auto const nested = probe({"nested"});
    EXPECT_EQ(nested.out,
              "Root\n"
              "\tA: 1\n"
              "\t\tS0\n"
              "\t\t\tDirection: a2c\n"
              "\t\t\tMax      : 18446744073709551615\n"
              "\t┌────────┬─────────┐\n"
              "\t│ Sensor │ Reading │\n"
              "\t├────────┼─────────┤\n"
              "\t│ fan    │      12 │\n"
              "\t│ pump   │       - │\n"
              "\t└────────┴─────────┘\n");
    // Keys belong to JSON only. The text shows "sim0" and "direct" without "Name" or "Key", while
    // the caption list, unlike the plain one, prints its heading.
    auto const keyed = probe({"keyed"});
    EXPECT_EQ(keyed.out,
              "\tsim0\n\t\tID: 0\n\tsim1\n\tLoose: stat\n"
              "direct\n\tInline: yes\n"
              "Empty\n"
              "Caption\n\tfirst\n\t\tA: 1\n");
}

// In automatic mode each stream is judged by its own terminal, so one may be coloured and the
// other not. The other two modes ignore what the streams are connected to.
TEST(text_output, colour_matrix) {
    std::string const red = "\033[31m";
    std::string const reset = "\033[0m";
    struct row {
        char const* mode;
        bool out_tty;
        bool err_tty;
        bool out_coloured;
        bool err_coloured;
    };
    std::vector<row> const rows = {
        {"color=never", true, true, false, false},  {"color=never", false, false, false, false},
        {"color=always", false, false, true, true}, {"color=always", true, true, true, true},
        {"color=auto", true, false, true, false},   {"color=auto", false, true, false, true},
        {"color=auto", false, false, false, false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(std::string(r.mode) + (r.out_tty ? " out-tty" : "") +
                     (r.err_tty ? " err-tty" : ""));
        auto const result =
            probe({r.mode, "red:R", "log:L", "error:E", "exit"}, {}, r.out_tty, r.err_tty);
        if (r.out_coloured) {
            // The reset comes before the line end, so no colour runs into the next line.
            EXPECT_EQ(result.out, red + "R" + reset + "\n\033[32mL" + reset + "\n");
        } else {
            EXPECT_EQ(result.out, "R\nL\n");
        }
        if (r.err_coloured) {
            EXPECT_EQ(result.err, red + "E" + reset + "\n");
        } else {
            EXPECT_EQ(result.err, "E\n");
        }
    }
}

// JSON overrides even color=always on standard output, as escape codes would break the document
// for a parser.
TEST(text_output, json_keeps_standard_output_plain) {
    for (char const* mode : {"color=auto", "color=always"}) {
        SCOPED_TRACE(mode);
        auto const result =
            probe({mode, "json", "ids", "log:L", "error:E", "exit"}, {}, false, true);
        EXPECT_THAT(result.out, Not(HasSubstr("\033")));
        EXPECT_EQ(result.out, document(R"("Board":{"ID":"4464","Board model":"xilinx_u50",)"
                                       R"("Clocks":{"Count":"2"}})",
                                       R"("success":true)",
                                       R"({"type":"info","message":"L"},)"
                                       R"({"type":"error","message":"E"})"));
        // Log and error lines on a terminal's standard error keep their colours.
        EXPECT_EQ(result.err, "\033[32mL\033[0m\n\033[31mE\033[0m\n");
    }
    // The same holds for a plain coloured line in JSON mode, even with standard output on a
    // terminal.
    auto const terminal = probe({"json", "red:R", "exit"}, {}, true, false);
    EXPECT_THAT(terminal.out, Not(HasSubstr("\033")));
}

// COLORTERM is looked at first and only has to contain "truecolor", as the last row shows. "24bit"
// does not count, so that row falls back to TERM, where "256color" selects the 256-colour codes
// and anything else the basic ones.
TEST(text_output, palettes_follow_colorterm_and_term) {
    struct row {
        char const* colorterm;
        char const* term;
        std::string red;
    };
    std::vector<row> const rows = {
        {"truecolor", "xterm-256color", "\033[38;2;204;121;167m"},
        {"24bit", "xterm-256color", "\033[38;5;175m"},
        {"", "screen-256color", "\033[38;5;175m"},
        {"", "xterm", "\033[31m"},
        {"x-truecolor-y", "dumb", "\033[38;2;204;121;167m"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(std::string(r.colorterm) + " " + r.term);
        // Colours are forced because both streams are pipes here, which automatic mode would leave
        // plain.
        auto const result =
            probe({"color=always", "red:R"}, {{"COLORTERM", r.colorterm}, {"TERM", r.term}});
        EXPECT_EQ(result.out, r.red + "R\033[0m\n");
    }
}

// Zero stands for no terminal and comes without a message. On a pseudo-terminal only the absence
// of the error text is checked, as the width depends on how the system sets up a new terminal.
TEST(text_output, terminal_width) {
    auto const piped = probe({"width"});
    EXPECT_EQ(piped.out, "0\n");
    EXPECT_EQ(piped.err, "");
    auto const terminal = probe({"width"}, {}, true, false);
    EXPECT_THAT(terminal.err, Not(HasSubstr("Error getting terminal size")));
}

}  // namespace
