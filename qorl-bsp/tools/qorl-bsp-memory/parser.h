// The command line of qorl-bsp-memory: the common options and the command
// word, then the options of "test" packed into the testers' parameter record.
#pragma once

#include <argos/argos.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/color.h"
#include "qorl/cores_c/memory_tester.h"

namespace qorl::bsp::memory::parser {

struct parsers_t {
    argos::ArgumentParser main;
    argos::ArgumentParser test;
};

// Built once, before main runs.
extern parsers_t const MEMORY_TESTER_PARSER;

struct test_options_t {
    qorl_memory_tester_parameters parameters{};
    // Absent: every memory.
    std::optional<std::uint16_t> memory;
    // Seconds; absent: the tool's default.
    std::optional<std::uint16_t> timeout;
};

struct Args {
    argos::ParsedArguments arguments;
    color_mode_t color = color_mode_t::automatic;
    output_format_t format = output_format_t::text;
    // "show" or "test", always the whole word.
    std::string command;
    // Filled for "test" only.
    test_options_t test_options;
};

// The keyword begins with the word, which is not empty.
bool matches(std::string const& keyword, std::string const& word);

// Throw ParserError for a refused value and StopParsing once a help text
// was written.
Args parse_args(int argc, char** argv);
Args parse_args(std::vector<std::string_view> const& words);
test_options_t parse_test(argos::ParsedArguments const& parsed);

}  // namespace qorl::bsp::memory::parser
