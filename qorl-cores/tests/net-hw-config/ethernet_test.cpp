// The ethernet_filter and ethernet_flow_control scopes, and how each scope
// counts the stacks.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "boards.h"
#include "tool.h"

namespace qorl::config_test {
namespace {

// Drives the ethernet_filter and ethernet_flow_control scopes through the tool: refused words
// first, then reports and changes, then boards built with ull_stack to lack a feature or to order
// the stacks differently. A setting made by one run has to show up in the report of a later run,
// so the order of the calls within a test matters. This string is the filter report before any
// change, and the first test returns to it after undoing its own changes.
std::string const fresh_filter =
    "filtering: disabled\nunicast_promiscuous: disabled\nUDP session copy: \n"
    "\t0: disabled\t1: disabled\t2: disabled\t3: disabled\n";

// Each missing word has its own error, and a word too many is refused once the command is
// complete. 65539 is 65536 + 3, so cutting it to 16 bits would leave 3. A bare "ethernet_filter"
// on UDP STD reports the stack count, so the stack is chosen before the missing action matters.
// The STD stacks do not count here, and index 2 already lies past the end on the default board.
INSTANTIATE_TEST_SUITE_P(
    ethernet_filter, failing_command,
    ::testing::Values(
        failure_case{words("ethernet_filter enable"),
                     "Unknown ACTION 'enable', try 'qorl-net-hw-config ethernet_filter help'"},
        failure_case{words("ethernet_filter set"),
                     "Expected { filtering | unicast_promiscuous | udp_session_copy }"},
        failure_case{words("ethernet_filter set promiscuous enable"),
                     "Unknown attribute 'promiscuous', try 'qorl-net-hw-config ethernet_filter "
                     "help'"},
        failure_case{words("ethernet_filter set filtering"), "Expected { enable | disable }"},
        failure_case{words("ethernet_filter set udp_session_copy"),
                     "Expected { enable | disable }"},
        failure_case{words("ethernet_filter set filtering on"),
                     "Unknown attribute 'on', try 'qorl-net-hw-config ethernet_filter help'"},
        failure_case{words("ethernet_filter set filtering enable now"), "Spurious argument 'now'"},
        failure_case{words("ethernet_filter set unicast_promiscuous disable now"),
                     "Spurious argument 'now'"},
        failure_case{words("ethernet_filter set udp_session_copy enable"),
                     "Expected UDP session id"},
        failure_case{words("ethernet_filter set udp_session_copy enable 3 extra"),
                     "Spurious argument 'extra'"},
        // 65539 would reach session 3.
        failure_case{words("ethernet_filter set udp_session_copy enable 65539"),
                     "Invalid UDP_SESSION_ID (65539), expected a number from 0 to 65535"},
        failure_case{words("ethernet_filter set udp_session_copy disable three"),
                     "Invalid UDP_SESSION_ID (three), expected a number from 0 to 65535"},
        failure_case{words("-t tcp_std ethernet_filter show"), "Expected at least 1 stack(s)"},
        failure_case{words("-t udp_std ethernet_filter"), "Expected at least 1 stack(s)"},
        failure_case{words("-s 2 ethernet_filter show"), "Expected at least 3 stack(s)"}));

// Two kinds of range check appear. Text that does not fit the field is refused with the accepted
// range: 4294967304 is 4294967296 + 8, and 65536 is one past the 16-bit limit. Numbers that fit
// the field but not the hardware, such as a pause threshold of 0 or a resume threshold of 8192,
// the full buffer size, give ERANGE instead. A bare "pause" is treated like pause_threshold. TCP
// ULL and UDP STD stacks do not count in this scope.
INSTANTIATE_TEST_SUITE_P(
    ethernet_flow_control, failing_command,
    ::testing::Values(
        failure_case{words("ethernet_flow_control on"),
                     "Unknown ACTION 'on', try 'qorl-net-hw-config ethernet_flow_control help'"},
        failure_case{words("ethernet_flow_control set"), "Expected feature to set"},
        failure_case{words("ethernet_flow_control set pause_threshold"),
                     "Expected pause threshold in bytes"},
        failure_case{words("ethernet_flow_control set pause"), "Expected pause threshold in bytes"},
        failure_case{words("ethernet_flow_control set resume_threshold"),
                     "Expected resume threshold in bytes"},
        failure_case{words("ethernet_flow_control set pause_time"), "Expected pause time value"},
        failure_case{words("ethernet_flow_control set length 5"),
                     "Unknown attribute 'length', try 'qorl-net-hw-config ethernet_flow_control "
                     "help'"},
        failure_case{words("ethernet_flow_control set pause_threshold 100 extra"),
                     "Spurious argument 'extra'"},
        // 4294967304 would become 8, a valid threshold.
        failure_case{words("ethernet_flow_control set pause_threshold 4294967304"),
                     "Invalid pause threshold (4294967304), expected a number from 0 to "
                     "4294967295"},
        failure_case{words("ethernet_flow_control set resume_threshold -8"),
                     "Invalid resume threshold (-8), expected a number from 0 to 4294967295"},
        failure_case{words("ethernet_flow_control set pause_time 65536"),
                     "Invalid pause time (65536), expected a number from 0 to 65535"},
        failure_case{words("ethernet_flow_control set pause_threshold 0"), errno_text(ERANGE)},
        failure_case{words("ethernet_flow_control set resume_threshold 8192"), errno_text(ERANGE)},
        failure_case{words("ethernet_flow_control enable now"), "Spurious argument 'now'"},
        failure_case{words("-t tcp_ull ethernet_flow_control show"),
                     "Expected at least 1 stack(s)"},
        failure_case{words("-t udp_std ethernet_flow_control"), "Expected at least 1 stack(s)"},
        failure_case{words("-s 1 ethernet_flow_control show"), "Expected at least 2 stack(s)"}));

class ethernet_scopes : public config_tool {};

TEST_F(ethernet_scopes, filter_report_and_changes) {
    EXPECT_EQ(run(words("ethernet_filter show")).out, fresh_filter);
    change(words("ethernet_filter set filtering enable"));
    change(words("ethernet_filter set unicast_promiscuous enable"));
    change(words("ethernet_filter set udp_session_copy enable 1"));
    change(words("ethernet_filter set udp_session_copy enable 3"));
    // Sessions 1 and 3 are on while 0 and 2 stay off, which shows that each change touches one
    // session and keeps those set before. The extra word after show is ignored.
    EXPECT_EQ(run(words("ethernet_filter show extra")).out,
              "filtering: enabled\nunicast_promiscuous: enabled\nUDP session copy: \n"
              "\t0: disabled\t1: enabled\t2: disabled\t3: enabled\n");
    change(words("ethernet_filter set filtering disable"));
    change(words("ethernet_filter set unicast_promiscuous disable"));
    change(words("ethernet_filter set udp_session_copy disable 3"));
    change(words("ethernet_filter set udp_session_copy disable 1"));
    // The next check uses session 4, which passes the 0 to 65535 check of the argument but lies
    // beyond the four sessions, 0 to 3, listed in this report.
    EXPECT_EQ(run(words("ethernet_filter show")).out, fresh_filter);
    // Past the filter's sessions the card refuses.
    EXPECT_EQ(run(words("ethernet_filter set udp_session_copy enable 4")).status, 1);
}

TEST_F(ethernet_scopes, filter_sessions_come_four_to_a_line) {
    // Six sessions need a second line, so this covers both the break after session 3 and a last
    // line that is not full. Session 5 is the highest one, which shows that the count follows the
    // board and is not fixed at four.
    use_board(board_of({ull_stack("udp", 524, 0x10000, {.filter_params = "\"udp_sessions\": 6"})}));
    change(words("ethernet_filter set udp_session_copy enable 5"));
    EXPECT_EQ(run(words("ethernet_filter show")).out,
              "filtering: disabled\nunicast_promiscuous: disabled\nUDP session copy: \n"
              "\t0: disabled\t1: disabled\t2: disabled\t3: disabled\n"
              "\t4: disabled\t5: enabled\n");
}

TEST_F(ethernet_scopes, a_filter_without_session_copy_reports_it_unavailable) {
    // Minor version 0 describes a filter without the session copy. The report still succeeds and
    // puts one word in place of the session list.
    use_board(board_of({ull_stack("tcp", 507, 0x10000, {.filter_minor = 0})}));
    program_result result = run(words("ethernet_filter show"));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(
        result.out,
        "filtering: disabled\nunicast_promiscuous: disabled\nUDP session copy: unavailable\n");
    result = run(words("ethernet_filter set udp_session_copy enable 0"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, errno_text(ENOSYS) + ".\n");
    // The missing session copy must not block the other settings, so filtering can still be
    // enabled on this board.
    change(words("ethernet_filter set filtering enable"));
}

TEST_F(ethernet_scopes, a_ull_stack_without_filter_cannot_make_one) {
    use_board(board_of({ull_stack("tcp", 507, 0x10000, {.filter = false})}));
    // Even help fails here, because the scope creates its filter object before it looks at the
    // action.
    program_result result = run(words("ethernet_filter help"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Failed to create ethernet_filter: " + errno_text(EINVAL) + ".\n");
}

TEST_F(ethernet_scopes, flow_control_report_and_changes) {
    // The first two values are multiples of 8 and come back unchanged: 4000 is 500 words and 1000
    // is 125. The pause time is a count of pause units, not bytes, so it is not rounded.
    change(words("ethernet_flow_control set pause_threshold 4000"));
    change(words("ethernet_flow_control set resume_threshold 1000"));
    change(words("ethernet_flow_control set pause_time 300"));
    change(words("ethernet_flow_control enable"));
    // Thresholds are kept in whole words of 8 bytes.
    EXPECT_EQ(run(words("ethernet_flow_control show extra")).out,
              "ethernet_flow_control: enabled\nbuffer size: 8192B\ninternal word size: 8B\n"
              "used buffer size: 0B\ngenerated pause frame count: 0\npause threshold: 4000B\n"
              "resume threshold: 1000B\npause length: 300 pause units (512 bit times)\n");
    // 8191 bytes hold 1023 whole words with 7 bytes left over, so the report below shows 1023 * 8
    // = 8184.
    change(words("ethernet_flow_control set pause_threshold 8191"));
    change(words("ethernet_flow_control disable"));
    program_result result = run(words("ethernet_flow_control show"));
    EXPECT_NE(result.out.find("ethernet_flow_control: disabled\n"), std::string::npos);
    // The newline in front ties the match to the start of a line.
    EXPECT_NE(result.out.find("\npause threshold: 8184B\n"), std::string::npos);
}

TEST_F(ethernet_scopes, a_udp_ull_stack_without_flow_control_cannot_make_one) {
    // Minor version 0 of the Ethernet sub-core describes a stack without flow control. The stack
    // itself is still counted, so the error comes from creating the object and not from the stack
    // count.
    use_board(board_of({ull_stack("udp", 524, 0x10000, {.ethernet_minor = 0})}));
    program_result result = run(words("ethernet_flow_control show"));
    expect_output(result, 1, "",
                  "Failed to create ethernet flow control: " + errno_text(EINVAL) + ".\n");
}

TEST_F(ethernet_scopes, the_filter_counts_tcp_ull_stacks_first_the_others_keep_tree_order) {
    // UDP comes first in the tree, so the two ways of counting disagree about index 0: the filter
    // scope takes the TCP stack, the arp scope the UDP stack. Neither of the next two changes
    // names a type or an index.
    use_board(board_of({ull_stack("udp", 524, 0x10000), ull_stack("tcp", 507, 0x20000)}));
    change(words("ethernet_filter set filtering enable"));
    change(words("arp set reply_timeout 111"));
    // rfind with position 0 can match only at the very start, so a result of 0 means that the
    // report begins with this line.
    EXPECT_EQ(run(words("-t tcp_ull ethernet_filter show")).out.rfind("filtering: enabled\n", 0),
              0u);
    EXPECT_EQ(run(words("-t udp_ull ethernet_filter show")).out.rfind("filtering: disabled\n", 0),
              0u);
    // The line before it, "server: enabled" with its newline, is 8 + 7 + 1 = 16 characters long,
    // so position 16 is the start of the second line.
    EXPECT_EQ(run(words("-t udp_ull arp show")).out.find("reply_timeout: 111\n"), 16u);
    EXPECT_EQ(run(words("-t tcp_ull arp show")).out.find("reply_timeout: 111\n"),
              std::string::npos);
    // Index 1 with type all: the UDP ULL filter, the TCP ULL stack elsewhere.
    change(words("-s 1 ethernet_filter set unicast_promiscuous enable"));
    EXPECT_NE(
        run(words("-t udp_ull ethernet_filter show")).out.find("unicast_promiscuous: enabled"),
        std::string::npos);
    change(words("-s 1 icmp set server disable"));
    // The same index 1 that reached the UDP stack in the filter scope reaches the TCP stack here.
    EXPECT_EQ(run(words("-t tcp_ull icmp show")).out, "server: disabled\n");
}

}  // namespace
}  // namespace qorl::config_test
