// An operator's first session on the default card, as the README shows it.
#include <gtest/gtest.h>

#include <string>

#include "tool.h"

namespace qorl::config_test {
namespace {

// Plays a table of commands against one simulated card, in order, and compares status and both
// output streams after each. Later steps depend on earlier ones, because the card keeps its state
// between runs. The MAC, address and gateway come before configure, since a configured interface
// refuses such changes.
class operator_session : public config_tool {};

TEST_F(operator_session, show_configure_an_interface_then_add_and_show_an_arp_entry) {
    struct {
        char const* command;
        char const* output;
    } const steps[] = {
        {"interface ip show",
         "0: <UNCONFIGURED>\n\tinet 0.0.0.0/0\n1: <UNCONFIGURED>\n\tinet 0.0.0.0/0\n"
         "2: <UNCONFIGURED>\n\tinet 0.0.0.0/0\n3: <UNCONFIGURED>\n\tinet 0.0.0.0/0\n"},
        {"interface link set 0 address 00:0a:35:00:00:01", ""},
        {"interface ip set 0 address 192.168.1.10/24", ""},
        {"interface ip set 0 gateway 192.168.1.1", ""},
        {"interface configure 0", ""},
        {"interface ip show 0", "0: <CONFIGURED>\n\tinet 192.168.1.10/24\n\tgateway 192.168.1.1\n"},
        {"interface link show 0", "0: <CONFIGURED>\n\tlink 00:0a:35:00:00:01\n"},
        {"arp table add 192.168.1.20 00:0a:35:00:00:02", ""},
        {"arp show",
         "server: enabled\nreply_timeout: 1000\ndynamic entry lifetime: 300\narp table:\n"
         "\t192.168.1.20\t00:0a:35:00:00:02\n"},
    };
    // An empty expected output marks a step that changes the card; the reports after it show its
    // effect.
    for (auto const& step : steps) {
        program_result result = run(words(step.command));
        // The error text is added to the message, so a failing step explains itself.
        EXPECT_EQ(result.status, 0) << step.command << ": " << result.err;
        EXPECT_EQ(result.out, step.output) << step.command;
        EXPECT_EQ(result.err, "") << step.command;
    }
}

}  // namespace
}  // namespace qorl::config_test
