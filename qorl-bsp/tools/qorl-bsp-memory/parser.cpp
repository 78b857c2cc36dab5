/*
 * Parses the command line in two stages: the main parser finds the command and the common options,
 * and the test parser then reads the words left over. Numbers are checked as 64-bit values and
 * only then narrowed into the fields the tester takes. Help ends parsing with StopParsing after
 * the text is written, and bad input with ParserError, so a returned Args describes a command to
 * run.
 */
#include "parser.h"

#include <cstdint>
#include <string>

#include "keywords/keywords.h"
#include "utils/command_line.h"
#include "word_table.h"

namespace qorl::bsp::memory::parser {

namespace {

argos::ArgumentParser main_parser() {
    return qorl::bsp::tool_parser("qorl-bsp memory", "Show and test board memories.")
        .add(argos::Argument("command").help(
            "The command to run. Available commands are `show` and `test`.\n\nHelp is available "
            "with <command> --help"))
        .move();
}

// Arguments and options it does not know are passed over instead of refused. The help option is
// declared for the help text: parse_args answers help before this parser sees a word.
argos::ArgumentParser test_parser() {
    return argos::ArgumentParser("qorl-bsp memory test")
        .about("Run a memory test suite on one or all board memories.")
        .ignore_undefined_arguments(true)
        .ignore_undefined_options(true)
        .add_help_option(false)
        .add(argos::Option{"-h", "--help"}.help("Show help text").type(argos::OptionType::STOP))
        .add(argos::Option{"-b", "--begin"}.argument("begin").help(
            "The test to begin with (0-15, default 0)"))
        .add(argos::Option{"-e", "--end"}.argument("end").help(
            "The test to end with (0-15, default 13)"))
        .add(argos::Option{"-l", "--loops"}.argument("loops").help(
            "The number of time to run the test suite (1-255, default 1)"))
        .add(argos::Option{"--enable-random-access"}.help("Enable random memory access"))
        .add(argos::Option{"--enable-random-byte-access"}.help("Enable random memory byte access"))
        .add(argos::Option{"-t", "--timeout"}.argument("timeout").help(
            "Maximum time in seconds to wait for a test suite to finish"))
        .add(argos::Argument("memory")
                 .help("The memory to test (no value means all memories)")
                 .optional())
        .move();
}

// The option's value when given, refused outside [low, high]; the kit itself
// refuses a word that is not a base-10 integer.
std::optional<std::int64_t> ranged(argos::ParsedArguments const& parsed, char const* name,
                                   std::int64_t low, std::int64_t high, std::string const& error) {
    // An empty result keeps "not given" apart from a given 0, so each caller can choose its own
    // default.
    if (!parsed.has(name)) {
        return std::nullopt;
    }
    std::int64_t const value = parsed.value(name).as_int64(0, 10);
    // Both bounds are allowed values: for --loops, 1 and 255 pass while 0 and 256 are refused.
    if (value < low || value > high) {
        throw ParserError(error);
    }
    return value;
}

}  // namespace

// Built once and shared by parsing and help output. The initializers are positional: the main
// parser first, then the test parser.
parsers_t const MEMORY_TESTER_PARSER{main_parser(), test_parser()};

// The parameters are swapped on the way: this function takes the keyword first, names takes the
// word first. Both are strings, so the compiler would not notice a mix-up.
bool matches(std::string const& keyword, std::string const& word) {
    return qorl::v6::options::names(word, keyword, qorl::v6::options::abbreviation::prefix);
}

Args parse_args(int argc, char** argv) {
    return parse_args(argument_words(argc, argv));
}

Args parse_args(std::vector<std::string_view> const& words) {
    Args args;
    args.arguments = parse_with_help(MEMORY_TESTER_PARSER.main, words);
    bool const help = get_help(args.arguments);
    // Help without a command describes the tool as a whole. It must be handled before the
    // command's value is read below.
    if (help && !args.arguments.has("command")) {
        MEMORY_TESTER_PARSER.main.write_help_text();
        throw StopParsing();
    }
    std::string const word = args.arguments.value("command").as_string();
    // "show" is tried first.
    static auto const commands =
        qorl::v6::options::keyword_table(qorl::v6::options::abbreviation::prefix, {"show", "test"});
    // The error is built in a lambda, so its text is put together only when the word matches no
    // command.
    args.command = commands.value_or_throw(
        word, [&] { return ParserError("Invalid command: '" + word + "'"); });
    // Comes after the lookup, so help on an unknown command is reported as an invalid command.
    // show has no parser of its own and gets the main text.
    if (help) {
        if (args.command == "test") {
            MEMORY_TESTER_PARSER.test.write_help_text();
        } else {
            MEMORY_TESTER_PARSER.main.write_help_text();
        }
        throw StopParsing();
    }
    // Only test has options of its own; for show the test options keep their defaults.
    if (args.command == "test") {
        args.test_options = parse_test(args.arguments);
    }
    args.color = get_color(args.arguments);
    args.format = get_format(args.arguments);
    return args;
}

test_options_t parse_test(argos::ParsedArguments const& parsed) {
    argos::ParsedArguments const test =
        MEMORY_TESTER_PARSER.test.parse(parsed.unprocessed_arguments());
    std::int64_t const first = ranged(test, "--begin", 0, 15, "Invalid --begin value").value_or(0);
    std::int64_t last = 13;
    if (auto const end = ranged(test, "--end", 0, 15, "Invalid --end value")) {
        // Equal values are accepted and select a single test.
        if (*end < first) {
            throw ParserError("Invalid options: --end cannot be lower than --begin");
        }
        last = *end;
    }
    std::int64_t const loops = ranged(test, "--loops", 1, 255, "Invalid --loops value").value_or(1);

    // timeout and memory stay empty unless given below; memory::test then takes its default
    // timeout and runs on all memories.
    test_options_t options;
    // Both are kept in 16 bits: a wider value would wrap to another one.
    if (auto const timeout = ranged(test, "--timeout", 0, UINT16_MAX, "Invalid --timeout value")) {
        options.timeout = static_cast<std::uint16_t>(*timeout);
    }
    if (auto const memory = ranged(test, "memory", 0, UINT16_MAX, "Invalid memory value")) {
        options.memory = static_cast<std::uint16_t>(*memory);
    }
    // The last test goes into the upper four bits and the first into the lower four. With --begin
    // 2 --end 5 this is 5 * 16 + 2 = 82, and the defaults 0 and 13 give 208. Both are at most 15,
    // so the result fits in 8 bits.
    options.parameters.tests = static_cast<std::uint8_t>(last << 4 | first);
    // The range check above keeps this cast exact: 256 would otherwise turn into 0 loops.
    options.parameters.loops = static_cast<std::uint8_t>(loops);
    options.parameters.random_access = test.has("--enable-random-access") ? 1 : 0;
    options.parameters.random_byte_access = test.has("--enable-random-byte-access") ? 1 : 0;
    return options;
}

}  // namespace qorl::bsp::memory::parser
