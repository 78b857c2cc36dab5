/*
 * Checks which words end up as option values, arguments or unprocessed words, how values convert,
 * and what is written when a line is refused. Two builders supply the parsers many cases share:
 * board_parser() hands undefined words on and treats help as a stop option, while strict_parser()
 * refuses them and has no help option. Cases that end the process run as death tests, so a child
 * process exits and its status and standard error are matched while the test goes on.
 */
#include "argos/argos.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using words = std::vector<std::string>;

// The common options of the board tools and one command word.
argos::ArgumentParser board_parser() {
    // The chain works on a temporary through references; the closing move() lets the result be
    // moved out of it instead of copied.
    return argos::ArgumentParser("qorl-bsp board")
        .about("Display and manage board hardware.")
        .add(argos::Option{"-h", "--help"}.help("Show help text").type(argos::OptionType::STOP))
        .add(argos::Option{"-c", "--color"}.argument("color").help("Colour mode"))
        .add(argos::Option{"-j", "--json"}.help("Output as json"))
        .add(argos::Option{"-a", "--accelerator"}.argument("accelerator").help("The accelerator"))
        .add(argos::Argument("command").help("The command to run.\n\nHelp is available"))
        .ignore_undefined_arguments(true)
        .ignore_undefined_options(true)
        .move();
}

// Takes two or three words. Both ignore settings stay at their default of false, so a surplus word
// or an unknown option is refused, and without the help option "--help" is unknown too.
argos::ArgumentParser strict_parser() {
    return argos::ArgumentParser("qorl-bsp accelerator register")
        .add(argos::Argument("operation"))
        .add(argos::Argument("address"))
        .add(argos::Argument("value").optional())
        .add(argos::Option{"-d", "--descriptions"}
                 .argument("descriptions")
                 .operation(argos::OptionOperation::APPEND))
        .add_help_option(false)
        .move();
}

TEST(argos, option_values_in_each_form) {
    const auto parser = board_parser();
    for (const words& line : {words{"--color", "never", "show"}, words{"-c", "never", "show"},
                              words{"--color=never", "show"}, words{"show", "-c", "never"}}) {
        // The same checks run for each form, so the trace tells which word list failed.
        SCOPED_TRACE(::testing::PrintToString(line));
        const auto args = parser.parse(line);
        EXPECT_TRUE(args.has("--color"));
        EXPECT_TRUE(args.has("-c"));
        EXPECT_EQ(args.value("--color").as_string(), "never");
        EXPECT_EQ(args.value("command").as_string(), "show");
        EXPECT_FALSE(args.has("--json"));
        EXPECT_TRUE(args.unprocessed_arguments().empty());
    }
}

TEST(argos, absent_values_give_the_default_and_the_last_assignment_wins) {
    // Both names belong to one option, so "--accelerator" clears the "1" that "-a" stored. The
    // parser is a temporary; the result stays usable because it shares ownership of the
    // declarations.
    const auto args = board_parser().parse(words{"-a", "1", "list", "--accelerator", "-1"});
    EXPECT_EQ(args.value("--accelerator").as_string(), "-1");  // an option's value may begin with -
    EXPECT_EQ(args.value("--color").as_string("auto"), "auto");
    EXPECT_FALSE(args.value("--color").has_value());
    EXPECT_EQ(args.value("--accelerator").as_int(), -1);
    // An undeclared name finds no entry, so it reads as not given instead of failing.
    EXPECT_FALSE(args.has("--undeclared"));
    EXPECT_FALSE(args.value("--undeclared").has_value());
}

TEST(argos, stop_option_records_itself_and_leaves_the_rest) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto args = board_parser().parse(words{"-j", "--help", "show", "-c", "x", "--bogus"});
    // A stop option leaves the output to the caller, unlike the HELP type, which would write the
    // help text and exit.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(args.has("--help"));
    EXPECT_TRUE(args.has("-j"));
    EXPECT_EQ(args.stop_option(), "--help");
    // No command before the stop: no missing-argument error, nothing after it read.
    EXPECT_FALSE(args.has("command"));
    EXPECT_FALSE(args.has("--color"));
    // "-c" is a declared option, yet it stays here with its "x" because words after the stop are
    // not looked up.
    EXPECT_EQ(args.unprocessed_arguments(), (words{"show", "-c", "x", "--bogus"}));
}

TEST(argos, undefined_words_are_handed_on_in_order) {
    const auto args =
        board_parser().parse(words{"-x", "test", "--begin=3", "-b", "3", "-j", "0", "--", "-"});
    // An undefined option never takes the next word, so "test" is the command.
    EXPECT_EQ(args.value("command").as_string(), "test");
    EXPECT_TRUE(args.has("--json"));
    // The first pass hands on "-x", "--begin=3", "-b" and "--" (indices 0, 2, 3, 7). The surplus
    // "3", "0" and "-" (4, 6, 8) are appended after them, and sorting by index puts them back in
    // between.
    EXPECT_EQ(args.unprocessed_arguments(), (words{"-x", "--begin=3", "-b", "3", "0", "--", "-"}));
}

TEST(argos, double_dash_ends_the_options) {
    // Words after it are arguments, a second "--" among them.
    const auto strict =
        strict_parser().parse(words{"-d", "a.xml", "--", "-5", "--descriptions", "--"});
    // The strict parser drops the first "--", which leaves exactly three words for its three
    // arguments. "--descriptions" among them is an argument, so the option keeps the single value
    // given before the mark.
    EXPECT_EQ(strict.values("--descriptions").as_strings(), words{"a.xml"});
    EXPECT_EQ(strict.value("operation").as_string(), "-5");
    EXPECT_EQ(strict.value("address").as_string(), "--descriptions");
    EXPECT_EQ(strict.value("value").as_string(), "--");

    // A parser that hands words on keeps the mark for the next parser, and
    // reads none of the later words as its own options.
    const auto flash = argos::ArgumentParser("qorl-bsp firmware flash")
                           .add(argos::Argument("file").count(1))
                           .add(argos::Option{"-b", "--backup"})
                           .move();
    // The mark stands after the command, before it, and after an option that only the second
    // parser knows. In the last line the first parser hands on "-b", "--" and "-a".
    for (const words& line : {words{"flash", "--", "-a"}, words{"--", "flash", "-a"},
                              words{"flash", "-b", "--", "-a"}}) {
        SCOPED_TRACE(::testing::PrintToString(line));
        const auto common = board_parser().parse(line);
        EXPECT_EQ(common.value("command").as_string(), "flash");
        EXPECT_FALSE(common.has("--accelerator"));
        // Without the mark, this parser would read "-a" as an unknown option and end the test
        // process.
        const auto command = flash.parse(common.unprocessed_arguments());
        EXPECT_EQ(command.value("file").as_string(), "-a");
        EXPECT_EQ(command.has("--backup"), line[1] == "-b");
    }
}

TEST(argos, argument_counts) {
    const auto set = argos::ArgumentParser("qorl-bsp board set")
                         .add(argos::Argument("parameter"))
                         .add(argos::Argument("value").count(1, 65535))
                         .move();
    // The parameter takes one word, its maximum, and the other three go to the value. The empty
    // word counts as a value and is not dropped.
    const auto args = set.parse(words{"transceiver-speed", "10G 1G", "", "1G"});
    EXPECT_EQ(args.value("parameter").as_string(), "transceiver-speed");
    EXPECT_EQ(args.values("value").as_strings(), (words{"10G 1G", "", "1G"}));
    // "10G 1G" is cut into two parts, while the empty value gives one empty part, so three values
    // become four.
    EXPECT_EQ(args.values("value").split(' ').as_strings(), (words{"10G", "1G", "", "1G"}));
    EXPECT_EQ(args.value("value").as_string(), "1G");

    const auto optional = argos::ArgumentParser("p").add(argos::Argument("info").optional()).move();
    // An optional argument without a word takes none, and has() reports it as not given.
    EXPECT_FALSE(optional.parse(words{}).has("info"));
    EXPECT_EQ(optional.parse(words{"flash"}).value("info").as_string("info"), "flash");

    // The first argument leaves the later ones their minimum.
    const auto two = argos::ArgumentParser("p")
                         .add(argos::Argument("files").count(1, 3))
                         .add(argos::Argument("target"))
                         .move();
    const auto spread = two.parse(words{"a", "b", "c"});
    EXPECT_EQ(spread.values("files").as_strings(), (words{"a", "b"}));
    EXPECT_EQ(spread.value("target").as_string(), "c");
}

TEST(argos, append_keeps_every_value) {
    const auto args = strict_parser().parse(words{"read", "-d", "a", "0x10", "--descriptions=b"});
    // "-d a" and "--descriptions=b" add to the same entry, since both names are one option. The
    // word between them stays an argument.
    EXPECT_EQ(args.values("--descriptions").as_strings(), (words{"a", "b"}));
    EXPECT_EQ(args.value("-d").as_string(), "b");
    // "read" and "0x10" fill the two required arguments, which leaves nothing for the optional
    // third.
    EXPECT_FALSE(args.has("value"));
}

TEST(argos, numbers_in_a_base) {
    const auto parser = strict_parser();
    // Base 0 lets the prefix choose: "0x10" is 16, "020" is octal, 2 * 8 = 16, and the blank
    // before " 16" is skipped.
    for (const char* text : {"16", "0x10", "0X10", "020", " 16"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parser.parse(words{"read", text}).value("address").as_uint64(0, 0), 16u);
    }
    EXPECT_EQ(parser.parse(words{"read", "020"}).value("address").as_uint64(0, 10), 20u);
    // This is 2^64 - 1, the largest value that fits; the refusal test below takes the number after
    // it.
    EXPECT_EQ(parser.parse(words{"read", "18446744073709551615"}).value("address").as_uint64(),
              18446744073709551615u);
    // The third argument is absent, so the default comes back with no conversion.
    EXPECT_EQ(parser.parse(words{"read", "1"}).value("value").as_uint64(7, 0), 7u);
}

TEST(argos, refused_numbers_end_the_process) {
    const auto parser = strict_parser();
    // In turn: a letter that is no hexadecimal digit, nothing to read, one more than the largest
    // 64-bit value, and a blank after the digits.
    for (const char* text : {"0x1G", "", "18446744073709551616", "1 "}) {
        SCOPED_TRACE(text);
        // Parsing accepts these words, as it does not look at numbers; the refusal comes when
        // as_uint64() is called.
        const auto args = parser.parse(words{"read", text});
        EXPECT_EXIT(args.value("address").as_uint64(0, 0), ::testing::ExitedWithCode(64),
                    "^qorl-bsp accelerator register: .*address.*\nUsage: qorl-bsp accelerator "
                    "register ");
    }
    // One more than the largest int: it reads well as a 64-bit number and fails only the range
    // check in as_int().
    const auto big = parser.parse(words{"read", "2147483648"});
    EXPECT_EXIT(big.value("address").as_int(), ::testing::ExitedWithCode(64), "address");
    // strtoull would read -1 as the largest number.
    const auto negative = board_parser().parse(words{"-a", "-1", "list"});
    EXPECT_EXIT(negative.value("--accelerator").as_uint64(), ::testing::ExitedWithCode(64),
                "Invalid value for --accelerator: '-1'");
}

TEST(argos, refused_command_lines_end_with_status_64) {
    struct refusal {
        words line;
        // Becomes part of a regular expression below, so a character special there would need
        // escaping.
        const char* message;
    };
    const std::vector<refusal> refusals = {
        {{}, "Missing argument <operation>"},
        {{"read"}, "Missing argument <address>"},
        {{"read", "1", "2", "3"}, "Too many arguments, starting with '3'"},
        {{"read", "1", "--bogus"}, "Unknown option: --bogus"},
        {{"read", "1", "-d"}, "The option -d needs a value"},
        {{"read", "1", "--help"}, "Unknown option: --help"},  // no help option here
    };
    const auto parser = strict_parser();
    for (const auto& [line, message] : refusals) {
        SCOPED_TRACE(message);
        // The brackets and dots of the usage line are escaped because the whole text is a pattern.
        // The closing $ makes sure that nothing follows the usage.
        EXPECT_EXIT(parser.parse(line), ::testing::ExitedWithCode(64),
                    std::string("^qorl-bsp accelerator register: ") + message +
                        ".*\nUsage: qorl-bsp accelerator register \\[-d <descriptions>\\]\\.\\.\\. "
                        "<operation> <address> \\[<value>\\]\n$");
    }
    // The strict parser has no plain flag, so the board parser shows that a value after '=' is
    // refused for one.
    const auto flags = board_parser();
    EXPECT_EXIT(flags.parse(words{"--json=1", "list"}), ::testing::ExitedWithCode(64),
                "The option --json takes no value");
    EXPECT_EXIT(flags.parse(words{"list", "--color"}), ::testing::ExitedWithCode(64),
                "The option --color needs a value <color>");
}

TEST(argos, own_help_option_writes_help_and_ends_with_success) {
    const auto parser = argos::ArgumentParser("/usr/bin/qorl-fix-model", true)
                            .about("Fix model management")
                            .add(argos::Option{"-a", "--accelerator"}.argument("accelerator"))
                            .add(argos::Argument("command"))
                            .add(argos::Argument("file"))
                            .move();
    EXPECT_EQ(parser.program_name(), "qorl-fix-model");
    for (const char* flag : {"-h", "--help"}) {
        // The exit with status 3 is reached only if parse() returns, so a help option that fails
        // to end the process fails the test.
        EXPECT_EXIT(
            {
                parser.parse(words{flag});
                std::exit(3);
            },
            ::testing::ExitedWithCode(0), "");
    }
    EXPECT_EXIT(parser.parse(words{"check"}), ::testing::ExitedWithCode(64),
                "^qorl-fix-model: Missing argument <file>");
}

TEST(argos, a_missing_argument_is_told_with_the_first_line_of_its_help) {
    const auto parser = argos::ArgumentParser("/opt/bin/tool", true)
                            .add(argos::Argument("command").help(
                                "The command to run: `check` or `load`.\nMore on each."))
                            .add(argos::Argument("file"))
                            .move();
    // The second help line must not appear, and the pattern leaves no room for it. The "[-h]"
    // comes from the help option that finished() adds, shown by its first name.
    EXPECT_EXIT(parser.parse(words{}), ::testing::ExitedWithCode(64),
                "^tool: Missing argument <command>\\. The command to run: `check` or "
                "`load`\\.\nUsage: tool \\[-h\\] <command> <file>\n$");
    // Without a help text the refusal is the name alone.
    EXPECT_EXIT(parser.parse(words{"check"}), ::testing::ExitedWithCode(64),
                "^tool: Missing argument <file>\\.\nUsage: ");
}

TEST(argos, help_text_lists_the_declarations) {
    ::testing::internal::CaptureStdout();
    board_parser().write_help_text();
    const std::string help = ::testing::internal::GetCapturedStdout();
    // The empty line in the command's help still carries its 24 spaces of indent. The last label
    // has 31 characters, too long for the column, so its text starts on a line of its own.
    EXPECT_EQ(help,
              "Usage: qorl-bsp board [-h] [-c <color>] [-j] [-a <accelerator>] <command>\n"
              "\n"
              "Display and manage board hardware.\n"
              "\n"
              "Arguments:\n"
              "  <command>             The command to run.\n"
              "                        \n"
              "                        Help is available\n"
              "\n"
              "Options:\n"
              "  -h, --help            Show help text\n"
              "  -c, --color <color>   Colour mode\n"
              "  -j, --json            Output as json\n"
              "  -a, --accelerator <accelerator>\n"
              "                        The accelerator\n");
}

TEST(argos, parsing_leaves_the_parser_unchanged) {
    auto parser = board_parser();
    const auto first = parser.parse(words{"-j", "show"});
    const auto second = parser.parse(words{"list"});
    EXPECT_TRUE(first.has("--json"));
    EXPECT_FALSE(second.has("--json"));
    EXPECT_EQ(first.value("command").as_string(), "show");
    // A declaration added later reaches later parses only.
    parser.add(argos::Option{"--late"});
    // This parser declares its own "-h", so the result shares the parser's block itself. Had add()
    // changed that block in place, "--late" would be option 4, the entry that holds the command in
    // the earlier result, and would wrongly read as given.
    EXPECT_FALSE(first.has("--late"));
    EXPECT_TRUE(parser.parse(words{"--late", "x"}).has("--late"));
    EXPECT_EQ(first.unprocessed_arguments(), words{});
}

TEST(argos, filter_keeps_the_program_and_the_unprocessed_words) {
    const auto launcher = board_parser();
    // Strings own the characters because argv needs writable char pointers, which literals do not
    // give.
    std::string storage[] = {"qorl-bsp", "-j", "memory", "test", "-a", "1", "-b", "3", "0"};
    char* argv[] = {storage[0].data(), storage[1].data(),
                    storage[2].data(), storage[3].data(),
                    storage[4].data(), storage[5].data(),
                    storage[6].data(), storage[7].data(),
                    storage[8].data(), nullptr};
    int argc = 9;
    // The method takes a reference to a char** and an array cannot bind to that, so a pointer
    // variable stands in. Its slots are rewritten in place, which changes argv as well.
    char** vector = argv;
    const auto args = launcher.parse(argc, argv);
    EXPECT_EQ(args.value("command").as_string(), "memory");
    args.filter_parsed_arguments(argc, vector);
    // The parse consumed "-j", "memory", "-a" and "1"; nine entries less four leave five.
    ASSERT_EQ(argc, 5);
    EXPECT_EQ(words(vector, vector + argc), (words{"qorl-bsp", "test", "-b", "3", "0"}));

    std::string help_storage[] = {"qorl-bsp", "memory", "--help", "-j"};
    char* help_argv[] = {help_storage[0].data(), help_storage[1].data(), help_storage[2].data(),
                         help_storage[3].data()};
    int help_argc = 4;
    char** help_vector = help_argv;
    launcher.parse(help_argc, help_argv).filter_parsed_arguments(help_argc, help_vector);
    // "-j" stays although the parser knows it, because it comes after the stop option; "memory"
    // and "--help" were consumed.
    EXPECT_EQ(words(help_vector, help_vector + help_argc), (words{"qorl-bsp", "-j"}));
}

TEST(argos, a_null_word_is_empty) {
    char program[] = "p";
    // The count of 2 makes the null entry a word to parse, not just the end mark of the vector.
    char* argv[] = {program, nullptr};
    const auto args =
        argos::ArgumentParser("p").add(argos::Argument("command")).move().parse(2, argv);
    EXPECT_TRUE(args.has("command"));
    // The argument was given, though empty, so the default "x" is not used.
    EXPECT_EQ(args.value("command").as_string("x"), "");
}

}  // namespace
