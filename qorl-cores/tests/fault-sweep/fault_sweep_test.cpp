// Every tool of this part on a card whose library fails the calls the tool
// makes, one at a time: the tool ends with its error named (or does without
// the call, saying so), never with a crash or a hang, and leaves nothing on
// the card in the way of its next run.
#include "qorl/testing/fault_sweep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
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
    // Each interface takes three runs of the configuration tool: MAC address, IP address, then the
    // command that puts it in service, which comes last so that it finds both addresses set. The
    // fifth MAC byte is 1 for "udp_ull" and 0 otherwise, and the last one is the interface number,
    // so the four possible interfaces differ. The host part of the IP address is the number plus
    // 1: interface 0 is host 1, which the client lines further down rely on.
    for (int id = 0; id < 2; ++id) {
        std::string const interface = std::to_string(id);
        for (std::vector<std::string> const& words : std::vector<std::vector<std::string>>{
                 {"interface", "link", "set", interface, "address",
                  "00:0a:35:00:0" + std::to_string(kind == "udp_ull") + ":0" + interface},
                 {"interface", "ip", "set", interface, "address",
                  net + "." + std::to_string(id + 1) + "/24"},
                 {"interface", "configure", interface}}) {
            // The stack option goes ahead of the command words.
            std::vector<std::string> arguments{"-t", kind};
            arguments.insert(arguments.end(), words.begin(), words.end());
            // Each command is a process of its own; the variables in card are what make them all
            // work on the same simulated card.
            auto const result = qorl::testing::run_program(config, arguments, card);
            // A failed ASSERT returns from this helper only. The test is marked as failed, with
            // the tool's standard error as the reason, but its caller goes on.
            ASSERT_EQ(result.status, 0) << result.err;
        }
    }
}

// One tool run to be swept. The members are filled by position in the list at the end of the file,
// so their order matters there.
struct swept {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores, as GoogleTest demands.
    std::string name;
    std::string program;
    std::vector<std::string> arguments;  // "FILE" stands for a file of `lines`
    // May be empty even where "FILE" is used; the tool is then given an empty file.
    std::string lines;
    std::string stack;  // the ULL stack configured first, if any
};

// GoogleTest prints a parameter with this operator when a test fails; without it the report would
// show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, swept const& s) {
    return out << s.name;
}

// Carries no state: the tests take everything from GetParam() and build their own files.
class fault_sweep : public ::testing::TestWithParam<swept> {};

TEST_P(fault_sweep, every_failed_call_ends_the_run_with_its_error) {
    swept const& s = GetParam();
    // Declared before the sweep and alive until the test ends, since the path written into the
    // arguments has to stay valid for each run of the tool.
    qorl::testing::temporary_folder files;
    // A copy, because the parameter is const and "FILE" must be replaced by a real path.
    std::vector<std::string> arguments = s.arguments;
    for (std::string& argument : arguments) {
        if (argument == "FILE") {
            argument = files.write("lines", s.lines);
        }
    }
    // Built only after the replacement above, so that the program gets the path and not the word
    // "FILE".
    qorl::testing::swept_program program{s.program, arguments, {}};
    if (!s.stack.empty()) {
        // The setup is a callback because the card's variables are known only to the sweep, which
        // passes them in. Capturing s by reference is fine, as GoogleTest keeps the parameter for
        // the whole test.
        program.set_up = [&s](variables const& card) {
            // The networks must match the client lines of the swept tools: "tcp_ull" clients
            // connect to host 1 of the first network and "udp_ull" clients to host 1 of the
            // second, which is interface 0 in both cases.
            configure_both(s.stack, s.stack == "tcp_ull" ? "10.0.1" : "10.0.2", card);
        };
    }
    qorl::testing::sweep_faults(program);
}

// The same stream name goes to both -r and -t. The TCP and UDP latency tools share these arguments
// and differ only in the stream they are given.
std::vector<std::string> latency(std::string const& stream) {
    return {"-P", "64", "-n",   "5",  "-f",   "2.5", "-c",
            "0",  "-r", stream, "-t", stream, "-p",  "5000"};
}

// A card call that fails is what the message names, under the step's text:
// not the EINVAL of a lookup that found nothing or of a part taken for
// missing (IGMP, flow control), the ERANGE of a session count read as 0 or
// the ENOSYS of a part taken for missing; nor silence for an interface count
// read as 0.
TEST(failed_calls, the_message_names_the_error_of_the_call) {
    // A single run with one fault. The expected err is the complete standard error, not a part of
    // it.
    struct row {
        std::string program;
        std::vector<std::string> arguments;  // "FILE" stands for a file of `lines`
        std::string lines;
        std::string fault;  // QORL_SIM_API_FAULTS
        std::string err;
    };
    // The server listens on port 5000 and the client connects from interface 1 to host 1, the
    // address that configure_both() gives to interface 0. Changing the numbering there breaks
    // these lines.
    std::string const tester_lines =
        "--type server --endpoint 5000 --size 1KiB\n"
        "--type client --endpoint 10.0.1.1:5000 --size 1KiB --interface-id 1\n";
    // The same server and client pair, written with the short options that the session tester
    // takes.
    std::string const session_lines = "-t server -e 5000\n-t client -e 10.0.1.1:5000 -i 1\n";
    std::vector<std::string> const flash_register{"-a", "0", "-r", "--reg-addr", "9f", "-s", "3"};
    // A fault names a library call and the errno it fails with. An ending such as ":1@4" narrows
    // it to one call, here the fourth, which lets a row hit a chosen step such as reading the
    // table size. The expected text ends with the system's message for that errno, EIO giving
    // "Input/output error". The full stop after it is part of the configuration tool's and the two
    // testers' output, while the latency, EMI and flash tools print none.
    row const rows[] = {
        {"qorl-net-hw-tester",
         {"-c", "FILE"},
         tester_lines,
         "qorl_hw_core_enumerate=EIO",
         "Failed because Failed to create tcp: Input/output error.\n"},
        {"qorl-net-hw-session-tester",
         {"-c", "FILE"},
         session_lines,
         "qorl_hw_core_enumerate=ETIMEDOUT",
         "Failed because Failed to create tcp: Connection timed out.\n"},
        {"qorl-net-hw-session-tester",
         {"-c", "FILE"},
         session_lines,
         "qorl_hw_read=EIO",
         "Failed because Input/output error.\n"},
        {"qorl-net-hw-tcp-latency-test", latency("TCP0_CHAN0_DATA"), "",
         "qorl_hw_core_enumerate=ENOMEM", "Failed to create tcp: Cannot allocate memory\n"},
        {"qorl-net-hw-tcp-latency-test", latency("TCP0_CHAN0_DATA"), "", "qorl_hw_read=EIO",
         "Input/output error\n"},
        {"qorl-tcp-emi-control",
         {"-a", "0", "-s", "0", "--session", "3", "--window-size", "1000"},
         "",
         "qorl_hw_core_enumerate=EIO",
         "Failed to create tcp: Input/output error\n"},
        {"qorl-flash-tester", flash_register, "", "qorl_hw_read=EIO",
         "Failed to create flash management subsystem: Input/output error\n"},
        {"qorl-flash-tester", flash_register, "", "qorl_hw_change_page=ETIMEDOUT",
         "Failed to create flash management subsystem: Connection timed out\n"},
        {"qorl-net-hw-config",
         {"-t", "tcp_ull", "arp", "table", "add", "10.0.1.7", "02:00:00:00:00:07"},
         "",
         "qorl_hw_read=EIO",
         "Failed to create arp: Input/output error.\n"},
        {"qorl-net-hw-config",
         {"-t", "tcp_ull", "arp", "table", "show"},
         "",
         "qorl_hw_read=EIO:1@4",  // the table size
         "Input/output error.\n"},
        // The interface count, first read of the run.
        {"qorl-net-hw-config",
         {"-t", "tcp_ull", "interface", "configure"},
         "",
         "qorl_hw_read=EIO:1@1",
         "Failed to retrieve interface count: Input/output error.\n"},
        {"qorl-net-hw-config",
         {"-t", "udp_ull", "interface", "link", "show"},
         "",
         "qorl_hw_read=ETIMEDOUT:1@1",
         "Failed to retrieve interface count: Connection timed out.\n"},
        // Whether the stack has IGMP; whether it has flow control, its buffer size.
        {"qorl-net-hw-config",
         {"-t", "udp_ull", "igmp", "show"},
         "",
         "qorl_hw_read=EIO:1@1",
         "Failed to create IGMP: Input/output error.\n"},
        {"qorl-net-hw-config",
         {"ethernet_flow_control", "enable"},
         "",
         "qorl_hw_read=EIO:1@1",
         "Failed to create ethernet flow control: Input/output error.\n"},
        {"qorl-net-hw-config",
         {"ethernet_flow_control", "show"},
         "",
         "qorl_hw_read=ETIMEDOUT:1@2",
         "Failed to create ethernet flow control: Connection timed out.\n"},
    };
    // One card serves all rows. It is configured before any fault is set, so the setup runs can't
    // be hit by one.
    qorl::testing::sim_environment sim;
    configure_both("tcp_ull", "10.0.1", sim.variables());
    for (row const& c : rows) {
        // Names the row in a failure report, since the same program occurs with several faults.
        SCOPED_TRACE(c.program + " with " + c.fault);
        std::vector<std::string> arguments = c.arguments;
        for (std::string& argument : arguments) {
            if (argument == "FILE") {
                // Written anew for each row, because the two testers take different lines.
                argument = sim.folder().write("lines", c.lines);
            }
        }
        // A fresh copy for each row keeps the fault out of the card's own variables, so it ends
        // with the row.
        auto variables = sim.variables();
        variables["QORL_SIM_API_FAULTS"] = c.fault;
        auto const result = qorl::testing::run_program(qorl::testing::program_path(c.program),
                                                       arguments, variables);
        // Status 1 is an ordinary exit after an error. A crash by a signal would show as 128 plus
        // the signal's number, as in the unlock test below.
        EXPECT_EQ(result.status, 1);
        // Compared as a whole, so a second message, or the EINVAL of a later step in place of the
        // injected error, fails the row.
        EXPECT_EQ(result.err, c.err);
    }
}

// A core unlock that fails ends the process, as the drivers do; with
// QORL_LOG_LEVEL unset, the reason is on standard error all the same, and
// what the program wrote before is on standard output, not lost in its
// buffer.
TEST(failed_unlock, ends_the_program_with_its_reason) {
    // Unlike the row above, this one holds only the beginning of standard output and the end of
    // standard error, as the rest of both is not fixed here.
    struct row {
        std::string program;
        std::vector<std::string> arguments;  // "FILE" stands for the tester's lines
        std::string fault;                   // QORL_SIM_API_FAULTS
        std::string out;                     // the beginning of standard output
        std::string reason;
    };
    std::vector<std::string> const tester{"-c", "FILE"};
    // The fault hits unlock calls only, so the work before them succeeds and its output must still
    // arrive. In the first row it is the fifth unlock, by which time the state and address of
    // interface 0 are written but the line is not finished. An empty out, as for the latency test,
    // matches whatever was printed.
    row const rows[] = {
        // Interface 0's state and address read, the unlock after its gateway fails.
        {"qorl-net-hw-config",
         {"-t", "tcp_ull", "interface", "ip", "show"},
         "qorl_hw_core_unlock=EIO:1@5",
         "0: <CONFIGURED>\n\tinet 10.0.1.1/24",
         "During unlocking of net_interfaces: Failed to unlock eth core: Input/output error"},
        {"qorl-net-hw-tester", tester, "qorl_hw_core_unlock=EIO:1", "Starting",
         "Failed to unlock TCP core: Input/output error"},
        {"qorl-net-hw-tcp-latency-test", latency("TCP0_CHAN0_DATA"),
         "qorl_hw_core_unlock=ETIMEDOUT:1", "", "Failed to unlock TCP core: Connection timed out"},
        {"qorl-i2c-tester",
         {"-a", "0", "-b", "0", "-r", "--addr", "50", "-s", "4"},
         "qorl_hw_core_unlock=EIO:1",
         "Reading 4 bytes from device at address 0x50",
         "Cannot unlock avl_mm_to_st core: Input/output error"},
        {"qorl-flash-tester",
         {"-a", "0", "-r", "--reg-addr", "9f", "-s", "3"},
         "qorl_hw_core_unlock=EIO:1",
         "Reading register 0x9f",
         "Failed to unlock flash core: Input/output error"},
        {"qorl-transceiver-tester",
         {"-a", "0", "-s"},
         "qorl_hw_core_unlock=EIO:1@2",
         "Found 2 SFP ports\n",
         "Failed to unlock spf_controller core: Input/output error"},
    };
    ::unsetenv("QORL_LOG_LEVEL");
    qorl::testing::sim_environment sim;
    configure_both("tcp_ull", "10.0.1", sim.variables());
    // Written once before the loop, as only the one tester row uses "FILE" and nothing changes
    // between the rows.
    std::string const lines =
        sim.folder().write("lines",
                           "--type server --endpoint 5000 --size 1KiB\n"
                           "--type client --endpoint 10.0.1.1:5000 --size 1KiB --interface-id 1\n");
    for (row const& c : rows) {
        SCOPED_TRACE(c.program + " with " + c.fault);
        // The row is const, so the path replaces "FILE" in a copy.
        std::vector<std::string> arguments = c.arguments;
        for (std::string& argument : arguments) {
            if (argument == "FILE") {
                argument = lines;
            }
        }
        // Copied for each row, so that the next one starts without this row's fault.
        auto variables = sim.variables();
        variables["QORL_SIM_API_FAULTS"] = c.fault;
        auto const result = qorl::testing::run_program(qorl::testing::program_path(c.program),
                                                       arguments, variables);
        // The process must end through abort(), reported as 128 plus the signal number: with
        // SIGABRT being 6 on Linux, that is 134. An ordinary exit with status 1 is not accepted
        // here.
        EXPECT_EQ(result.status, 128 + SIGABRT);
        // This output was written before the abort, which flushes no buffers by itself, so it
        // arrives only if the program flushed it earlier.
        EXPECT_THAT(result.out, ::testing::StartsWith(c.out));
        // Whatever the log line begins with is ignored, but the reason must follow a colon and a
        // space and be the last thing on standard error.
        EXPECT_THAT(result.err, ::testing::EndsWith(": " + c.reason + "\n"));
    }
}

// Each entry becomes a test of its own, named by the function at the end, for example
// "config_arp", so a single tool can be picked with a filter. An empty last member means that the
// tool runs on a card with no interface set up first. The TCP and UDP testers, the session tester
// and the latency tools name a stack, as they need both interfaces in service. A new entry whose
// lines contain a client has to use the network that the fault_sweep test gives to its stack.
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
        swept{"config_interfaces_shown",
              "qorl-net-hw-config",
              {"-t", "tcp_ull", "interface", "link", "show"},
              "",
              "tcp_ull"},
        swept{"config_filter",
              "qorl-net-hw-config",
              {"-t", "tcp_ull", "ethernet_filter", "show"},
              "",
              ""},
        swept{
            "config_flow_control", "qorl-net-hw-config", {"ethernet_flow_control", "show"}, "", ""},
        swept{"config_igmp", "qorl-net-hw-config", {"-t", "udp_ull", "igmp", "show"}, "", ""},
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
