// Every tool of this part on a card whose library fails each call the tool
// makes, once: the tool ends with its error (or does without the call),
// never with a crash or a hang, and leaves nothing on the card in the way
// of its next run.
#include "qorl/testing/fault_sweep.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "qorl/testing/testing.h"

namespace qorl::cores_fault_sweep_test {
namespace {

using variables = std::map<std::string, std::string>;

// Interfaces 0 and 1 of a ULL stack ("tcp_ull", "udp_ull") on NET.1 and
// NET.2, in service.
void configure_both(std::string const& kind, std::string const& net, variables const& card) {
    std::string const config = qorl::testing::program_path("qorl-net-hw-config");
    for (int id = 0; id < 2; ++id) {
        std::string const interface = std::to_string(id);
        for (std::vector<std::string> const& words : std::vector<std::vector<std::string>>{
                 {"interface", "link", "set", interface, "address",
                  "00:0a:35:00:0" + std::to_string(kind == "udp_ull") + ":0" + interface},
                 {"interface", "ip", "set", interface, "address",
                  net + "." + std::to_string(id + 1) + "/24"},
                 {"interface", "configure", interface}}) {
            std::vector<std::string> arguments{"-t", kind};
            arguments.insert(arguments.end(), words.begin(), words.end());
            auto const result = qorl::testing::run_program(config, arguments, card);
            ASSERT_EQ(result.status, 0) << result.err;
        }
    }
}

struct swept {
    std::string name;
    std::string program;
    std::vector<std::string> arguments;  // "FILE" stands for a file of `lines`
    std::string lines;
    std::string stack;  // the ULL stack configured first, if any
};

std::ostream& operator<<(std::ostream& out, swept const& s) {
    return out << s.name;
}

class fault_sweep : public ::testing::TestWithParam<swept> {};

TEST_P(fault_sweep, every_failed_call_ends_the_run_with_its_error) {
    swept const& s = GetParam();
    qorl::testing::temporary_folder files;
    std::vector<std::string> arguments = s.arguments;
    for (std::string& argument : arguments) {
        if (argument == "FILE") {
            argument = files.write("lines", s.lines);
        }
    }
    qorl::testing::swept_program program{s.program, arguments, {}};
    if (!s.stack.empty()) {
        program.set_up = [&s](variables const& card) {
            configure_both(s.stack, s.stack == "tcp_ull" ? "10.0.1" : "10.0.2", card);
        };
    }
    qorl::testing::sweep_faults(program);
}

std::vector<std::string> latency(std::string const& stream) {
    return {"-P", "64", "-n",   "5",  "-f",   "2.5", "-c",
            "0",  "-r", stream, "-t", stream, "-p",  "5000"};
}

INSTANTIATE_TEST_SUITE_P(
    tools, fault_sweep,
    ::testing::Values(
        swept{"config_interface",
              "qorl-net-hw-config",
              {"-t", "tcp_ull", "interface", "ip", "set", "0", "address", "10.0.1.9/24"},
              "",
              ""},
        swept{"config_arp",
              "qorl-net-hw-config",
              {"-t", "tcp_ull", "arp", "table", "show"},
              "",
              "tcp_ull"},
        swept{"tester_tcp",
              "qorl-net-hw-tester",
              {"-c", "FILE"},
              "--type server --endpoint 5000 --size 1KiB\n"
              "--type client --endpoint 10.0.1.1:5000 --size 1KiB --interface-id 1\n",
              "tcp_ull"},
        swept{"tester_udp",
              "qorl-net-hw-tester",
              {"-p", "udp", "-c", "FILE"},
              "--type server --endpoint 5000 --size 1KiB --shutdown-policy receive_complete\n"
              "--type client --endpoint 10.0.2.1:5000 --size 1KiB --interface-id 1\n",
              "udp_ull"},
        swept{"session_tester",
              "qorl-net-hw-session-tester",
              {"-c", "FILE"},
              "-t server -e 5000\n-t client -e 10.0.1.1:5000 -i 1\n",
              "tcp_ull"},
        swept{"tcp_latency", "qorl-net-hw-tcp-latency-test", latency("TCP0_CHAN0_DATA"), "",
              "tcp_ull"},
        swept{"udp_latency", "qorl-net-hw-udp-latency-test", latency("UDP0_CHAN0_DATA"), "",
              "udp_ull"},
        swept{"emi_control",
              "qorl-tcp-emi-control",
              {"-a", "0", "-s", "0", "--session", "3", "--window-size", "1000"},
              "",
              ""},
        swept{"flash_tester_register",
              "qorl-flash-tester",
              {"-a", "0", "-r", "--reg-addr", "9f", "-s", "3"},
              "",
              ""},
        swept{"flash_tester_section",
              "qorl-flash-tester",
              {"-a", "0", "-r", "--section", "USER", "-s", "16", "-f", "FILE"},
              "",
              ""},
        swept{"i2c_tester",
              "qorl-i2c-tester",
              {"-a", "0", "-b", "0", "-r", "--addr", "50", "-s", "4"},
              "",
              ""},
        swept{"transceiver_tester", "qorl-transceiver-tester", {"-a", "0", "-s"}, "", ""}),
    [](::testing::TestParamInfo<swept> const& info) { return info.param.name; });

}  // namespace
}  // namespace qorl::cores_fault_sweep_test
