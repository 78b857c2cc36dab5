// Standard output when a command fails part way, and when it cannot be
// written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tool.h"

namespace qorl::config_test {
namespace {

std::string const bold_text = "\033[1m";
std::string const reset_text = "\033[0m";
std::string const disabled_text = "\033[38;2;213;94;0m";

class output : public config_tool {};

// A failed read leaves neither the line unfinished nor the terminal bold.
TEST_F(output, a_failed_report_ends_its_line_and_its_colour) {
    fault("udp_ull/502", QORL_SIM_FAULT_READ, EIO, {0x5c, 0, 32});  // pause frames sent
    program_result result = run(words("-c always ethernet_flow_control show"));
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.out, ::testing::StartsWith("ethernet_flow_control: "));
    EXPECT_THAT(result.out, ::testing::EndsWith("B\ngenerated pause frame count: " + bold_text +
                                                reset_text + "\n"));
    EXPECT_EQ(result.err, errno_text(EIO) + ".\n");

    // A colour already reset is not reset twice: the state is written, then
    // the address cannot be read.
    fault("tcp_ull/503", QORL_SIM_FAULT_READ, EIO, {0x38, 0, 32});
    result = run(words("-c always interface ip show 0"));
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.out,
                ::testing::EndsWith(disabled_text + "<UNCONFIGURED>" + reset_text + "\n"));
    EXPECT_EQ(result.out.find(reset_text + reset_text), std::string::npos);
    clear_faults("tcp_ull/503");

    // Without colour, only the line end.
    result = run(words("-c never ethernet_flow_control show"));
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.out, ::testing::EndsWith("B\ngenerated pause frame count: \n"));
}

// A state query answers true or false also when its read fails: that is the
// card's error, never a state. So is a count read as 0, and a session list
// cut short by a failed lock. The report stops at the label of what could
// not be read.
TEST_F(output, a_failed_read_is_no_state) {
    std::string const filter_labels = "filtering: disabled\nunicast_promiscuous: disabled\n";
    std::string const io = errno_text(EIO) + ".\n";
    std::string const no_count = "Failed to retrieve interface count: ";
    struct {
        char const* command;
        char const* faults;  // the read of the state, or the session's lock
        std::string out;
        std::string err;
    } const cases[] = {
        {"ethernet_filter show", "qorl_hw_read=EIO:1@1", "filtering: \n", io},
        {"ethernet_filter show", "qorl_hw_read=ETIMEDOUT:1@2",
         "filtering: disabled\nunicast_promiscuous: \n", errno_text(ETIMEDOUT) + ".\n"},
        {"ethernet_filter show", "qorl_hw_core_lock=EIO:1", filter_labels + "UDP session copy: \n",
         io},
        {"ethernet_filter show", "qorl_hw_core_lock=EBUSY:1@3",
         filter_labels + "UDP session copy: \n\t0: disabled\t1: disabled\n",
         errno_text(EBUSY) + ".\n"},
        {"ethernet_filter show", "qorl_hw_read=EIO:1@4",
         filter_labels + "UDP session copy: \n\t0: disabled\n", io},
        {"ethernet_flow_control show", "qorl_hw_read=EIO:1@4", "ethernet_flow_control: \n", io},
        {"-t tcp_ull icmp show", "qorl_hw_read=EIO:1@1", "server: \n", io},
        {"-t tcp_std icmp show", "qorl_hw_read=ETIMEDOUT:1@1", "server: \n",
         errno_text(ETIMEDOUT) + ".\n"},
        {"-t udp_ull igmp show", "qorl_hw_read=EIO:1@2", "IGMP: \n", io},
        {"-t udp_std igmp show", "qorl_hw_read=EIO:1@1", "IGMP: \n", io},
        {"-t tcp_std arp show", "qorl_hw_read=EIO:1@1", "server: \n", io},
        {"interface ip show", "qorl_hw_read=EIO:1@1", "", no_count + io},
        {"-t tcp_std interface link show", "qorl_hw_read=EIO:1@1", "", no_count + io},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " with " + c.faults);
        expect_output(run_failing(c.faults, words(c.command)), 1, c.out, c.err);
    }
}

// A report that never reached its reader is an error; a change that writes
// nothing does not depend on standard output.
TEST_F(output, a_failed_write_on_standard_output_is_an_error) {
    std::string const no_space =
        "Failed to write to standard output: " + errno_text(ENOSPC) + ".\n";
    std::string const closed = "Failed to write to standard output: " + errno_text(EBADF) + ".\n";
    struct {
        char const* redirection;
        char const* command;
        int status;
        std::string err;
    } const cases[] = {
        {"> /dev/full", "interface ip show", 1, no_space},
        {"> /dev/full", "help", 1, no_space},
        {"> /dev/full", "arp table show", 1, no_space},
        {">&-", "interface ip show", 1, closed},
        {">&-", "ethernet_filter show", 1, closed},
        // A failed command says only its own error.
        {"> /dev/full", "interface ip show 7", 1,
         "Failed to retrieve state of interface 7: " + errno_text(ERANGE) + ".\n"},
        {">&-", "arp set reply_timeout 250", 0, ""},
    };
    for (auto const& c : cases) {
        program_result result = run_redirected(c.redirection, words(c.command));
        EXPECT_EQ(result.status, c.status) << c.redirection << " " << c.command;
        EXPECT_EQ(result.err, c.err) << c.redirection << " " << c.command;
    }
    // Also when it failed after writing a part of its report.
    fault("tcp_ull/503", QORL_SIM_FAULT_READ, EIO, {0x38, 0, 32});
    program_result part = run_redirected("> /dev/full", words("interface ip show 0"));
    EXPECT_EQ(part.status, 1);
    EXPECT_EQ(part.err,
              "Failed to retrieve IP configuration from interface 0: " + errno_text(EIO) + ".\n");
    clear_faults("tcp_ull/503");

    // The change reached the card, and the card's files were left alone.
    program_result show = run(words("arp show"));
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_THAT(show.out, ::testing::StartsWith("server: enabled\nreply_timeout: 250\n"));
}

}  // namespace
}  // namespace qorl::config_test
