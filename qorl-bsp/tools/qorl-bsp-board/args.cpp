/*
 * Parses the command line in two passes and completes abbreviated words. The tool parser takes the
 * options and the command; what it leaves unprocessed goes to the show or the set parser, which
 * yields a topic or a parameter with its values. Each accepted word is replaced by the full
 * keyword of its table, so later code can compare and convert whole words. Help is settled between
 * the two passes, before the arguments of show or set are looked at.
 */
#include "args.h"

#include "board_words.h"
#include "keywords/keywords.h"
#include "utils/command_line.h"

namespace qorl::bsp::board_monitor_p {

namespace {

argos::ArgumentParser const BOARD_MONITOR_PARSER =
    qorl::bsp::tool_parser("qorl-bsp board", "Display and manage board hardware.")
        .add(argos::Argument("command")
                 .help("The command to run. Available commands are `list`, `show`, `set` and "
                       "`setup`.\n\nHelp is available with <command> --help")
                 .count(1))
        .move();

// The help option is off here because the first pass already reads the help flag, and parse_args
// then picks which help text to write.
argos::ArgumentParser const BOARD_MONITOR_SHOW_PARSER =
    argos::ArgumentParser("qorl-bsp board show")
        .about("Display information about board hardware.")
        .add_help_option(false)
        .add(argos::Argument("info")
                 .help("The information to show. Available info is `info` (default), "
                       "`boot-image`, `flash`, `sensors`, `transceiver` and `all`.")
                 .optional())
        .move();

// The value argument takes 1 to 65535 words so that one speed can be given per transceiver, as in
// `transceiver-speed 10G 1G`.
argos::ArgumentParser const BOARD_MONITOR_SET_PARSER =
    argos::ArgumentParser("qorl-bsp board set")
        .about("Configure board hardware parameter.")
        .add_help_option(false)
        .add(argos::Argument("parameter")
                 .help("The parameter to set. Available parameters are `boot-image` "
                       "(`primary` or `backup`), `qsfp-power-mode` (`high` or `low`) and "
                       "`transceiver-speed` (`1G` or `10G` for each transceiver, on Alveo U5x "
                       "boards)."))
        .add(argos::Argument("value").help("The value to set.").count(1, 65535))
        .move();

// The first keyword of the table that holds the word.
template <typename Value>
std::string keyword_or_throw(word_table<Value> const& table, std::string const& word,
                             std::string const& refusal) {
    // Table order settles ambiguous words. "s" occurs in show, set and setup and gives "show", the
    // first entry; "set" gives "set" because that entry stands before "setup".
    if (auto const* const found = table.find(word)) {
        return found->word;
    }
    throw ParserError(refusal + "'" + word + "'");
}

// The value words, each argument cut at its spaces. Empty pieces are
// dropped: the empty word is in every keyword and would silently select the
// first value of the table.
std::vector<std::string> value_words(argos::ParsedArguments const& args) {
    // A quoted "10G 1G" gives the same two words as two separate arguments. An argument made of
    // spaces alone gives none, so the result can be empty and parse_set has to check for that.
    std::vector<std::string> words;
    argos::ArgumentValues const pieces = args.values("value").split(' ');
    for (std::string const& piece : pieces.as_strings()) {
        if (!piece.empty()) {
            words.push_back(piece);
        }
    }
    return words;
}

}  // namespace

bool matches(std::string const& keyword, std::string const& word) {
    // The typed word goes first in this call, the reverse of this function's own parameters.
    // Swapping them would ask whether "boot-image" occurs in "b".
    return qorl::v6::options::names(word, keyword, abbreviation::within);
}

Args parse_args(int argc, char** argv) {
    return parse_args(argument_words(argc, argv));
}

Args parse_args(std::vector<std::string_view> const& words) {
    Args result;
    result.args = parse_with_help(BOARD_MONITOR_PARSER, words);
    bool const help = get_help(result.args);
    // With help asked for and no command there is no keyword to look up, so this case must come
    // before the command is read.
    if (help && !result.args.has("command")) {
        BOARD_MONITOR_PARSER.write_help_text();
        throw StopParsing();
    }
    // The command is resolved before its help is written, so an unknown command is refused even
    // when help was asked for.
    std::string const word = result.args.value("command").as_string();
    result.command = keyword_or_throw(commands, word, "Invalid command: ");
    if (help) {
        if (result.command == "show") {
            BOARD_MONITOR_SHOW_PARSER.write_help_text();
        } else if (result.command == "set") {
            BOARD_MONITOR_SET_PARSER.write_help_text();
        } else {
            // The list and setup commands have no parser of their own and share the tool's help
            // text.
            BOARD_MONITOR_PARSER.write_help_text();
        }
        throw StopParsing();
    }
    // The topic is filled for show only, the parameter and values for set only; they stay empty
    // for list and setup.
    if (result.command == "show") {
        result.topic = parse_show(result.args);
    } else if (result.command == "set") {
        std::tie(result.parameter, result.values) = parse_set(result.args);
    }
    result.color = get_color(result.args);
    result.format = get_format(result.args);
    return result;
}

// Runs the second pass for show. The returned pointer is the keyword held by the topics table, not
// text of the local word, so it outlives this call.
char const* parse_show(argos::ParsedArguments const& args) {
    argos::ParsedArguments const shown =
        BOARD_MONITOR_SHOW_PARSER.parse(args.unprocessed_arguments());
    std::string const word = shown.value("info").as_string();
    // No word is the first topic, as the empty word is in every keyword.
    if (auto const* const topic = topics.find(word)) {
        return topic->word;
    }
    throw ParserError("Invalid info to show: '" + word + "'");
}

std::pair<std::string, std::vector<std::string>> parse_set(argos::ParsedArguments const& args) {
    argos::ParsedArguments const set = BOARD_MONITOR_SET_PARSER.parse(args.unprocessed_arguments());
    std::string const word = set.value("parameter").as_string();
    std::vector<std::string> const words = value_words(set);
    // The parameter is resolved before the values are checked because each value refusal names it.
    // With both wrong, the parameter is the one reported.
    std::string const parameter = keyword_or_throw(parameters, word, "Invalid parameter to set: ");
    std::string const refusal = "Invalid value for " + parameter + ": ";
    // An empty list must stop here: words.front() below would be undefined, and a speed list
    // without entries would be returned as if valid.
    if (words.empty()) {
        throw ParserError(refusal + "''");
    }
    // One speed per word, in the order given: "10 1" becomes "10G", "1G", since "10" occurs in
    // "10G" alone and "1" is found first in "1G".
    if (parameter == "transceiver-speed") {
        std::vector<std::string> values;
        for (std::string const& value : words) {
            values.push_back(keyword_or_throw(speeds, value, refusal));
        }
        return {parameter, values};
    }
    // These two parameters have a single value, taken from the first word. "p" occurs in both boot
    // images and gives "primary", the earlier entry.
    std::string const value = parameter == "boot-image"
                                  ? keyword_or_throw(boot_images, words.front(), refusal)
                                  : keyword_or_throw(power_modes, words.front(), refusal);
    return {parameter, {value}};
}

}  // namespace qorl::bsp::board_monitor_p
