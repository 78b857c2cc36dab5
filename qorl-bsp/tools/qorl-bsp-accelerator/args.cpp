/*
 * Turns the command line of the accelerator tool into an Args value that holds the settings and
 * the function to run. A first parser reads the common options and the command word, and a table
 * maps that word to a reader and a run function. The reader parses the words left over with the
 * command's own parser. A help request prints a text and leaves by throwing StopParsing, while
 * wrong words leave as ParserError, so a returned Args is complete.
 */
#include "args.h"

#include "commands.h"
#include "keywords/keywords.h"
#include "utils/command_line.h"
#include "word_table.h"

namespace qorl::bsp::firmware_info {

namespace {

// Parsers that add this option switch the library's own help option off, so that the help text is
// written by the code below.
argos::Option help_option() {
    return argos::Option{"-h", "--help"}.help("Show help text").type(argos::OptionType::STOP);
}

// May be given several times: the values add up instead of the last one replacing the others.
argos::Option descriptions_option() {
    return argos::Option{"-d", "--descriptions"}
        .argument("descriptions")
        .help("Core Descriptions file or folder")
        .operation(argos::OptionOperation::APPEND);
}

using qorl::v6::options::abbreviation;

// Each word taken by any non-empty prefix, the first keyword winning.
auto const topics = qorl::v6::options::keyword_table(
    abbreviation::prefix, {"core-tree", "streams", "all", "ethernet-interfaces"});
qorl::v6::options::word_table<register_operation> const operations{
    abbreviation::prefix,
    {{"read", register_operation::read}, {"write", register_operation::write}}};

// A missing word reads as an empty string, so callers that must tell the two apart have to ask
// has() first.
std::string word_of(argos::ParsedArguments const& parsed, std::string_view name) {
    return parsed.value(name).as_string("");
}

// Addresses and values as strtoull reads them in base 0, whole; the kit
// refuses any other word.
std::uint64_t number_of(argos::ParsedArguments const& parsed, std::string_view name) {
    // Base 0 takes the base from the prefix: "0x10" is 16, "010" is 8 and "10" is 10. A missing
    // word gives 0.
    return parsed.value(name).as_uint64(0, 0);
}

}  // namespace

argos::ArgumentParser const FW_INFO_PARSER =
    qorl::bsp::tool_parser("qorl-bsp accelerator", "Display information and manage accelerators.")
        .add(argos::Argument("command").help(
            "The command to run. Available commands are `list`, `show`, `register`, "
            "`reset-application` and `reset-core`.\n\nHelp is available with <command> --help"))
        .move();

// Unknown words and options are let through here because they may belong to the topic: in "show
// core-tree -r" the -r is left for SHOW_CORE_TREE_PARSER.
argos::ArgumentParser const SHOW_PARSER =
    argos::ArgumentParser("qorl-bsp accelerator show")
        .about("Display information about an accelerator.")
        .ignore_undefined_arguments(true)
        .ignore_undefined_options(true)
        .add_help_option(false)
        .add(help_option())
        .add(argos::Argument("info").optional().help(
            "The information to show. Available info is`all` (default), `core-tree`, `streams`, "
            "`ethernet-interfaces`."))
        .move();

// Last in the chain, so it does not ignore unknown words. It has no help option, as read_show
// answers help before using it.
argos::ArgumentParser const SHOW_CORE_TREE_PARSER =
    argos::ArgumentParser("qorl-bsp accelerator show core-tree")
        .about("Display information about an accelerator's core tree.")
        .add_help_option(false)
        .add(argos::Option{"-r", "--display-registers"}.help("Also show registers"))
        .add(descriptions_option())
        .move();

// The value is optional to the parser because only a write takes one; parse_register enforces
// that.
argos::ArgumentParser const REGISTER_PARSER =
    argos::ArgumentParser("qorl-bsp accelerator register")
        .about("Read/Write data into a register.")
        .add_help_option(false)
        .add(argos::Argument("operation")
                 .help("The operation to perform on the register: read or write"))
        .add(argos::Argument("core").help("Core name or hardware ID"))
        .add(argos::Argument("address").help("The core's base address"))
        .add(argos::Argument("register").help("The core's register name"))
        .add(argos::Argument("value").optional().help("The value to write"))
        .add(descriptions_option())
        .move();

argos::ArgumentParser const RESET_CORE_PARSER =
    argos::ArgumentParser("qorl-bsp accelerator reset-core")
        .about("Reset a core.")
        .ignore_undefined_arguments(true)
        .ignore_undefined_options(true)
        .add_help_option(false)
        .add(help_option())
        .add(argos::Argument("core").help("The core name"))
        .add(argos::Argument("address").help("The core base address"))
        .add(descriptions_option())
        .move();

// The keyword comes first here but second in names(); swapping them would ask whether the keyword
// abbreviates the word.
bool matches(std::string const& keyword, std::string const& word) {
    return qorl::v6::options::names(word, keyword, abbreviation::prefix);
}

Args parse_args(int argc, char** argv) {
    return parse_args(argument_words(argc, argv));
}

namespace {

// Where help is asked for, the help text of parser ends the parse.
void help_if(bool help, argos::ArgumentParser const& parser) {
    // Does not return when help is wanted, so what callers place after it runs only for a real
    // command.
    if (help) {
        parser.write_help_text();
        throw StopParsing();
    }
}

// list and reset-application read no words of their own.
void read_nothing(Args&, argos::ParsedArguments const&, bool help) {
    help_if(help, FW_INFO_PARSER);
}

// The topic is read before the help: the core-tree topic has a help text of
// its own.
void read_show(Args& args, argos::ParsedArguments const& parsed, bool help) {
    // An abbreviated topic is stored as its full keyword: "c" becomes "core-tree", which the
    // comparison below depends on. A missing or empty topic means "all".
    argos::ParsedArguments const show_parsed = parse_show(parsed);
    std::string const topic = word_of(show_parsed, "info");
    if (topic.empty()) {
        args.info = "all";
    } else {
        args.info = topics.value_or_throw(
            topic, [&] { return ParserError("Invalid info to show: '" + topic + "'"); });
    }
    bool const core_tree = args.info == "core-tree";
    help_if(help, core_tree ? SHOW_CORE_TREE_PARSER : SHOW_PARSER);
    if (core_tree) {
        args.core_tree_args = parse_cores(show_parsed);
    }
}

// A help request is answered before the command's words are read, so that
// the words may be missing.
void read_register(Args& args, argos::ParsedArguments const& parsed, bool help) {
    help_if(help, REGISTER_PARSER);
    args.register_op_args = parse_register(parsed);
}

void read_reset_core(Args& args, argos::ParsedArguments const& parsed, bool help) {
    help_if(help, RESET_CORE_PARSER);
    args.reset_core_args = parse_reset_core(parsed);
}

// What a command word selects: the reading of the command's own words (or
// its help text) and the command that runs.
struct command_t {
    // May throw, either to end the parse after a help text or to refuse the words.
    void (*read)(Args& args, argos::ParsedArguments const& parsed, bool help);
    void (*run)(Args const& args);
};

// The command word too is taken by any non-empty prefix, the first keyword
// winning.
qorl::v6::options::word_table<command_t> const commands{
    abbreviation::prefix,
    {
        {"show", {read_show, show}},
        {"list", {read_nothing, list_accelerators}},
        {"register", {read_register, register_op}},
        {"reset-core", {read_reset_core, reset_core}},
        {"reset-application", {read_nothing, reset_app}},
    }};

}  // namespace

// A help request without a command gets the tool's general text; with a command, the command's
// reader picks the text.
Args parse_args(std::vector<std::string_view> const& words) {
    argos::ParsedArguments parsed = parse_with_help(FW_INFO_PARSER, words);
    bool const help = get_help(parsed);
    if (help && !parsed.has("command")) {
        FW_INFO_PARSER.write_help_text();
        throw StopParsing();
    }
    std::string const word = word_of(parsed, "command");
    auto const* const command = commands.find(word);
    // An empty command word ends up here too, since a prefix must have at least one character.
    if (command == nullptr) {
        throw ParserError("Invalid command: '" + word + "'");
    }
    Args args;
    // The full keyword from the table, not the word typed: "reset-" is stored as "reset-core".
    args.command = command->word;
    args.run = command->value.run;
    // Runs before colour and format are read, so a help request ends the parse without looking at
    // either.
    command->value.read(args, parsed, help);
    args.color = get_color(parsed);
    args.format = get_format(parsed);
    // Moved last, because the reader and the calls above still use it.
    args.parsed = std::move(parsed);
    return args;
}

// The common parser has already taken the help option, or help came from the environment, so it is
// added again for SHOW_PARSER. It goes at the end, behind the topic.
argos::ParsedArguments parse_show(argos::ParsedArguments const& parsed) {
    std::vector<std::string> words = parsed.unprocessed_arguments();
    if (get_help(parsed)) {
        words.emplace_back("--help");
    }
    return SHOW_PARSER.parse(words);
}

// Takes what SHOW_PARSER left over, not the words of the common parser. The result always holds a
// value; the empty state in Args means that another command or topic was chosen.
std::optional<argos::ParsedArguments> parse_cores(argos::ParsedArguments const& show_parsed) {
    return SHOW_CORE_TREE_PARSER.parse(show_parsed.unprocessed_arguments());
}

std::optional<argos::ParsedArguments> parse_reset_core(argos::ParsedArguments const& parsed) {
    return RESET_CORE_PARSER.parse(parsed.unprocessed_arguments());
}

// The value has to fit the operation: a read with a value and a write without one are both
// refused.
std::optional<register_args> parse_register(argos::ParsedArguments const& parsed) {
    argos::ParsedArguments const words = REGISTER_PARSER.parse(parsed.unprocessed_arguments());
    register_args args;
    std::string const operation = word_of(words, "operation");
    args.operation = operations.value_or_throw(
        operation, [&] { return ParserError("Invalid register operation: '" + operation + "'"); });
    args.core = word_of(words, "core");
    args.address = number_of(words, "address");
    args.register_name = word_of(words, "register");
    if (args.operation == register_operation::read) {
        if (words.has("value")) {
            throw ParserError("Spurious argument for read operation: value");
        }
    } else {
        // Checked before the conversion, since number_of would turn a missing value into 0 and
        // that 0 would pass for the value to write.
        if (!words.has("value")) {
            throw ParserError("No value specified for write operation");
        }
        args.value = number_of(words, "value");
    }
    // One entry for each -d given, and an empty list without any.
    args.descriptions = words.values("--descriptions").as_strings();
    return args;
}

}  // namespace qorl::bsp::firmware_info
