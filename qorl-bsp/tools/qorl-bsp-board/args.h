// The command line of qorl-bsp-board. A word selects the first keyword of
// its table that contains it, so "b" means "boot-image" and "10" "10G".
#pragma once

#include <argos/argos.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output/color.h"

namespace qorl::bsp::board_monitor_p {

struct Args {
    argos::ParsedArguments args;
    std::string command;  // "list", "show", "set" or "setup"
    qorl::bsp::color_mode_t color = qorl::bsp::color_mode_t::automatic;
    qorl::bsp::output_format_t format = qorl::bsp::output_format_t::text;
    std::string topic;      // the show keyword
    std::string parameter;  // the set keyword
    std::vector<std::string> values;
};

// The word occurs in the keyword (the empty word in every keyword).
bool matches(std::string const& keyword, std::string const& word);

// ParserError for a refused word; StopParsing once a help text is written.
Args parse_args(int argc, char** argv);
Args parse_args(std::vector<std::string_view> const& words);

char const* parse_show(argos::ParsedArguments const& args);
std::pair<std::string, std::vector<std::string>> parse_set(argos::ParsedArguments const& args);

}  // namespace qorl::bsp::board_monitor_p
