// The interface scope: reports, configuration and the ip and link changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

#include "boards.h"
#include "qorl/cores_c/hardware_id.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/v6/lookup.h"
#include "qorl/v6/net_interface.h"
#include "tool.h"

namespace qorl::config_test {
namespace {

// COMMAND, split at spaces, fails with MESSAGE.
failure_case fails(std::string const& command, std::string message) {
    // Splitting at whitespace knows no quotes, so an argument that is empty or holds a space has
    // to be written as a failure_case directly. MESSAGE leaves out the final period of the error
    // line.
    return failure_case{words(command), std::move(message)};
}

// Each instantiation runs the same failing_command test over its own list, and the prefix keeps
// the lists apart in test names. Index 65535 is the largest accepted; 65536 cut to 16 bits would
// be 0. The last case is well formed and fails later: the standard TCP stack answers configure
// with ENOSYS.
INSTANTIATE_TEST_SUITE_P(
    interface, failing_command,
    ::testing::Values(
        failure_case{{"interface"}, "Missing SCOPE argument, try 'qorl-net-hw-config help'"},
        failure_case{{"interface", "up"},
                     "Unknown SCOPE 'up', try 'qorl-net-hw-config interface help'"},
        fails("interface configure 0 1", "Spurious argument '1'"),
        fails("interface unconfigure x", "Invalid IF_INDEX (x), expected a number from 0 to 65535"),
        // 65536 would reach interface 0 under another number.
        fails("interface configure 65536",
              "Invalid IF_INDEX (65536), expected a number from 0 to 65535"),
        fails("-t tcp_std interface configure 0", errno_text(ENOSYS))));

// Arguments are checked from left to right, so a bad index is reported even when a valid gateway
// follows. In an address the missing '/' is told apart from a bad prefix and a bad IP. The
// prefixes probe number handling: 256 cut to 8 bits would pass as 0, -1 gets the same message as a
// value that is too large, and 0040 must be read as decimal 40, because as octal it would be 32
// and pass.
INSTANTIATE_TEST_SUITE_P(
    interface_ip, failing_command,
    ::testing::Values(
        fails("interface ip up", "Unknown ACTION 'up', try 'qorl-net-hw-config interface ip help'"),
        fails("interface ip show 65536",
              "Invalid IF_INDEX (65536), expected a number from 0 to 65535"),
        fails("interface ip show -1", "Invalid IF_INDEX (-1), expected a number from 0 to 65535"),
        fails("interface ip show 0 extra", "Spurious argument 'extra'"),
        fails("interface ip set", "Expected IF_INDEX"),
        fails("interface ip set 0", "Expected { gateway | address }"),
        fails("interface ip set zero gateway 10.0.0.1",
              "Invalid IF_INDEX (zero), expected a number from 0 to 65535"),
        fails("interface ip set 0 netmask 255.0.0.0",
              "Unknown attribute 'netmask', try 'qorl-net-hw-config interface ip help'"),
        fails("interface ip set 0 gateway", "Expected IP"),
        fails("interface ip set 0 gateway 10.0.0.300",
              "Invalid IP (10.0.0.300), expected four numbers from 0 to 255, such as 192.168.1.1"),
        fails("interface ip set 0 gateway 10.0.0",
              "Invalid IP (10.0.0), expected four numbers from 0 to 255, such as 192.168.1.1"),
        fails("interface ip set 0 gateway 10.0.0.1 extra", "Spurious argument 'extra'"),
        fails("interface ip set 0 address", "Expected IP_ADDRESS"),
        fails("interface ip set 0 address 10.0.0.2", "Invalid IP_ADDRESS (10.0.0.2), missing '/'"),
        fails("interface ip set 0 address 10.0.0.2/24x",
              "Invalid IP_ADDRESS (10.0.0.2/24x), invalid prefix"),
        fails("interface ip set 0 address 300.1.1.1/24",
              "Invalid IP_ADDRESS (300.1.1.1/24), expected four numbers from 0 to 255 before the "
              "'/', such as 192.168.1.10/24"),
        fails("interface ip set 0 address /24",
              "Invalid IP_ADDRESS (/24), expected four numbers from 0 to 255 before the '/', "
              "such as 192.168.1.10/24"),
        fails("interface ip set 0 address 10.0.0.2/24 extra", "Spurious argument 'extra'"),
        fails("interface ip set 0 address 10.0.0.2/33",
              "IPv4 prefix (33) can't be greater than 32"),
        fails("interface ip set 0 address 10.0.0.2/256",
              "IPv4 prefix (256) can't be greater than 32"),
        fails("interface ip set 0 address 10.0.0.2/-1",
              "IPv4 prefix (-1) can't be greater than 32"),
        // Named as typed, not as the largest number the parser holds.
        fails("interface ip set 0 address 1.2.3.4/99999999999999999999",
              "IPv4 prefix (99999999999999999999) can't be greater than 32"),
        fails("interface ip set 0 address 1.2.3.4/-99999999999999999999",
              "IPv4 prefix (-99999999999999999999) can't be greater than 32"),
        fails("interface ip set 0 address 1.2.3.4/0040",
              "IPv4 prefix (0040) can't be greater than 32")));

// The VLAN limits guard against truncation: 4096 cut to 12 bits is 0, which means no VLAN, and
// 65636 cut to 16 bits is 100, a valid identifier. The unknown priority 'loud' is refused by the
// library's parser, so that error carries the function name and the EINVAL text instead of the
// tool's usual wording.
INSTANTIATE_TEST_SUITE_P(
    interface_link, failing_command,
    ::testing::Values(
        fails("interface link up",
              "Unknown ACTION 'up', try 'qorl-net-hw-config interface link help'"),
        fails("interface link show 0 extra", "Spurious argument 'extra'"),
        fails("interface link set", "Expected IF_INDEX"),
        fails("interface link set 0", "Expected { address | vlan }"),
        fails("interface link set 0 mtu 9000",
              "Unknown attribute 'mtu', try 'qorl-net-hw-config interface link help'"),
        fails("interface link set 0 address", "Expected MAC_ADDR"),
        fails("interface link set 0 address 00:11:22:33:44",
              "Invalid MAC_ADDR (00:11:22:33:44), expected six hexadecimal bytes, such as "
              "00:0a:35:00:00:01"),
        fails("interface link set 0 address 00:11:22:33:44:55 extra", "Spurious argument 'extra'"),
        fails("interface link set 0 vlan", "Expected VLAN_ID"),
        // Identifiers are 12 bits; neither 4096 nor 65636 may become another.
        fails("interface link set 0 vlan 4096",
              "Invalid VLAN_ID (4096), expected a number from 0 to 4095"),
        fails("interface link set 0 vlan 65636",
              "Invalid VLAN_ID (65636), expected a number from 0 to 4095"),
        fails("interface link set 0 vlan ten",
              "Invalid VLAN_ID (ten), expected a number from 0 to 4095"),
        fails("interface link set 1 vlan 100 loud",
              "qorl_net_interfaces_parse_vlan_pcp(): " + errno_text(EINVAL)),
        fails("interface link set 1 vlan 100 voice true extra", "Spurious argument 'extra'")));

// GoogleTest builds a new fixture for each test, so every test here starts with a fresh default
// card. Within one test the card keeps its state between runs of the tool, which is what lets a
// change be checked by a later report.
class interface_scope : public config_tool {};

// Without an index the reports list all four interfaces in ascending order. Gateway and VLAN lines
// are left out while unset, but the zero address and zero MAC are still printed.
TEST_F(interface_scope, reports_every_interface_of_a_fresh_stack) {
    struct report {
        char const* command;
        char const* out;
    };
    for (report const& r : {report{"interface ip show",
                                   "0: <UNCONFIGURED>\n\tinet 0.0.0.0/0\n"
                                   "1: <UNCONFIGURED>\n\tinet 0.0.0.0/0\n"
                                   "2: <UNCONFIGURED>\n\tinet 0.0.0.0/0\n"
                                   "3: <UNCONFIGURED>\n\tinet 0.0.0.0/0\n"},
                            report{"interface link show",
                                   "0: <UNCONFIGURED>\n\tlink 00:00:00:00:00:00\n"
                                   "1: <UNCONFIGURED>\n\tlink 00:00:00:00:00:00\n"
                                   "2: <UNCONFIGURED>\n\tlink 00:00:00:00:00:00\n"
                                   "3: <UNCONFIGURED>\n\tlink 00:00:00:00:00:00\n"}}) {
        // Both expectations below would otherwise fail without saying which of the two reports was
        // running.
        SCOPED_TRACE(r.command);
        program_result const result = run(words(r.command));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, r.out);
    }
}

// Interface 1 stays unconfigured throughout, since a configured ULL interface would refuse these
// changes.
TEST_F(interface_scope, address_gateway_and_mac_changes_show_in_the_reports) {
    change(words("interface link set 1 address 00:0a:35:00:00:01"));
    change(words("interface ip set 1 address 10.0.0.2/24"));
    change(words("interface ip set 1 gateway 10.0.0.1"));

    // The address was set before the gateway, so seeing both shows that setting the gateway keeps
    // the address and prefix.
    program_result ip = run(words("interface ip show 1"));
    EXPECT_EQ(ip.out, "1: <UNCONFIGURED>\n\tinet 10.0.0.2/24\n\tgateway 10.0.0.1\n");
    program_result link = run(words("interface link show 1"));
    EXPECT_EQ(link.out, "1: <UNCONFIGURED>\n\tlink 00:0a:35:00:00:01\n");

    // A gateway of 0.0.0.0 is none.
    change(words("interface ip set 1 gateway 0.0.0.0"));
    // Clearing the gateway removes its whole line and leaves the address as it was.
    EXPECT_EQ(run(words("interface ip show 1")).out, "1: <UNCONFIGURED>\n\tinet 10.0.0.2/24\n");
    // The other interfaces are untouched.
    EXPECT_EQ(run(words("interface ip show 0")).out, "0: <UNCONFIGURED>\n\tinet 0.0.0.0/0\n");
}

// A prefix of N stands for a netmask of N leading one bits. The cases take both ends, 0 and 32,
// their neighbour 31, and 9, which crosses a byte boundary. Nothing after the '/' counts as 0.
TEST_F(interface_scope, prefixes_become_netmasks) {
    struct {
        char const* value;
        char const* reported;
    } const cases[] = {
        {"10.0.0.2/0", "10.0.0.2/0"},   {"10.0.0.2/", "10.0.0.2/0"},
        {"10.0.0.2/9", "10.0.0.2/9"},   {"10.0.0.2/24", "10.0.0.2/24"},
        {"10.0.0.2/31", "10.0.0.2/31"}, {"10.0.0.2/32", "10.0.0.2/32"},
    };
    for (auto const& c : cases) {
        // Every case overwrites interface 0, so the order matters only for the last one: its /32
        // is still on the card when the netmask is read directly below.
        change({"-t", "tcp_std", "interface", "ip", "set", "0", "address", c.value});
        EXPECT_EQ(run(words("-t tcp_std interface ip show 0")).out,
                  std::string("0: <UNCONFIGURED>\n\tinet ") + c.reported + "\n")
            << c.value;
    }
    // The netmask itself, as the card holds it.
    hw::v5::accelerator accelerator = v6::create_accelerator("0");
    // This opens the same simulated card that the tool runs change, so the library sees what the
    // tool wrote.
    hw::v5::mmio mmio = v6::get_first_mmio(accelerator);
    hw::v5::core stack =
        hw::v5::enumerate_cores(mmio).root().enumerate(QORL_HARDWARE_ID_TCP_STD).at(0);
    v6::net_interface::net_interfaces interfaces(stack);
    auto config = interfaces.get_ip_config(0);
    // Left by the last case above, /32, where all 32 bits are ones.
    EXPECT_TRUE(config.access_value_or_throw().netmask == v6::ipv4_address("255.255.255.255"));
    change({"-t", "tcp_std", "interface", "ip", "set", "0", "address", "10.0.0.2/9"});
    // The configuration is fetched again because the tool has just changed it in a separate run.
    // Nine one bits fill the first byte, 255, and set the top bit of the second, 128, which gives
    // 255.128.0.0.
    config = interfaces.get_ip_config(0);
    EXPECT_TRUE(config.access_value_or_throw().netmask == v6::ipv4_address("255.128.0.0"));
}

// The tool takes a prefix and so cannot write a netmask with a gap; the library is used to put one
// on the card.
TEST_F(interface_scope, the_reported_prefix_stops_at_the_first_zero_bit) {
    hw::v5::accelerator accelerator = v6::create_accelerator("0");
    hw::v5::mmio mmio = v6::get_first_mmio(accelerator);
    hw::v5::core stack =
        hw::v5::enumerate_cores(mmio).root().enumerate(QORL_HARDWARE_ID_TCP_STD).at(0);
    v6::net_interface::net_interfaces interfaces(stack);
    // The mask has 16 bits set, but only the first 8 come before a zero bit, so the report says
    // /8. A failed write throws here and fails the test, rather than leaving the report to be
    // compared against an old mask.
    interfaces.set_ip_config(0, {v6::ipv4_address("10.0.0.2"), v6::ipv4_address("255.0.255.0")})
        .access_value_or_throw();
    EXPECT_EQ(run(words("-t tcp_std interface ip show 0")).out,
              "0: <UNCONFIGURED>\n\tinet 10.0.0.2/8\n");
}

// With no index the command acts on every interface, with an index on that one alone.
TEST_F(interface_scope, configure_and_unconfigure_one_or_every_interface) {
    change(words("interface configure"));
    EXPECT_EQ(run(words("interface ip show")).out,
              "0: <CONFIGURED>\n\tinet 0.0.0.0/0\n"
              "1: <CONFIGURED>\n\tinet 0.0.0.0/0\n"
              "2: <CONFIGURED>\n\tinet 0.0.0.0/0\n"
              "3: <CONFIGURED>\n\tinet 0.0.0.0/0\n");
    change(words("interface unconfigure 2"));
    // Interface 2 shows the change and its neighbour 3 shows that nothing else was touched.
    EXPECT_EQ(run(words("interface ip show 2")).out, "2: <UNCONFIGURED>\n\tinet 0.0.0.0/0\n");
    EXPECT_EQ(run(words("interface ip show 3")).out, "3: <CONFIGURED>\n\tinet 0.0.0.0/0\n");
    // Interface 2 is already unconfigured at this point, so this also requires that unconfiguring
    // it again succeeds silently.
    change(words("interface unconfigure"));
    // The link report shows the same state as the ip report.
    EXPECT_EQ(run(words("interface link show 3")).out,
              "3: <UNCONFIGURED>\n\tlink 00:00:00:00:00:00\n");
}

// Every change of a configured ULL interface is refused, naming the step the
// operator missed; the changes go through once it is unconfigured.
TEST_F(interface_scope, a_configured_ull_interface_refuses_changes_until_unconfigured) {
    // The MAC and address have to be set before configure, because afterwards they would be
    // refused.
    change(words("interface link set 2 address 00:0a:35:00:00:01"));
    change(words("interface ip set 2 address 192.168.1.10/24"));
    change(words("interface configure 2"));
    // One command for each attribute that can be set: MAC, VLAN, address and gateway. The values
    // differ from those already on the card, so a refused address or gateway that was written
    // anyway would show in the ip report.
    char const* const changes[] = {
        "interface link set 2 address 00:0a:35:00:00:02",
        "interface link set 2 vlan 100",
        "interface ip set 2 address 192.168.1.11/24",
        "interface ip set 2 gateway 192.168.1.1",
    };
    for (char const* command : changes) {
        expect_output(run(words(command)), 1, "",
                      "Interface 2 is configured and refuses changes: unconfigure it first "
                      "(interface unconfigure 2).\n");
    }
    // The address is still .10 and there is no gateway line, so the refusals wrote nothing there.
    EXPECT_EQ(run(words("interface ip show 2")).out, "2: <CONFIGURED>\n\tinet 192.168.1.10/24\n");
    change(words("interface unconfigure 2"));
    // The same commands run again unchanged; only the state of the interface differs.
    for (char const* command : changes) {
        change(words(command));
    }
    EXPECT_EQ(run(words("interface ip show 2")).out,
              "2: <UNCONFIGURED>\n\tinet 192.168.1.11/24\n\tgateway 192.168.1.1\n");
}

// A busy lock is no configured interface: its EBUSY is told as it is.
TEST_F(interface_scope, a_busy_lock_on_an_unconfigured_interface_is_not_called_configured) {
    // Interface 0 of a fresh card is not configured, so advice to unconfigure it would mislead.
    // Only the plain error text is expected.
    expect_output(
        run_failing("qorl_hw_core_lock=EBUSY", words("interface ip set 0 address 192.168.1.11/24")),
        1, "", errno_text(EBUSY) + ".\n");
}

// Priority and drop eligibility are optional and fall back to best_effort and false. 4095 is the
// largest identifier accepted.
TEST_F(interface_scope, vlan_identifier_priority_and_drop_eligibility) {
    struct {
        char const* command;
        char const* line;
    } const cases[] = {
        {"interface link set 1 vlan 100", "\tvlan id 100 pcp best_effort dei false\n"},
        {"interface link set 1 vlan 101 voice", "\tvlan id 101 pcp voice dei false\n"},
        {"interface link set 1 vlan 102 voice true", "\tvlan id 102 pcp voice dei true\n"},
        // Only the word true sets the flag.
        {"interface link set 1 vlan 103 video TRUE", "\tvlan id 103 pcp video dei false\n"},
        {"interface link set 1 vlan 4095 network_control false",
         "\tvlan id 4095 pcp network_control dei false\n"},
    };
    for (auto const& c : cases) {
        // Each case replaces the VLAN of the one before. The first omits what the later ones set,
        // and the fourth goes back from true to false, so a flag left over from the third would
        // show.
        change(words(c.command));
        EXPECT_EQ(run(words("interface link show 1")).out,
                  std::string("1: <UNCONFIGURED>\n\tlink 00:00:00:00:00:00\n") + c.line)
            << c.command;
    }
    // Identifier 0 is no VLAN.
    change(words("interface link set 1 vlan 0"));
    // The whole VLAN line goes, including the priority network_control set by the last case.
    EXPECT_EQ(run(words("interface link show 1")).out,
              "1: <UNCONFIGURED>\n\tlink 00:00:00:00:00:00\n");
}

TEST_F(interface_scope, a_stack_without_interfaces_has_nothing_to_do) {
    // The default card is replaced by one whose stack declares an interface count of 0.
    use_board(board_of({ull_stack("udp", 524, 0x10000, {.ipv4_params = "\"interfaces\": 0"})}));
    for (char const* command : {"interface ip show", "interface link show", "interface configure",
                                "interface unconfigure"}) {
        // Acting on every interface of none is a success with no output, for the two changes as
        // well as the two reports.
        program_result result = run(words(command));
        EXPECT_EQ(result.status, 0) << command << ": " << result.err;
        EXPECT_EQ(result.out, "") << command;
    }
}

// The line left unfinished is ended, so that the error reads on its own line.
TEST_F(interface_scope, a_failed_read_keeps_what_the_report_wrote) {
    // The address of the IPv4 core, then the MAC of the Ethernet core.
    fault("tcp_ull/503", QORL_SIM_FAULT_READ, EIO, {0x38, 0, 32});
    // The state is read and written first, then the address read fails. Standard output therefore
    // keeps the state with its line ended, and the error goes to standard error.
    program_result result = run(words("interface ip show 1"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "1: <UNCONFIGURED>\n");
    EXPECT_EQ(result.err,
              "Failed to retrieve IP configuration from interface 1: " + errno_text(EIO) + ".\n");
    // A fault added this way lasts until it is cleared, so it is removed before the second half,
    // which should fail only through its own fault.
    clear_faults("tcp_ull/503");
    // A MAC is read only from an entry in use.
    change(words("interface link set 3 address 00:0a:35:00:00:03"));
    // Added after the MAC was set, so that the change itself cannot run into it.
    fault("tcp_ull/502", QORL_SIM_FAULT_READ, EIO, {0x20, 0, 48});
    result = run(words("interface link show 3"));
    expect_output(result, 1, "3: <UNCONFIGURED>\n",
                  "Failed to retrieve MAC from interface 3: " + errno_text(EIO) + ".\n");
}

// A state that cannot be read is an error, never a state: nothing of the
// interface is written, neither for an interface whose read fails nor for one
// the stack does not have.
TEST_F(interface_scope, a_state_that_cannot_be_read_is_no_state) {
    // Both stacks are brought to the configured state first, so a failed read taken for
    // "unconfigured" would be a wrong answer and not a lucky one. The standard TCP stack has no
    // configure command; setting its MAC is what makes it report as configured.
    change(words("interface configure 0"));
    change(words("-t tcp_std interface link set 0 address 00:0a:35:00:00:01"));
    struct {
        char const* command;
        char const* faults;  // the first read of the run: the state
        std::string error;
    } const cases[] = {
        {"interface ip show 0", "qorl_hw_read=EIO:1@1",
         "Failed to retrieve state of interface 0: " + errno_text(EIO)},
        {"interface link show 0", "qorl_hw_read=ETIMEDOUT:1@1",
         "Failed to retrieve state of interface 0: " + errno_text(ETIMEDOUT)},
        {"-t tcp_std interface ip show 0", "qorl_hw_read=EIO:1@1",
         "Failed to retrieve state of interface 0: " + errno_text(EIO)},
        {"interface ip show 7", "", "Failed to retrieve state of interface 7: "},
        {"interface link show 4", "", "Failed to retrieve state of interface 4: "},
    };
    for (auto const& c : cases) {
        // The faults are passed in the environment of this one run and do not stay on the card.
        // The last two cases pass none: their indexes, 4 and 7, lie beyond the four interfaces, 0
        // to 3.
        program_result const result = run_failing(c.faults, words(c.command));
        EXPECT_EQ(result.status, 1) << c.command;
        EXPECT_EQ(result.out, "") << c.command;
        // Only the start is compared, since the out-of-range cases give no error text after the
        // colon.
        EXPECT_THAT(result.err, ::testing::StartsWith(c.error)) << c.command;
    }
    // Both were configured all along.
    EXPECT_EQ(run(words("interface ip show 0")).out, "0: <CONFIGURED>\n\tinet 0.0.0.0/0\n");
    EXPECT_EQ(run(words("-t tcp_std interface ip show 0")).out,
              "0: <CONFIGURED>\n\tinet 0.0.0.0/0\n");
}

}  // namespace
}  // namespace qorl::config_test
