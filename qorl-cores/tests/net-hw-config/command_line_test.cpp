// Global options, scope dispatch and the errors every command shares.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool.h"

namespace qorl::config_test {
namespace {

// Checks what happens before a scope does its own work: option parsing, the choice of accelerator
// and stack, and the dispatch on the scope word. Most cases are rows of arguments and error text
// fed to the single failing_command body below; the command_line tests cover help and special
// boards. Together they fix an order: options are parsed first, then the accelerator is looked up,
// then the scope word is judged, and a scope selects its stack before it acts.
std::string const top_usage =
    "Usage: qorl-net-hw-config [ OPTIONS ] interface\n"
    "Usage: qorl-net-hw-config [ OPTIONS ] arp\n"
    "Usage: qorl-net-hw-config [ OPTIONS ] icmp\n"
    "Usage: qorl-net-hw-config [ OPTIONS ] igmp\n"
    "Usage: qorl-net-hw-config [ OPTIONS ] ethernet_filter\n"
    "Usage: qorl-net-hw-config [ OPTIONS ] ethernet_flow_control\n"
    "OPTIONS := { -a | --accelerator-id |\n"
    "             -t | --stack-type STACK_TYPE |\n"
    "             -s | --stack-index |\n"
    "             -c | --color COLOR_MODE}\n"
    "STACK_TYPE := { all | tcp_std | udp_std | tcp_ull | udp_ull | tcp | udp}\n"
    "COLOR_MODE := { always | auto | never }\n";

TEST_P(failing_command, writes_one_line_on_standard_error_and_exits_1) {
    program_result result = run(GetParam().arguments);
    expect_output(result, 1, "", GetParam().error + ".\n");
}

// Long options may be shortened: "--he" means help and "--stack-i" the stack index. "--s" fits
// both stack options and is taken as the stack type, which the empty value shows by its error.
// "--colour" is no prefix of "--color" and stays unknown. Several rows end in "help", which would
// succeed if the bad option were let through.
INSTANTIATE_TEST_SUITE_P(
    options, failing_command,
    ::testing::Values(
        failure_case{{}, "Missing SCOPE argument, try 'qorl-net-hw-config help'"},
        failure_case{{"-h"}, "Try 'qorl-net-hw-config help'"},
        failure_case{{"--help"}, "Try 'qorl-net-hw-config help'"},
        failure_case{{"--he", "arp"}, "Try 'qorl-net-hw-config help'"},
        failure_case{{"--h"}, "Try 'qorl-net-hw-config help'"},
        failure_case{{"-x", "help"}, "Unknown option '-x', try qorl-net-hw-config help"},
        failure_case{{"-ab", "help"}, "Unknown option '-ab', try qorl-net-hw-config help"},
        failure_case{{"--colour", "never"},
                     "Unknown option '--colour', try qorl-net-hw-config help"},
        failure_case{{"-a"}, "'--accelerator-id' requires an argument"},
        failure_case{{"--accelerator-index"}, "'--accelerator-id' requires an argument"},
        failure_case{{"--stack-type"}, "'--stack-type' requires an argument"},
        failure_case{{"-t"}, "'--stack-type' requires an argument"},
        failure_case{{"-s"}, "'--stack-index' requires an argument"},
        failure_case{{"--stack-i"}, "'--stack-index' requires an argument"},
        failure_case{{"-c"}, "'--color' requires either never, always or auto"},
        failure_case{{"--c"}, "'--color' requires either never, always or auto"},
        // Stack types and colour modes are matched whole and case-sensitive.
        failure_case{{"-t", "TCP", "arp"}, "Unknown stack type 'TCP'"},
        failure_case{{"-t", "tcp_", "arp"}, "Unknown stack type 'tcp_'"},
        failure_case{{"--s", "", "arp"}, "Unknown stack type ''"},
        failure_case{{"-c", "blue", "help"}, "Unknown color setting 'blue'"},
        failure_case{{"-c", "Always", "help"}, "Unknown color setting 'Always'"},
        // The value is the next word, even when it looks like an option.
        failure_case{{"-t", "-c", "never"}, "Unknown stack type '-c'"}));

// The message names the index plus one, so 5 asks for 6 stacks. For 4294967295 the sum is
// 4294967296, which no longer fits in 32 bits; a 32-bit sum would print 0.
INSTANTIATE_TEST_SUITE_P(
    stack_index, failing_command,
    ::testing::Values(
        // Not a number, negative or too large: refused, never read as 0 or
        // wrapped around.
        failure_case{{"-s", "abc", "arp"},
                     "Invalid stack index (abc), expected a number from 0 to 4294967295"},
        failure_case{{"-s", "-1", "arp"},
                     "Invalid stack index (-1), expected a number from 0 to 4294967295"},
        failure_case{{"-s", "1x", "arp"},
                     "Invalid stack index (1x), expected a number from 0 to 4294967295"},
        failure_case{{"--stack-index", "", "arp"},
                     "Invalid stack index (), expected a number from 0 to 4294967295"},
        failure_case{{"-s", "4294967296", "arp"},
                     "Invalid stack index (4294967296), expected a number from 0 to 4294967295"},
        failure_case{{"-s", "5", "arp"}, "Expected at least 6 stack(s)"},
        failure_case{{"-s", "4294967295", "arp"}, "Expected at least 4294967296 stack(s)"},
        // The last of two values counts.
        failure_case{{"-s", "0", "-s", "7", "arp"}, "Expected at least 8 stack(s)"}));

// Scope words are matched whole and with their case, so neither "icmpx" nor "Arp" finds a scope.
// The accelerator rows end in "help" to show that a bad accelerator stops even the usage text.
// "0x1" is not read as a hexadecimal index.
INSTANTIATE_TEST_SUITE_P(
    dispatch, failing_command,
    ::testing::Values(
        failure_case{{"foo"}, "Unknown SCOPE 'foo', try 'qorl-net-hw-config help'"},
        failure_case{{"icmpx"}, "Unknown SCOPE 'icmpx', try 'qorl-net-hw-config help'"},
        failure_case{{"Arp"}, "Unknown SCOPE 'Arp', try 'qorl-net-hw-config help'"},
        failure_case{{""}, "Unknown SCOPE '', try 'qorl-net-hw-config help'"},
        // After the scope word nothing is an option any more.
        failure_case{{"arp", "-c", "never"},
                     "Unknown ACTION '-c', try 'qorl-net-hw-config arp help'"},
        failure_case{{"-a", "1", "help"}, "Can't find accelerator '1'"},
        failure_case{{"-a", "nosuch", "help"}, "Can't find accelerator 'nosuch'"},
        failure_case{{"--accelerator-id", "0x1", "help"}, "Can't find accelerator '0x1'"}));

class command_line : public config_tool {};

// The accelerator can be given by its id, "sim0", or by its index, "0". The last row asks for a
// stack index that a scope would refuse, yet it succeeds, because the top-level help selects no
// stack. A lone "-" is not taken as the scope word, or help would not be reached.
TEST_F(command_line, help_writes_the_usage_text_and_ignores_the_words_after_it) {
    for (auto const& arguments : std::vector<std::vector<std::string>>{
             {"help"},
             {"h"},
             {"help", "extra", "words"},
             {"-a", "sim0", "help"},
             {"--accelerator-index", "0", "help"},
             {"-", "0", "help"},
             {"-t", "udp_ull", "-s", "3", "-c", "never", "help"}}) {
        program_result result = run(arguments);
        EXPECT_EQ(result.status, 0) << ::testing::PrintToString(arguments) << result.err;
        EXPECT_EQ(result.out, top_usage) << ::testing::PrintToString(arguments);
        EXPECT_EQ(result.err, "") << ::testing::PrintToString(arguments);
    }
}

TEST_F(command_line, without_a_board_the_accelerator_is_missing_before_any_scope) {
    use_board(R"({"accelerators": []})");
    // With a board present, these four lists would end in a missing scope, the usage text, an
    // unknown scope and a report. The identical error for all of them shows that the accelerator
    // lookup comes first.
    for (auto const& arguments :
         std::vector<std::vector<std::string>>{{}, {"help"}, {"foo"}, {"arp", "show"}}) {
        program_result result = run(arguments);
        EXPECT_EQ(result.status, 1) << ::testing::PrintToString(arguments);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Can't find accelerator '0'.\n");
    }
}

TEST_F(command_line, a_stack_type_value_takes_its_first_word_only) {
    // "tcp udp" selects the TCP stacks, and no TCP stack has IGMP.
    program_result result = run({"-t", "tcp udp", "igmp", "show"});
    EXPECT_EQ(result.status, 1);
    // This text rules out the other readings: matching the whole value would report an unknown
    // stack type, and counting the UDP stacks as well would let the command succeed.
    EXPECT_EQ(result.err, "Expected at least 1 stack(s).\n");
}

}  // namespace
}  // namespace qorl::config_test
