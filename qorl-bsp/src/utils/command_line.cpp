/*
 * Turns a tool's words and environment into settled choices: help, output format, colour and
 * accelerator. A tool builds its parser here, parses through one of the overloads and then hands
 * the result to the getters, which can be called in any order. In the getters the command line is
 * consulted before the environment. Bad colour words are thrown as exceptions, while a failed
 * accelerator selection is reported through the shared output object and returned as an empty
 * optional.
 */
#include "utils/command_line.h"

#include <utility>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "output/output.h"

namespace qorl::bsp {

// The library's own help option is switched off because "--help" is defined here with type STOP:
// parsing ends at that word without complaint about missing arguments, and the tool decides what
// to print.
argos::ArgumentParser tool_parser(std::string name, std::string about) {
    return argos::ArgumentParser(std::move(name))
        .about(std::move(about))
        .ignore_undefined_arguments(true)
        .ignore_undefined_options(true)
        .add_help_option(false)
        .add(argos::Option{"-h", "--help"}.help("Show help text").type(argos::OptionType::STOP))
        .add(argos::Option{"-c", "--color"}.argument("color").help(
            "Enable/disable color output. Can be `always` `never` `auto` (default)."))
        .add(argos::Option{"-j", "--json"}.help("Output as json"))
        .add(argos::Option{"-a", "--accelerator"}
                 .argument("accelerator")
                 .help("The accelerator to use"))
        .move();
}

// Defining the destructors out of line gives each exception class one home for its vtable under
// the common Itanium ABI.
ParserError::~ParserError() = default;
StopParsing::~StopParsing() = default;

bool _help_env() {
    char const* value = std::getenv("QORL_BSP_HELP");
    // The null test must come first, since building a string_view from a null pointer is
    // undefined.
    return value != nullptr && std::string_view(value) == "1";
}

argos::ParsedArguments parse_with_help(argos::ArgumentParser const& parser,
                                       std::vector<std::string_view> const& args) {
    // With words present, parsing goes on even when the variable is set; get_help then reports the
    // request, so a command can show its own help.
    if (_help_env() && args.empty()) {
        parser.write_help_text();
        output::get().exit();
    }
    // Only the views are copied, not the characters, so the caller's text must stay alive during
    // parsing.
    return parser.parse(std::vector<std::string_view>(args));
}

argos::ParsedArguments parse_with_help(argos::ArgumentParser const& parser, int argc, char** argv) {
    std::vector<std::string_view> words;
    for (int i = 1; i < argc; ++i) {
        // A null entry becomes an empty word, because a string_view cannot be built from null.
        words.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    return parse_with_help(parser, words);
}

bool get_help(argos::ParsedArguments const& args) {
    return args.has("--help") || _help_env();
}

output_format_t get_format(argos::ParsedArguments const& args) {
    if (args.has("--json")) {
        return output_format_t::json;
    }
    char const* value = std::getenv("QORL_BSP_JSON");
    return value != nullptr && std::string_view(value) == "1" ? output_format_t::json
                                                              : output_format_t::text;
}

color_mode_t get_color(argos::ParsedArguments const& args) {
    std::string word;
    if (args.has("--color")) {
        // A given option settles the matter even when empty: an empty "--color" means automatic
        // and QORL_BSP_COLOR is not read.
        word = args.value("--color").as_string("");
    } else if (char const* value = std::getenv("QORL_BSP_COLOR")) {
        word = value;
    } else {
        return color_mode_t::automatic;
    }
    if (word == "auto" || word.empty()) {
        return color_mode_t::automatic;
    }
    if (word == "never") {
        return color_mode_t::never;
    }
    if (word == "always") {
        return color_mode_t::always;
    }
    throw ParserError("Invalid color value");
}

namespace {

// The whole text read as std::stol reads it (base 0), or nothing.
std::optional<long> read_index(std::string const& text) {
    // Base 0 accepts prefixes, so "0x10" gives 16 and "010" gives 8. For "12ab" the conversion
    // stops at 2 of 4 characters, so the text counts as a name. Empty text and numbers too large
    // for long throw and also end up as names.
    try {
        std::size_t end = 0;
        long const value = std::stol(text, &end, 0);
        if (end == text.size()) {
            return value;
        }
    } catch (std::invalid_argument const&) {
    } catch (std::out_of_range const&) {
    }
    return std::nullopt;
}

}  // namespace

std::optional<qorl::hw::v5::accelerator_descriptor> get_accelerator(
    argos::ParsedArguments const& args) {
    output& out = output::get();
    // The unfiltered enumeration comes first so that a machine without accelerators gets a
    // different message from a selector that matches nothing.
    auto accelerators = qorl::hw::v5::enumerate_accelerators();
    if (accelerators.empty()) {
        out.error("No accelerator found");
        return std::nullopt;
    }
    // The optional keeps an unset selector apart from an empty one, which is looked up as a name.
    std::optional<std::string> selector;
    if (args.has("--accelerator")) {
        selector = args.value("--accelerator").as_string("");
    } else if (char const* value = std::getenv("QORL_BSP_ACCELERATOR")) {
        selector = value;
    }
    if (!selector) {
        if (accelerators.size() >= 2) {
            out.log("Auto-selected first accelerator", color::normal);
        }
        return accelerators.front();
    }
    qorl::hw::v5::filter selection;
    if (auto const index = read_index(*selector)) {
        // An index the filter cannot hold must not wrap onto another
        // accelerator: 4294967296 is none, not accelerator 0.
        if (*index < 0 || *index > std::numeric_limits<std::uint32_t>::max()) {
            out.error("No such accelerator: " + *selector);
            return std::nullopt;
        }
        selection.set_index(static_cast<std::uint32_t>(*index));
    } else {
        selection.set_name(*selector);
    }
    accelerators = qorl::hw::v5::enumerate_accelerators(selection);
    if (accelerators.empty()) {
        out.error("No such accelerator: " + *selector);
        return std::nullopt;
    }
    // Should several accelerators match, the first in enumeration order is taken.
    return accelerators.front();
}

}  // namespace qorl::bsp
