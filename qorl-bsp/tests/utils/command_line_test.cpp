/*
 * Checks how the helpers shared by the tools read help, output format, colour mode and the
 * accelerator choice from options and from environment variables. The table tests set one variable
 * for the length of a row, parse the row's words with a common parser and hand the result to the
 * helper. The accelerator tests first set up a simulated environment, then look at the descriptor
 * returned and at the text on both output streams. Environment and streams belong to the whole
 * process, so a row must undo its changes before the next one starts.
 */
#include "utils/command_line.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "boards.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/testing.h"

namespace {

using words = std::vector<std::string>;

// The options every tool shares, and a command word.
argos::ArgumentParser const& common_parser() {
    // The command word is optional, so that rows with an empty line parse as well.
    static auto const parser =
        qorl::bsp::tool_parser("qorl-bsp board", "Display and manage board hardware.")
            .add(argos::Argument("command").optional().help("The command to run."))
            .move();
    return parser;
}

argos::ParsedArguments parse(words const& line) {
    return common_parser().parse(line);
}

// Sets or unsets one variable for the life of the object.
class variable {
  public:
    // Only the pointer to the name is kept, and the destructor uses it again: the name must
    // outlive the object, as a string literal does.
    variable(char const* name, char const* value) : name_(name) {
        // The old value is copied before the variable changes, since the text getenv points to may
        // not survive setenv or unsetenv.
        if (char const* old = std::getenv(name)) {
            old_ = old;
        }
        // A null value unsets the variable while "" sets it to nothing; the tables below treat
        // these as two different cases.
        value != nullptr ? setenv(name, value, 1) : unsetenv(name);
    }
    ~variable() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

  private:
    char const* name_;
    // Empty when the variable was not set before, which makes the destructor unset it rather than
    // leave it as an empty string.
    std::optional<std::string> old_;
};

// Only the exact text "1" in the variable asks for help: "01", "1 " and "yes" do not. The option
// works without the variable.
TEST(command_line, help_from_option_or_environment) {
    struct row {
        words line;
        char const* help_env;
        bool help;
    };
    for (row const& r : std::vector<row>{{{"--help"}, nullptr, true},
                                         {{"show", "-h"}, nullptr, true},
                                         {{"show"}, nullptr, false},
                                         {{"show"}, "1", true},
                                         {{"show"}, "yes", false},
                                         {{"show"}, "01", false},
                                         {{"show"}, "1 ", false},
                                         {{"show"}, "", false}}) {
        SCOPED_TRACE(::testing::PrintToString(r.line) + " " + (r.help_env ? r.help_env : "unset"));
        variable help("QORL_BSP_HELP", r.help_env);
        EXPECT_EQ(qorl::bsp::get_help(parse(r.line)), r.help);
        // The second check looks at the variable alone, so for the row with --help and no variable
        // get_help is true and _help_env false.
        EXPECT_EQ(qorl::bsp::_help_env(), r.help_env != nullptr && std::string(r.help_env) == "1");
    }
}

TEST(command_line, help_through_the_environment_without_words_ends_the_program) {
    variable help("QORL_BSP_HELP", "1");
    // The block runs in a child process, which leaves this one's descriptors alone. Exit code 3 is
    // reached only if parse_with_help returns, so it cannot be mistaken for the expected 0.
    EXPECT_EXIT(
        {
            dup2(2, 1);  // the help text, where the death test can read it
            qorl::bsp::parse_with_help(common_parser(), std::vector<std::string_view>{});
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "^Usage: qorl-bsp board \\[-h\\](.|\n)*Display and manage");
    // With words the parse goes on, and help is asked for.
    std::string program = "qorl-bsp-board";
    std::string word = "show";
    // Laid out as main receives it: the count of 2 includes the program name, and a null pointer
    // follows the last word. The program name must not end up as the command.
    char* argv[] = {program.data(), word.data(), nullptr};
    auto const args = qorl::bsp::parse_with_help(common_parser(), 2, argv);
    EXPECT_EQ(args.value("command").as_string(), "show");
    EXPECT_TRUE(qorl::bsp::get_help(args));
}

// As with help, only "1" in the variable turns JSON on; "true" leaves text. The option wins over a
// variable that says "0".
TEST(command_line, format_from_option_or_environment) {
    using qorl::bsp::output_format_t;
    struct row {
        words line;
        char const* json_env;
        output_format_t format;
    };
    for (row const& r : std::vector<row>{{{}, nullptr, output_format_t::text},
                                         {{}, "1", output_format_t::json},
                                         {{}, "true", output_format_t::text},
                                         {{}, "0", output_format_t::text},
                                         {{"-j"}, "0", output_format_t::json},
                                         {{"list", "--json"}, nullptr, output_format_t::json}}) {
        SCOPED_TRACE(::testing::PrintToString(r.line) + " " + (r.json_env ? r.json_env : "unset"));
        variable json("QORL_BSP_JSON", r.json_env);
        EXPECT_EQ(qorl::bsp::get_format(parse(r.line)), r.format);
    }
}

// The option goes before the variable, and an empty value in either means automatic. Case counts,
// so "Auto" is refused.
TEST(command_line, colour_mode_from_option_or_environment) {
    using qorl::bsp::color_mode_t;
    struct row {
        words line;
        char const* color_env;
        std::optional<color_mode_t> mode;  // none: "Invalid color value"
    };
    std::vector<row> const rows = {
        {{}, nullptr, color_mode_t::automatic},
        {{"--color", "never"}, nullptr, color_mode_t::never},
        {{"-c", "always"}, nullptr, color_mode_t::always},
        {{"--color=auto"}, nullptr, color_mode_t::automatic},
        {{"--color", ""}, nullptr, color_mode_t::automatic},
        {{}, "", color_mode_t::automatic},
        {{}, "never", color_mode_t::never},
        {{"--color", "never"}, "bogus", color_mode_t::never},  // the variable is not looked at
        {{"--color", "Auto"}, nullptr, std::nullopt},
        {{}, "sometimes", std::nullopt},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.line) + " " +
                     (r.color_env ? r.color_env : "unset"));
        variable color("QORL_BSP_COLOR", r.color_env);
        auto const args = parse(r.line);
        if (r.mode) {
            EXPECT_EQ(qorl::bsp::get_color(args), *r.mode);
        } else {
            // Caught by hand so that the message can be compared too; the failure is recorded when
            // the call returns without throwing.
            try {
                qorl::bsp::get_color(args);
                ADD_FAILURE() << "accepted";
            } catch (qorl::bsp::ParserError const& error) {
                EXPECT_STREQ(error.what(), "Invalid color value");
            }
        }
    }
}

// Binding to the base class references makes the compiler check the inheritance: callers may catch
// ParserError as a runtime_error. StopParsing carries no message beyond the default one of
// std::exception.
TEST(command_line, exceptions) {
    qorl::bsp::ParserError const error(std::string("Invalid command: 'x'"));
    std::runtime_error const& as_runtime = error;
    EXPECT_STREQ(as_runtime.what(), "Invalid command: 'x'");
    qorl::bsp::StopParsing const stop;
    std::exception const& as_exception = stop;
    EXPECT_STREQ(as_exception.what(), std::exception().what());
}

std::string uid_of(qorl::hw::v5::accelerator_descriptor const& descriptor) {
    // Zeroed first, so that it reads as an empty string if nothing is written into it.
    char buffer[1024] = {};
    qorl_hw_prop_get_uid(descriptor.properties(), buffer, sizeof buffer);
    return buffer;
}

struct selection {
    std::optional<qorl::hw::v5::accelerator_descriptor> descriptor;
    std::string out;
    std::string err;
};

// The line is parsed before the capture starts, so the captured text comes from get_accelerator
// alone. Both captures end before the return, which lets the next call start its own.
selection select(words const& line) {
    auto const args = parse(line);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    selection result{qorl::bsp::get_accelerator(args), {}, {}};
    result.out = ::testing::internal::GetCapturedStdout();
    result.err = ::testing::internal::GetCapturedStderr();
    return result;
}

// The option goes before the variable: "2" wins over "foo". An unset variable selects the first
// accelerator and says so on standard output, while an empty one is a selector that matches
// nothing. A number may follow a blank or a plus sign, but a blank after it spoils it: " 1" gives
// sel-1, "1 " gives none.
TEST(accelerator_selection, selectors) {
    qorl::testing::sim_environment sim(qorl::bsp::testing::board("selection"));
    struct row {
        words line;
        char const* accelerator_env;
        char const* uid;  // null: nothing selected
        std::string out;
        std::string err;
    };
    std::vector<row> const rows = {
        {{}, nullptr, "sel-0", "Auto-selected first accelerator\n", ""},
        {{"-a", "foo"}, nullptr, nullptr, "", "No such accelerator: foo\n"},
        {{"-a", "0x1"}, nullptr, "sel-1", "", ""},
        {{"-a", "1"}, nullptr, "sel-1", "", ""},
        {{"-a", "+1"}, nullptr, "sel-1", "", ""},
        {{"-a", "01"}, nullptr, "sel-1", "", ""},
        {{"-a", " 1"}, nullptr, "sel-1", "", ""},
        {{"-a", "010"}, nullptr, "sel-8", "", ""},  // octal
        {{"-a", "08"}, nullptr, "sel-0", "", ""},   // no octal digit: a name
        {{"-a", "1a"}, nullptr, "sel-1", "", ""},
        {{"-a", "1 "}, nullptr, nullptr, "", "No such accelerator: 1 \n"},
        {{"-a", "-1"}, nullptr, nullptr, "", "No such accelerator: -1\n"},
        {{"-a", "99999999999999999999"},
         nullptr,
         nullptr,
         "",
         "No such accelerator: 99999999999999999999\n"},
        // Beyond 32 bits: no index, never one cut to 32 bits (0 and 1).
        {{"-a", "4294967296"}, nullptr, nullptr, "", "No such accelerator: 4294967296\n"},
        {{"-a", "0x100000001"}, nullptr, nullptr, "", "No such accelerator: 0x100000001\n"},
        {{}, "4294967296", nullptr, "", "No such accelerator: 4294967296\n"},
        {{"-a", "twin"}, nullptr, "sel-4", "", ""},  // the first of a shared name
        {{}, "eight", "sel-8", "", ""},
        {{}, "", nullptr, "", "No such accelerator: \n"},
        {{"--accelerator", "2"}, "foo", "sel-2", "", ""},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.line) + " " +
                     (r.accelerator_env ? r.accelerator_env : "unset"));
        variable accelerator("QORL_BSP_ACCELERATOR", r.accelerator_env);
        // The result ends with its row and releases the selected descriptor; the handle counts
        // after the loop rely on this.
        auto const result = select(r.line);
        // This has to stop the test on a mismatch, because the descriptor is dereferenced next.
        ASSERT_EQ(result.descriptor.has_value(), r.uid != nullptr);
        if (r.uid != nullptr) {
            EXPECT_EQ(uid_of(*result.descriptor), r.uid);
        }
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.err, r.err);
    }
    // The descriptors not returned and the filter are released.
    EXPECT_EQ(qorl_sim_open_handles("accelerator_descriptor"), 0);
    EXPECT_EQ(qorl_sim_open_handles("filter"), 0);
}

// The index 70000 is no position in a short list, and it does not fit in 16 bits either: cut to 16
// bits it would be 4464 and miss bsp-0004.
TEST(accelerator_selection, index_property_of_the_description_selects) {
    qorl::testing::sim_environment sim(qorl::bsp::testing::board("boards"));
    // Unset, so that a value in the caller's own environment cannot make the choice.
    variable accelerator("QORL_BSP_ACCELERATOR", nullptr);
    auto const first = select({});
    ASSERT_TRUE(first.descriptor);
    EXPECT_EQ(uid_of(*first.descriptor), "bsp-0000");
    EXPECT_EQ(first.out, "Auto-selected first accelerator\n");
    auto const by_index = select({"-a", "70000"});
    ASSERT_TRUE(by_index.descriptor);
    EXPECT_EQ(uid_of(*by_index.descriptor), "bsp-0004");
}

// With one accelerator there is nothing to choose between, so the auto-selection message seen with
// several must stay away.
TEST(accelerator_selection, single_board_logs_nothing) {
    qorl::testing::sim_environment sim(R"({"accelerators": [{"name": "only", "uid": "u-1"}]})");
    variable accelerator("QORL_BSP_ACCELERATOR", nullptr);
    auto const result = select({});
    ASSERT_TRUE(result.descriptor);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

// With no accelerators at all the message is the same with and without a selector; the name "foo"
// is not reported as unknown.
TEST(accelerator_selection, no_accelerator_found) {
    qorl::testing::sim_environment sim(R"({"accelerators": []})");
    for (words const& line : {words{}, words{"-a", "foo"}}) {
        SCOPED_TRACE(::testing::PrintToString(line));
        auto const result = select(line);
        EXPECT_FALSE(result.descriptor);
        EXPECT_EQ(result.err, "No accelerator found\n");
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
