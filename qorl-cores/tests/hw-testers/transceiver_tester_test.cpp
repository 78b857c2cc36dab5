// qorl-transceiver-tester on the default simulated card (two SFP cages, four
// QSFP cages of which 2 and 3 are empty): the show, which action wins, the
// lines each action leaves, and every refusal.
#include <cerrno>
#include <map>
#include <sstream>

#include "tool.h"

namespace qorl::hw_testers_test {
namespace {

// Runs the transceiver tool as a program against a simulated card and compares its output, its
// exit status and the controller's lines with fixed text. The fixture prepares and reads the
// controller through simulator requests, beside the tool, so a test can tell what the tool says
// from what it does. One table covers the choice of action and another the refusals, both checking
// that cages not named keep their lines. State lasts from one run to the next within a test, so
// presets come before the run and later steps build on earlier ones. The last test brings its own
// board to reach other cage counts.
constexpr char const* transceiver_tester_program = "qorl-transceiver-tester";

// Order matters here: the step for the reduced rate reuses this text from the "no TX" line to the
// end.
std::string const sfp_default =
    "\t transmitter is enabled\n\t no TX fault\n\t signal detected\n"
    "\t reduced bandwidth mode\n";
std::string const qsfp_default =
    "\t low power mode disabled\n\t I2C communication enabled\n\t no fault detected\n";

class transceiver_tester : public tool_test {
  protected:
    // The variables in extra go along with this one run, as the trace path does in the reset test.
    program_result transceivers(std::vector<std::string> const& arguments,
                                std::map<std::string, std::string> extra = {}) const {
        return run(transceiver_tester_program, arguments, std::move(extra));
    }
    // The controller's lines, one entry a cage ("sfp 0", "qsfp 3").
    static std::map<std::string, std::string> lines() {
        std::map<std::string, std::string> cages;
        std::istringstream status(qorl::testing::control("transceivers", "status"));
        for (std::string line; std::getline(status, line);) {
            // The outer search starts one past the first space, so the key is the first two words:
            // "sfp 0 tx_disable 0 rate 0" gives the key "sfp 0" and the value "tx_disable 0 rate
            // 0". A line with a single space would be both key and value.
            std::size_t const second_space = line.find(' ', line.find(' ') + 1);
            cages[line.substr(0, second_space)] = line.substr(second_space + 1);
        }
        return cages;
    }
    // Takes the request without its verb: "sfp 1 rate 1" is sent as "set sfp 1 rate 1".
    static void set(std::string const& request) {
        qorl::testing::control_ok("transceivers", "set " + request);
    }
};

// One cage of each kind keeps its defaults and the other gets faults, so a single show has to
// print both wordings. interrupt_n is active low: 0 is what makes the tool report a possible
// fault.
TEST_F(transceiver_tester, show_lists_every_cage_and_skips_the_empty_ones) {
    set("sfp 1 tx_fault 1");
    set("sfp 1 loss_of_signal 1");
    set("qsfp 1 interrupt_n 0");
    program_result const result = transceivers({"-a", "0", "--show"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The whole text is compared, so order and headings count too. An empty cage gets one line in
    // place of a status block and does not make the command fail.
    EXPECT_EQ(result.out,
              "Found 2 SFP ports\n"
              "SFP  0 status\n" +
                  sfp_default +
                  "SFP  1 status\n"
                  "\t transmitter is enabled\n\t TX fault detected\n"
                  "\t no signal detected\n\t reduced bandwidth mode\n"
                  "Found 4 QSFP ports\n"
                  "QSFP 0 status\n" +
                  qsfp_default +
                  "QSFP 1 status\n"
                  "\t low power mode disabled\n\t I2C communication enabled\n"
                  "\t possible fault detected\n"
                  "No QSFP plugged on port 2\n"
                  "No QSFP plugged on port 3\n");
}

// A command line, what it announces, and the cages' lines it changes.
struct action_case {
    std::vector<std::string> arguments;
    // The word "show" is a marker and not expected text: it turns off the comparison of the output
    // for that case.
    std::string out;
    // Keys have the form that lines() builds, such as "qsfp 0". A cage left out must keep its
    // line, and an empty map means that nothing may change.
    std::map<std::string, std::string> changed;
};

// GoogleTest finds this by its name and parameter type, and then describes a failing case by its
// command line instead of its raw bytes.
void PrintTo(action_case const& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.arguments);
}

class transceiver_actions : public transceiver_tester,
                            public ::testing::WithParamInterface<action_case> {};

// The expected state is the state before the run with the case's own lines laid over it. Comparing
// all cages afterwards catches a second action that was carried out as well as a write that
// reached the wrong cage.
TEST_P(transceiver_actions, run_the_first_that_applies_and_only_it) {
    action_case const& expected = GetParam();
    // Must be taken before the tool runs, or the tool's own changes would become part of the
    // expectation.
    std::map<std::string, std::string> after = lines();
    for (auto const& [cage, line] : expected.changed) {
        after[cage] = line;
    }
    program_result const result = transceivers(expected.arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    if (expected.out != "show") {
        EXPECT_EQ(result.out, expected.out);
    }
    EXPECT_EQ(lines(), after);
}

// The reset line is back at 1 after the command, so only the count of resets tells that a pulse
// took place.
std::string const qsfp_reset_once =
    "low_power 0 i2c_disable 0 reset_n 1 unmanaged 0 interrupt_n 1 resets 1";

// Cases with two actions fix the order of precedence: show before TX, reset before I2C, I2C before
// low power, and rate before TX. In the reset case i2c_disable stays 0 although the command also
// asks to disable I2C.
INSTANTIATE_TEST_SUITE_P(
    priority, transceiver_actions,
    ::testing::Values(
        // The show ends the command: nothing is disabled.
        action_case{{"-a", "0", "--show", "--sfp", "0", "--tx", "disable"}, "show", {}},
        action_case{{"-a", "0", "--qsfp", "0", "--reset", "--i2c", "disable"},
                    "Resetting QSFP 0\n",
                    {{"qsfp 0", qsfp_reset_once}}},
        action_case{
            {"-a", "0", "--qsfp", "1", "--i2c", "disable", "--low-power", "enable"},
            "Disabling I2C communication on QSFP 1\n",
            {{"qsfp 1", "low_power 0 i2c_disable 1 reset_n 1 unmanaged 0 interrupt_n 1 resets 0"}}},
        action_case{
            {"-a", "0", "--qsfp", "1", "--low-power", "enable"},
            "Enabling low power mode on QSFP 1\n",
            {{"qsfp 1", "low_power 1 i2c_disable 0 reset_n 1 unmanaged 0 interrupt_n 1 resets 0"}}},
        // No QSFP action and no SFP: the hardware is opened, nothing is done.
        action_case{{"-a", "0", "--qsfp", "1"}, "", {}},
        action_case{{"-a", "sim0", "--sfp", "1", "--set-rate", "full", "--tx", "disable"},
                    "Setting full bandwidth mode on SFP 1\n",
                    {{"sfp 1", "tx_disable 0 rate 1 tx_fault 0 loss_of_signal 0"}}},
        action_case{{"-a", "0", "--sfp", "0", "--tx", "disable"},
                    "Disabling TX on SFP 0\n",
                    {{"sfp 0", "tx_disable 1 rate 0 tx_fault 0 loss_of_signal 0"}}},
        action_case{{"-a", "0", "--sfp", "1"}, "", {}}));

// The presets are the opposite of the defaults, so that enabling I2C, leaving low power and
// reducing the rate each have something to change.
TEST_F(transceiver_tester, enabling_and_disabling_follow_in_the_next_show) {
    set("qsfp 0 i2c_disable 1");
    set("qsfp 0 low_power 1");
    set("sfp 1 rate 1");
    struct step {
        std::vector<std::string> arguments;
        std::string announced;
        std::string shown;
    };
    // Stops just before the word that differs, so each step adds "enabled" or "disabled" and the
    // lines after it.
    std::string const sfp_1 = "SFP  1 status\n\t transmitter is ";
    // The steps share one card and depend on their order. Both TX steps expect full bandwidth
    // because the rate preset holds until the third step, and the I2C step still expects low power
    // mode enabled because only the last step turns it off.
    for (step const& s : {
             step{{"--sfp", "1", "--tx", "disable"},
                  "Disabling TX on SFP 1\n",
                  sfp_1 + "disabled\n\t no TX fault\n\t signal detected\n\t full bandwidth mode\n"},
             step{{"--sfp", "1", "--tx", "enable"},
                  "Enabling TX on SFP 1\n",
                  sfp_1 + "enabled\n\t no TX fault\n\t signal detected\n\t full bandwidth mode\n"},
             step{{"--sfp", "1", "--set-rate", "reduced"},
                  "Setting reduced bandwidth mode on SFP 1\n",
                  sfp_1 + "enabled\n" + sfp_default.substr(sfp_default.find("\t no TX"))},
             step{{"--qsfp", "0", "--i2c", "enable"},
                  "Enabling I2C communication on QSFP 0\n",
                  "QSFP 0 status\n\t low power mode enabled\n\t I2C communication enabled\n"},
             step{{"--qsfp", "0", "--low-power", "disable"},
                  "Disabling low power mode on QSFP 0\n",
                  "QSFP 0 status\n" + qsfp_default},
         }) {
        // The steps list only their own options; the accelerator is put in front here because the
        // tool refuses to run without it.
        std::vector<std::string> arguments{"-a", "0"};
        arguments.insert(arguments.end(), s.arguments.begin(), s.arguments.end());
        program_result const acted = transceivers(arguments);
        EXPECT_EQ(acted.status, 0) << acted.err;
        EXPECT_EQ(acted.out, s.announced);
        program_result const shown = transceivers({"-a", "0", "-s"});
        // A show prints all cages, so the expected block is searched for within the output. The
        // I2C step gives only the first two lines of its block.
        EXPECT_NE(shown.out.find(s.shown), std::string::npos) << s.announced << shown.out;
    }
}

TEST_F(transceiver_tester, a_reset_pulses_the_selected_cage_line) {
    std::string const trace = path("trace.txt");
    program_result const result =
        transceivers({"-a", "0", "--qsfp", "1", "--reset"}, {{"QORL_SIM_TRACE", trace}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Resetting QSFP 1\n");
    // The writes to the controller, in order: the reset line of the page
    // selected last goes low, then high again, under the controller's lock.
    std::vector<std::string> writes;
    // This local hides the fixture's lines(), which is why the last check calls it by its
    // qualified name.
    std::istringstream lines(contents(trace));
    for (std::string line; std::getline(lines, line);) {
        // A search from the end that is limited to position 0 is a test for a prefix. Writes match
        // by prefix because register and value follow, while lock and unlock lines must match
        // whole; the rest of the trace is dropped.
        if (line.rfind("W transceivers ", 0) == 0 || line == "L transceivers" ||
            line == "U transceivers") {
            writes.push_back(line);
        }
    }
    std::vector<std::string> const pulse{
        "L transceivers",
        "W transceivers 0x20 0 8 0x1",
        "W transceivers 0x21 0 1 0x1",
        "W transceivers 0x26 0 1 0x0",
        "W transceivers 0x26 0 1 0x1",
        "U transceivers",
    };
    // Has to stop the test: with fewer than six entries, the subtraction below would form an
    // iterator before the start of the vector.
    ASSERT_GE(writes.size(), pulse.size());
    // Only the last six entries are compared, so writes made earlier in the run do not matter, but
    // nothing may follow the unlock.
    EXPECT_EQ(std::vector<std::string>(writes.end() - pulse.size(), writes.end()), pulse);
    // The reset line is written twice, low and high, and the model counts that as one reset.
    EXPECT_EQ(transceiver_tester::lines()["qsfp 1"],
              "low_power 0 i2c_disable 0 reset_n 1 unmanaged 0 interrupt_n 1 resets 1");
}

class transceiver_tester_answers : public transceiver_tester,
                                   public ::testing::WithParamInterface<answer_case> {};

// The cages are read before and after, so a refusal that prints the right text but has already
// touched the controller still fails.
TEST_P(transceiver_tester_answers, give_the_text_alone_and_status_1) {
    answer_case const& expected = GetParam();
    auto const before = lines();
    program_result const result = transceivers(expected.arguments);
    expect_output(result, expected.status, expected.out, expected.err);
    EXPECT_EQ(lines(), before);
}

// Option values are checked even when a show is asked for, as the case with the rate "half"
// proves. An index of 256 gets the plain range message, while 2 and 4 are compared with the
// controller's own count and the message names its ports. That check needs no action: "--sfp 4"
// alone is refused, whereas "--sfp 1" alone succeeds above.
INSTANTIATE_TEST_SUITE_P(
    refusals, transceiver_tester_answers,
    ::testing::Values(
        answer_case{{"--show"}, "", "--accelerator option is mandatory\n", 1},
        answer_case{{"-a", "0"}, "", "Either --sfp or --qsfp must be specified\n", 1},
        answer_case{{"-a", "0", "--sfp", "0", "--qsfp", "0"},
                    "",
                    "Either --sfp or --qsfp must be specified\n",
                    1},
        answer_case{{"-a", "0", "--sfp", "0", "--tx", "on"},
                    "",
                    "--tx must be either enable or disable\n",
                    1},
        answer_case{{"-a", "0", "--show", "--sfp", "0", "--set-rate", "half"},
                    "",
                    "--rate must be either full or reduced\n",
                    1},
        answer_case{{"-a", "0", "--qsfp", "0", "--i2c", "on"},
                    "",
                    "--i2c must be either enable or disable\n",
                    1},
        answer_case{{"-a", "0", "--qsfp", "0", "--low-power", "1"},
                    "",
                    "--low-power must be either enable or disable\n",
                    1},
        // Cut to 8 bits these would reach cage 0.
        answer_case{{"-a", "0", "--sfp", "256", "--tx", "disable"}, "", "--sfp out of range\n", 1},
        answer_case{{"-a", "0", "--qsfp", "256", "--reset"}, "", "--qsfp out of range\n", 1},
        answer_case{{"-a", "0", "--qsfp", "2", "--reset"}, "", errno_text(ENOSYS) + "\n", 1},
        // A cage the controller does not have: the option and the ports named.
        answer_case{{"-a", "0", "--sfp", "2", "--tx", "disable"},
                    "",
                    "--sfp 2 out of range: the SFP ports are 0 to 1\n",
                    1},
        answer_case{
            {"-a", "0", "--sfp", "4"}, "", "--sfp 4 out of range: the SFP ports are 0 to 1\n", 1},
        answer_case{{"-a", "0", "--qsfp", "4", "--reset"},
                    "",
                    "--qsfp 4 out of range: the QSFP ports are 0 to 3\n",
                    1},
        answer_case{{"-a", "sim9", "--show"}, "", "Can't find accelerator 'sim9'\n", 1},
        answer_case{{"-a", "0", "--sfp", "-"},
                    "",
                    "the argument ('-') for option '--sfp' is invalid\n",
                    1}));

TEST_F(transceiver_tester, a_failed_action_is_an_error) {
    // The reset line refuses the write.
    qorl_sim_fault const refused = qorl::testing::fault_of(QORL_SIM_FAULT_WRITE, {0x26, 0, 1}, EIO);
    ASSERT_EQ(qorl_sim_fault_add(qorl::testing::sim_core("transceivers"), &refused), 0);
    // The announcement is printed before the write is tried, so it stays in the output although
    // the command ends with status 1 and the error text of EIO.
    program_result const result = transceivers({"-a", "0", "--qsfp", "0", "--reset"});
    expect_output(result, 1, "Resetting QSFP 0\n", errno_text(EIO) + "\n");
}

TEST_F(transceiver_tester, help_names_every_option) {
    // Help needs no accelerator, unlike the other commands.
    program_result const result = transceivers({"-h"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Fragments are searched for rather than the full text, so other wording may change freely;
    // the spaces around an option belong to the fragment.
    for (char const* text : {"Allowed options:\n", "  -s [ --show ] ", "show all SFP/QSFP info\n",
                             "  --qsfp arg ", "  --set-rate arg ", "set SFP bandwidth rate\n",
                             "enable/disable TX on SFP\n", "Reset QSFP\n"}) {
        EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
    }
}

// The ports named are those of the controller: one SFP cage, no QSFP cage.
TEST(transceiver_tester_ports, a_cage_out_of_range_names_the_ports_there_are) {
    // Counts of one and zero select wordings that the default card cannot produce: "the only SFP
    // port is 0" and "has no QSFP port" instead of a range.
    qorl::testing::sim_environment sim(
        R"({"accelerators": [{"name": "one", "mmios": [{"root": {"hwid": 1, "children": [
            {"id": "transceivers", "hwid": 539, "base": "0x1000",
             "params": {"sfp": 1, "qsfp": 0}}]}}]}]})");
    struct {
        std::vector<std::string> arguments;
        std::string err;
    } const cases[] = {
        {{"-a", "0", "--sfp", "1", "--tx", "disable"},
         "--sfp 1 out of range: the only SFP port is 0\n"},
        {{"-a", "0", "--qsfp", "0", "--reset"},
         "--qsfp 0 out of range: the accelerator has no QSFP port\n"},
    };
    for (auto const& c : cases) {
        program_result const result = qorl::testing::run_program(
            qorl::testing::program_path(transceiver_tester_program), c.arguments, sim.variables());
        expect_output(result, 1, "", c.err);
    }
    // The same board accepts cage 0, which shows that the refusals above come from the index and
    // not from the board.
    program_result const taken =
        qorl::testing::run_program(qorl::testing::program_path(transceiver_tester_program),
                                   {"-a", "0", "--sfp", "0", "--tx", "disable"}, sim.variables());
    EXPECT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(taken.out, "Disabling TX on SFP 0\n");
}

}  // namespace
}  // namespace qorl::hw_testers_test
