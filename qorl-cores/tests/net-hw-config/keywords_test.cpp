// Usage texts, and every keyword taken by any non-empty abbreviation, the
// keyword tested first winning where two share a prefix.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool.h"
#include "usage.h"

namespace qorl::config_test {
namespace {

class keywords : public config_tool {};

TEST_F(keywords, usage_texts_of_every_scope) {
    struct {
        char const* command;
        std::string const& usage;
    } const cases[] = {
        {"interface help", interface_usage},
        {"i h", interface_usage},
        {"interface ip", ip_usage},
        {"interface ip help", ip_usage},
        {"i i h extra", ip_usage},
        {"interface link", link_usage},
        {"i l he", link_usage},
        {"arp", arp_usage},
        {"arp help", arp_usage},
        {"a h", arp_usage},
        {"icmp", icmp_usage},
        {"ic help", icmp_usage},
        {"igmp", igmp_usage},
        {"ig h", igmp_usage},
        {"ethernet_filter", filter_usage},
        {"e", filter_usage},
        {"ethernet_ help", filter_usage},
        {"ethernet_f", filter_usage},
        {"ethernet_flow_control", flow_control_usage},
        {"ethernet_fl h", flow_control_usage},
    };
    for (auto const& c : cases) {
        program_result result = run(words(c.command));
        EXPECT_EQ(result.status, 0) << c.command << ": " << result.err;
        EXPECT_EQ(result.out, c.usage) << c.command;
        EXPECT_EQ(result.err, "") << c.command;
    }
}

// Commands given in abbreviated form, then a report that shows what they did.
struct abbreviation_case {
    std::vector<char const*> commands;
    char const* report;
    char const* expected;  // found in the report
};

TEST_F(keywords, abbreviations_reach_their_keyword) {
    abbreviation_case const cases[] = {
        // Global options.
        {{"--stack-t tcp_std --stack-i 0 arp se r 2000"},
         "-t tcp_std arp s",
         "reply_timeout: 2000\n"},
        {{"--accelerator-i sim0 --co never arp set reply_timeout 900"},
         "--acc 0 arp show",
         "reply_timeout: 900\n"},
        {{"--s udp_ull a se r 800"}, "-s 1 arp show", "reply_timeout: 800\n"},
        // arp: s show, se set, t table; after table s show, se set, f find,
        // fl flush.
        {{"a se s d"}, "arp s", "server: disabled\n"},
        {{"arp set server disable", "arp set se e"}, "arp show", "server: enabled\n"},
        {{"arp set r 1500"}, "arp show", "reply_timeout: 1500\n"},
        {{"arp t se l 60"}, "arp t s", "dynamic entry lifetime: 60\n"},
        {{"arp t a 10.0.0.1 00:11:22:33:44:55"}, "arp t f 10.0.0.1", "00:11:22:33:44:55\n"},
        {{"arp table add 10.0.0.1 00:11:22:33:44:55", "arp t d 10.0.0.1"},
         "arp table show",
         "arp table:\n"},
        {{"arp table add 10.0.0.1 00:11:22:33:44:55", "arp t fl d"},
         "arp table show",
         "\t10.0.0.1\t00:11:22:33:44:55\n"},
        // interface: i interface, then i ip and l link; u unconfigure, c
        // configure; s show, se set; a address, g gateway, v vlan.
        {{"i c 1"}, "interface ip show 1", "1: <CONFIGURED>\n"},
        {{"i c", "i u 1"}, "interface ip show 1", "1: <UNCONFIGURED>\n"},
        {{"i i se 0 a 10.0.0.2/24"}, "i i s 0", "\tinet 10.0.0.2/24\n"},
        {{"i ip se 0 g 10.0.0.1"}, "interface ip show 0", "\tgateway 10.0.0.1\n"},
        {{"i l se 0 a 00:0a:35:00:00:01"}, "i l s 0", "\tlink 00:0a:35:00:00:01\n"},
        {{"i link se 0 v 10"}, "interface link show 0", "\tvlan id 10 pcp best_effort dei false\n"},
        // icmp: s show, se set, s server, e enable, d disable.
        {{"ic se s d"}, "icmp s", "server: disabled\n"},
        {{"icmp set server disable", "ic se s e"}, "icmp show", "server: enabled\n"},
        // igmp: s show, e enable, d disable.
        {{"ig d"}, "ig s", "IGMP: disabled\n"},
        {{"igmp disable", "ig en"}, "igmp show", "IGMP: enabled\n"},
        // ethernet_filter: s show, se set; f filtering, u unicast_promiscuous,
        // ud udp_session_copy.
        {{"e se f e"}, "e s", "filtering: enabled\n"},
        {{"e se u e"}, "ethernet_filter show", "unicast_promiscuous: enabled\n"},
        {{"e se ud e 3"}, "ethernet_filter show", "\t3: enabled\n"},
        {{"e se ud e 2", "ethernet_f se udp d 2"}, "ethernet_filter show", "\t2: disabled\t"},
        // ethernet_flow_control: s show, se set, e enable, d disable; pause_t
        // is still the pause threshold, pause_ti the pause time, r resume.
        {{"ethernet_fl e"}, "ethernet_fl s", "ethernet_flow_control: enabled\n"},
        {{"ethernet_fl e", "ethernet_fl d"}, "ethernet_fl s", "ethernet_flow_control: disabled\n"},
        {{"ethernet_fl se pause_t 96"}, "ethernet_flow_control show", "\npause threshold: 96B\n"},
        {{"ethernet_fl se p 200"}, "ethernet_flow_control show", "\npause threshold: 200B\n"},
        {{"ethernet_fl se pause_ti 5"},
         "ethernet_flow_control show",
         "\npause length: 5 pause units (512 bit times)\n"},
        {{"ethernet_fl se r 800"}, "ethernet_flow_control show", "\nresume threshold: 800B\n"},
    };
    for (auto const& c : cases) {
        use_board(std::nullopt);
        for (char const* command : c.commands) {
            program_result result = run(words(command));
            EXPECT_EQ(result.status, 0) << command << ": " << result.err;
            EXPECT_EQ(result.out, "") << command;
        }
        program_result report = run(words(c.report));
        EXPECT_EQ(report.status, 0) << c.report << ": " << report.err;
        EXPECT_NE(report.out.find(c.expected), std::string::npos)
            << c.commands.front() << " then " << c.report << " gave:\n"
            << report.out;
    }
}

}  // namespace
}  // namespace qorl::config_test
