// The four common options and environment variables of the board-support
// tools: help, output format, colour mode and the accelerator to work on.
// The functions keep no state and read the environment at every call.
#pragma once

#include <argos/argos.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "output/color.h"
#include "qorl/hw/v5/hw.h"

namespace qorl::bsp {

// A command-line value or word that the tool refuses.
class ParserError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    ~ParserError() override;
};

// Parsing ended after a help text was written: the tool ends with success.
class StopParsing : public std::exception {
  public:
    ~StopParsing() override;
};

// The start of a tool's main parser: its name and what it does, words it does
// not know left for the command's own parser, and the four common options.
// The tool adds its command word.
argos::ArgumentParser tool_parser(std::string name, std::string about);

// QORL_BSP_HELP is exactly "1".
bool _help_env();

// With help asked for through the environment and no word: the parser's help
// text and a successful end of the process. Otherwise the parser's result.
argos::ParsedArguments parse_with_help(argos::ArgumentParser const& parser,
                                       std::vector<std::string_view> const& args);
// The words of the argument vector after the program name.
argos::ParsedArguments parse_with_help(argos::ArgumentParser const& parser, int argc, char** argv);

// "--help" given, or QORL_BSP_HELP.
bool get_help(argos::ParsedArguments const& args);
// "--json" given, or QORL_BSP_JSON is exactly "1".
output_format_t get_format(argos::ParsedArguments const& args);
// "--color", else QORL_BSP_COLOR, else automatic; ParserError "Invalid color
// value" for a word other than "auto", "", "never" and "always".
color_mode_t get_color(argos::ParsedArguments const& args);
// "--accelerator", else QORL_BSP_ACCELERATOR (set counts, even empty): a text
// that reads whole as a number selects by index (none outside 0 to
// 4294967295), any other by name. Without
// a selector the first accelerator. Empty when none could be selected, the
// reason having been reported through the output object.
std::optional<qorl::hw::v5::accelerator_descriptor> get_accelerator(
    argos::ParsedArguments const& args);

}  // namespace qorl::bsp
