// The arp scope: server and client settings and the table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "tool.h"

namespace qorl::config_test {
namespace {

// The rows go down the command's grammar word by word. A missing word is answered with what was
// expected, an unknown one is named with a pointer to the help, and one too many is called
// spurious. Values are checked in two places: 70000 is refused while it is parsed, but 5000 fits
// in 16 bits and is refused later with ERANGE. Numbers are plain digits, so 1e3 is not read as
// 1000. A well-formed address that is not in the table gives ESRCH from find.
INSTANTIATE_TEST_SUITE_P(
    arp, failing_command,
    ::testing::Values(
        failure_case{words("arp enable"),
                     "Unknown ACTION 'enable', try 'qorl-net-hw-config arp help'"},
        failure_case{words("arp set"), "Expected { server | reply_timeout }"},
        failure_case{words("arp set time 5"),
                     "Unknown attribute 'time', try 'qorl-net-hw-config arp help'"},
        failure_case{words("arp set server"), "Expected { enable | disable }"},
        failure_case{words("arp set server on"),
                     "Unknown attribute 'on', try 'qorl-net-hw-config arp help'"},
        failure_case{words("arp set server enable now"), "Spurious argument 'now'"},
        failure_case{words("arp set reply_timeout"), "Expected TIMEOUT_MS"},
        // Too large for 16 bits, or no number: refused, never cut.
        failure_case{words("arp set reply_timeout 70000"),
                     "Invalid TIMEOUT_MS (70000), expected a number from 0 to 65535"},
        failure_case{words("arp set reply_timeout soon"),
                     "Invalid TIMEOUT_MS (soon), expected a number from 0 to 65535"},
        failure_case{words("arp set reply_timeout 100 extra"), "Spurious argument 'extra'"},
        // The card takes at most 4095 ms.
        failure_case{words("arp set reply_timeout 5000"), errno_text(ERANGE)},
        failure_case{words("arp table"), "Expected { show | add | delete | find | set | flush }"},
        failure_case{words("arp table list"),
                     "Unknown ACTION 'list', try 'qorl-net-hw-config arp help'"},
        failure_case{words("arp table show extra"), "Spurious argument 'extra'"},
        failure_case{words("arp table add"), "Expected IP_ADDR"},
        failure_case{words("arp table add 10.0.0.1"), "Expected MAC_ADDR"},
        failure_case{words("arp table add 10.0.0.300 00:11:22:33:44:55"),
                     "Invalid IP_ADDR (10.0.0.300), expected four numbers from 0 to 255, such as "
                     "192.168.1.1"},
        failure_case{words("arp table add 10.0.0.1 00:11:22:33:44"),
                     "Invalid MAC_ADDR (00:11:22:33:44), expected six hexadecimal bytes, such as "
                     "00:0a:35:00:00:01"},
        failure_case{words("arp table find 10.0.0.1.1"),
                     "Invalid IP_ADDR (10.0.0.1.1), expected four numbers from 0 to 255, such as "
                     "192.168.1.1"},
        failure_case{words("arp table add 10.0.0.1 00:11:22:33:44:55 extra"),
                     "Spurious argument 'extra'"},
        failure_case{words("arp table delete"), "Expected IP_ADDR"},
        failure_case{words("arp table delete 10.0.0.1 extra"), "Spurious argument 'extra'"},
        failure_case{words("arp table find"), "Expected IP_ADDR"},
        failure_case{words("arp table find 10.0.0.1 extra"), "Spurious argument 'extra'"},
        failure_case{words("arp table find 10.0.0.1"), errno_text(ESRCH)},
        failure_case{words("arp table set"), "Expected lifetime"},
        failure_case{words("arp table set time 5"),
                     "Unknown ACTION 'time', try 'qorl-net-hw-config arp help'"},
        failure_case{words("arp table set lifetime"), "Expected LIFETIME_S"},
        failure_case{words("arp table set lifetime 65536"),
                     "Invalid LIFETIME_S (65536), expected a number from 0 to 65535"},
        failure_case{words("arp table set lifetime 1e3"),
                     "Invalid LIFETIME_S (1e3), expected a number from 0 to 65535"},
        failure_case{words("arp table flush all"),
                     "Unknown ACTION 'all', try 'qorl-net-hw-config arp help'"},
        failure_case{words("arp table flush dynamic now"), "Spurious argument 'now'"},
        // A UDP STD stack has no table.
        failure_case{words("-t udp_std arp table show"), errno_text(ENOSYS)}));

// Adds nothing to config_tool but a suite name of its own for the tests below.
class arp_scope : public config_tool {};

TEST_F(arp_scope, show_reports_the_settings_and_the_table) {
    // The values set here differ from the defaults (enabled, 1000 and 300), so a report that
    // printed defaults would not pass.
    change(words("arp set server disable"));
    change(words("arp set reply_timeout 250"));
    change(words("arp table set lifetime 60"));
    change(words("arp table add 10.0.0.1 00:11:22:33:44:55"));
    change(words("arp table add 10.0.0.2 00:11:22:33:44:66"));
    program_result result = run(words("arp show"));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "server: disabled\nreply_timeout: 250\ndynamic entry lifetime: 60\narp table:\n"
              "\t10.0.0.1\t00:11:22:33:44:55\n\t10.0.0.2\t00:11:22:33:44:66\n");
    EXPECT_EQ(result.err, "");

    // The table's own report is the second part of the scope's report: the lifetime and the
    // entries, without the server and timeout lines.
    EXPECT_EQ(run(words("arp table show")).out,
              "dynamic entry lifetime: 60\narp table:\n"
              "\t10.0.0.1\t00:11:22:33:44:55\n\t10.0.0.2\t00:11:22:33:44:66\n");

    change(words("arp set server enable"));
    EXPECT_THAT(run(words("arp show")).out, ::testing::StartsWith("server: enabled\n"));
}

TEST_F(arp_scope, show_with_a_spurious_word_fails_after_the_settings) {
    change(words("arp set reply_timeout 70"));
    // The extra word is noticed after the settings are printed, so the run fails with part of its
    // output already written. The lifetime and the table are missing from it.
    program_result result = run(words("arp show extra"));
    expect_output(result, 1, "server: enabled\nreply_timeout: 70\n",
                  "Spurious argument 'extra'.\n");
}

TEST_F(arp_scope, add_find_delete_and_flush) {
    change(words("arp table add 10.0.0.1 00:11:22:33:44:55"));
    // The same address with another MAC is refused and not taken as an update. The find below
    // still gives the MAC ending in 55, so the first entry was not touched.
    program_result again = run(words("arp table add 10.0.0.1 00:11:22:33:44:77"));
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, errno_text(EEXIST) + ".\n");

    program_result found = run(words("arp table find 10.0.0.1"));
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.out, "00:11:22:33:44:55\n");

    change(words("arp table add 10.0.0.2 00:11:22:33:44:66"));
    change(words("arp table delete 10.0.0.1"));
    EXPECT_EQ(run(words("arp table show")).out,
              "dynamic entry lifetime: 300\narp table:\n\t10.0.0.2\t00:11:22:33:44:66\n");
    // An address that is not there is no error.
    change(words("arp table delete 10.0.0.1"));

    // Entries added by hand are static: only a full flush removes them.
    change(words("arp table add 10.0.0.3 00:11:22:33:44:88"));
    change(words("arp table flush dynamic"));
    std::string const table = run(words("arp table show")).out;
    EXPECT_THAT(table, ::testing::StartsWith("dynamic entry lifetime: 300\narp table:\n"));
    EXPECT_THAT(table, ::testing::HasSubstr("\t10.0.0.2\t00:11:22:33:44:66\n"));
    EXPECT_THAT(table, ::testing::HasSubstr("\t10.0.0.3\t00:11:22:33:44:88\n"));
    change(words("arp table flush"));
    // The full flush empties the table but leaves the lifetime, a setting, at 300.
    EXPECT_EQ(run(words("arp table show")).out, "dynamic entry lifetime: 300\narp table:\n");
}

TEST_F(arp_scope, each_stack_keeps_its_own_settings) {
    // Three stacks are changed, each in a different setting, so a change that reached the wrong
    // stack would show up in the reports below.
    change(words("-t tcp_std arp set reply_timeout 123"));
    change(words("-t udp_std arp set server disable"));
    change(words("-t udp_ull arp table add 10.0.0.5 00:11:22:33:44:55"));
    // TCP STD has its own timeout of 123, but neither the disabled server of UDP STD nor the entry
    // of UDP ULL.
    EXPECT_EQ(run(words("-t tcp_std arp show")).out,
              "server: enabled\nreply_timeout: 123\ndynamic entry lifetime: 300\narp table:\n");
    // TCP ULL was not changed, so it reports the defaults.
    EXPECT_EQ(run(words("-t tcp_ull arp show")).out,
              "server: enabled\nreply_timeout: 1000\ndynamic entry lifetime: 300\narp table:\n");
    // The entry was added with "-t udp_ull" and is found with "-s 1": both options lead to the
    // same stack.
    EXPECT_EQ(run(words("-s 1 arp table find 10.0.0.5")).out, "00:11:22:33:44:55\n");

    // Without a table the report stops after the settings.
    program_result udp_std = run(words("-t udp_std arp show"));
    expect_output(udp_std, 1, "server: disabled\nreply_timeout: 1000\n",
                  errno_text(ENOSYS) + ".\n");
}

// Only an empty position is skipped. A position whose read fails otherwise
// ends the report and the flush with the error, after what was written, and
// the flush deletes nothing it could not read.
TEST_F(arp_scope, an_unreadable_table_fails_show_and_flush) {
    // The type selects the stack on the command line, while core names the simulated core that
    // gets the fault. For TCP ULL that is the sub-core 505, for TCP STD the stack's own core.
    struct {
        char const* type;
        char const* core;
        int kind;
        int error;
        qorl_hw_register_description field{};  // only read faults name one
    } const cases[] = {
        // The address that the table's read command answers.
        {"tcp_ull", "tcp_ull/505", QORL_SIM_FAULT_READ, EIO, {0x68, 0, 32}},
        {"tcp_ull", "tcp_ull/505", QORL_SIM_FAULT_LOCK, EAGAIN},
        {"tcp_std", "tcp_std", QORL_SIM_FAULT_LOCK, EAGAIN},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.core);
        // Two cases use TCP ULL and add the same addresses. On a board that still held them, the
        // second add would fail with EEXIST, so each case asks for the default board again.
        use_board(std::nullopt);
        std::vector<std::string> const stack{"-t", c.type, "arp", "table"};
        // Puts the stack's selection in front of the words: for TCP ULL, "show" becomes "-t
        // tcp_ull arp table show". The prefix is copied, so one command leaves nothing behind for
        // the next.
        auto command = [&](std::string const& text) {
            std::vector<std::string> arguments = stack;
            for (std::string const& word : words(text)) {
                arguments.push_back(word);
            }
            return arguments;
        };
        change(command("add 10.0.0.1 00:11:22:33:44:55"));
        change(command("add 10.0.0.2 00:11:22:33:44:66"));
        // The fault is set after the two adds, which need the table themselves.
        fault(c.core, c.kind, c.error, c.field);

        // The lifetime and the heading are written before the first position is read, so they
        // appear although the run fails. No entry follows, since the report stops at the error and
        // does not go on to the next position.
        program_result show = run(command("show"));
        expect_output(show, 1, "dynamic entry lifetime: 300\narp table:\n",
                      errno_text(c.error) + ".\n");

        // A flush that took the failed read for an empty position would end with status 0 and
        // claim a cleared table.
        program_result flush = run(command("flush"));
        expect_output(flush, 1, "", errno_text(c.error) + ".\n");

        // The fault must go before the table can be read again. Both entries are then still there,
        // which shows that the failed flush deleted neither.
        clear_faults(c.core);
        EXPECT_EQ(run(command("show")).out,
                  "dynamic entry lifetime: 300\narp table:\n"
                  "\t10.0.0.1\t00:11:22:33:44:55\n\t10.0.0.2\t00:11:22:33:44:66\n");
    }
}

// EBUSY is an empty position only as the core's answer for that position: a
// lock, register write or command poll that fails with EBUSY ends the report
// and the flush with its error, like any other failure, and the flush deletes
// nothing.
TEST_F(arp_scope, a_busy_call_is_no_empty_position) {
    // Each row makes one library call fail with EBUSY, written as call=errno. The errno is the
    // same one that marks an empty position, so the tool has to tell the two apart by where it
    // came from.
    struct {
        char const* type;
        char const* faults;
    } const cases[] = {
        {"tcp_ull", "qorl_hw_core_lock=EBUSY"},
        {"tcp_ull", "qorl_hw_write=EBUSY"},
        {"tcp_ull", "qorl_hw_poll_until_equal_to=EBUSY"},
        {"tcp_std", "qorl_hw_core_lock=EBUSY"},
        {"tcp_std", "qorl_hw_write=EBUSY"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.faults);
        use_board(std::nullopt);
        change({"-t", c.type, "arp", "table", "add", "10.0.0.1", "00:11:22:33:44:55"});

        // The fault goes with this run. The plain run at the end of the loop reads the same table
        // without trouble.
        program_result show = run_failing(c.faults, {"-t", c.type, "arp", "show"});
        EXPECT_EQ(show.status, 1);
        // The settings and the table's heading get through, so the failure strikes while the
        // entries are read. If EBUSY were taken for an empty position, the same output would come
        // with status 0 and hide the entry.
        EXPECT_EQ(show.out,
                  "server: enabled\nreply_timeout: 1000\ndynamic entry lifetime: 300\n"
                  "arp table:\n");
        EXPECT_EQ(show.err, errno_text(EBUSY) + ".\n");

        program_result flush = run_failing(c.faults, {"-t", c.type, "arp", "table", "flush"});
        EXPECT_EQ(flush.status, 1);
        EXPECT_EQ(flush.err, errno_text(EBUSY) + ".\n");

        // The entry is still in place after the failed flush.
        EXPECT_EQ(run({"-t", c.type, "arp", "table", "show"}).out,
                  "dynamic entry lifetime: 300\narp table:\n\t10.0.0.1\t00:11:22:33:44:55\n");
    }
}

// An add whose command reached the card, but whose end was not seen, may have
// added the entry: its error says so, and a retry finds the entry. One that
// failed before its command reached the card reports the error alone.
TEST_F(arp_scope, a_failed_add_says_when_the_entry_may_be_in_place) {
    // The add's scan polls each of the table's 16 positions first.
    program_result unseen = run_failing("qorl_hw_poll_until_equal_to=ETIMEDOUT:1@17",
                                        words("arp table add 10.0.0.1 00:11:22:33:44:55"));
    expect_output(unseen, 1, "",
                  "The entry may be in the ARP table: " + errno_text(ETIMEDOUT) + ".\n");
    program_result again = run(words("arp table add 10.0.0.1 00:11:22:33:44:55"));
    // EEXIST on the retry proves that the first add did reach the table although it reported a
    // timeout. A caller can therefore take EEXIST after such an error as a sign that the entry is
    // there.
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, errno_text(EEXIST) + ".\n");

    // The third poll is still part of the scan, before any add command is sent, so the error comes
    // without the warning that the entry may be in the table.
    program_result early = run_failing("qorl_hw_poll_until_equal_to=ETIMEDOUT:1@3",
                                       words("arp table add 10.0.0.2 00:11:22:33:44:66"));
    EXPECT_EQ(early.status, 1);
    EXPECT_EQ(early.err, errno_text(ETIMEDOUT) + ".\n");
    // The first add left its entry and the second left none, in line with what their two messages
    // say.
    EXPECT_EQ(run(words("arp table show")).out,
              "dynamic entry lifetime: 300\narp table:\n\t10.0.0.1\t00:11:22:33:44:55\n");
}

}  // namespace
}  // namespace qorl::config_test
