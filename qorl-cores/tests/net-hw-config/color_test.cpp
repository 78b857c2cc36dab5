// Colour: on for always, and for auto when standard output is a terminal.
#include <gtest/gtest.h>

#include <string>

#include "tool.h"

namespace qorl::config_test {
namespace {

// Checks where qorl-net-hw-config puts its colour codes and when it writes them. The constants are
// the exact escape sequences expected, 24-bit foreground colours plus bold and reset, so even a
// slightly different shade fails. The fixture prepares interface 0 and one ARP entry through the
// tool itself; the tests then run show commands with and without a terminal and compare the text.
// Standard output from a terminal run goes through from_terminal first, because the expected
// strings hold plain newlines.
std::string const index = "\033[38;2;86;180;233m";
std::string const mac = "\033[38;2;240;228;66m";
std::string const ipv4 = "\033[38;2;204;121;167m";
std::string const enabled = "\033[38;2;0;158;115m";
std::string const disabled = "\033[38;2;213;94;0m";
std::string const bold = "\033[1m";
std::string const reset = "\033[0m";

// A terminal turns each newline into a carriage return and a newline.
std::string from_terminal(std::string text) {
    // Erasing one character at the match drops the carriage return and keeps the newline. The
    // search restarts at the front, so "\r\r\n" also shrinks to "\n"; a carriage return with no
    // newline after it stays.
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) {
        text.erase(at, 1);
    }
    return text;
}

class colour : public config_tool {
  protected:
    // Interface 1 is left untouched on purpose: the tests need one configured and one unconfigured
    // interface to see both state colours.
    void SetUp() override {
        change(words("arp table add 10.0.0.1 00:11:22:33:44:55"));
        change(words("interface ip set 0 address 10.0.0.2/24"));
        change(words("interface ip set 0 gateway 10.0.0.1"));
        change(words("interface configure 0"));
    }
};

TEST_F(colour, every_token_on_a_terminal) {
    program_result arp = run(words("arp show"), true);
    EXPECT_EQ(arp.status, 0);
    EXPECT_EQ(from_terminal(arp.out),
              "server: " + enabled + "enabled" + reset +
                  "\nreply_timeout: 1000\ndynamic entry lifetime: 300\narp table:\n\t" + ipv4 +
                  "10.0.0.1" + reset + "\t" + mac + "00:11:22:33:44:55" + reset + "\n");

    EXPECT_EQ(from_terminal(run(words("interface ip show 0"), true).out),
              index + "0" + reset + ": " + enabled + "<CONFIGURED>" + reset + "\n\tinet " + ipv4 +
                  "10.0.0.2" + reset + "/24\n\tgateway " + ipv4 + "10.0.0.1" + reset + "\n");
    EXPECT_EQ(from_terminal(run(words("interface link show 1"), true).out),
              index + "1" + reset + ": " + disabled + "<UNCONFIGURED>" + reset + "\n\tlink " + mac +
                  "00:00:00:00:00:00" + reset + "\n");

    std::string const flow = from_terminal(run(words("ethernet_flow_control show"), true).out);
    // Cutting before "\ninternal" limits the comparison to the first two lines. The unit B follows
    // the reset, so only the number is bold.
    EXPECT_EQ(flow.substr(0, flow.find("\ninternal")),
              "ethernet_flow_control: " + disabled + "disabled" + reset + "\nbuffer size: " + bold +
                  "8192" + reset + "B");
    EXPECT_NE(
        flow.find("\npause length: " + bold + "65535" + reset + " pause units (512 bit times)\n"),
        std::string::npos);
}

TEST_F(colour, the_mode_decides_with_the_terminal) {
    struct {
        char const* mode;  // nullptr: the default, auto
        bool terminal;
        bool coloured;
    } const cases[] = {
        {nullptr, true, true},  {nullptr, false, false}, {"auto", true, true},
        {"auto", false, false}, {"always", true, true},  {"always", false, true},
        {"never", true, false}, {"never", false, false},
    };
    // The terminal flag changes the result only for auto and for the default; always and never
    // give the same text in both of their rows.
    for (auto const& c : cases) {
        std::vector<std::string> arguments;
        if (c.mode != nullptr) {
            arguments = {"--color", c.mode};
        }
        arguments.push_back("icmp");
        arguments.push_back("show");
        program_result result = run(arguments, c.terminal);
        EXPECT_EQ(result.status, 0);
        std::string const expected =
            c.coloured ? "server: " + enabled + "enabled" + reset + "\n" : "server: enabled\n";
        EXPECT_EQ(from_terminal(result.out), expected)
            << (c.mode ? c.mode : "(default)") << (c.terminal ? " on a terminal" : " in a pipe");
    }
    // Errors are never coloured.
    program_result error = run(words("-c always arp set server on"), true);
    // The error is compared without from_terminal, so it has to arrive with a bare newline and no
    // escape codes, although the run asks for colour and has a terminal.
    EXPECT_EQ(error.err, "Unknown attribute 'on', try 'qorl-net-hw-config arp help'.\n");
}

TEST_F(colour, filter_report_and_the_unavailable_word) {
    // Labels, session numbers and tabs stay outside the colour codes; only the state words are
    // wrapped.
    EXPECT_EQ(run(words("-c always ethernet_filter show")).out,
              "filtering: " + disabled + "disabled" + reset + "\nunicast_promiscuous: " + disabled +
                  "disabled" + reset + "\nUDP session copy: \n\t0: " + disabled + "disabled" +
                  reset + "\t1: " + disabled + "disabled" + reset + "\t2: " + disabled +
                  "disabled" + reset + "\t3: " + disabled + "disabled" + reset + "\n");
}

}  // namespace
}  // namespace qorl::config_test
