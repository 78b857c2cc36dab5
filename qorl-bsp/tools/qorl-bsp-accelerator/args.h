// The command line of qorl-bsp-accelerator: the common options and the
// command word, then the words of the command, each read by its own parser
// from what the parser before it did not know.
#pragma once

#include <argos/argos.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/color.h"

namespace qorl::bsp::firmware_info {

extern argos::ArgumentParser const FW_INFO_PARSER;
extern argos::ArgumentParser const SHOW_PARSER;
extern argos::ArgumentParser const SHOW_CORE_TREE_PARSER;
extern argos::ArgumentParser const REGISTER_PARSER;
extern argos::ArgumentParser const RESET_CORE_PARSER;

enum class register_operation { read = 0, write = 1 };

struct register_args {
    register_operation operation = register_operation::read;
    std::string core;
    std::uint64_t address = 0;
    std::string register_name;
    std::optional<std::uint64_t> value;
    std::vector<std::string> descriptions;
};

struct Args {
    argos::ParsedArguments parsed;
    std::string command;
    color_mode_t color = color_mode_t::automatic;
    output_format_t format = output_format_t::text;
    std::string info;
    std::optional<argos::ParsedArguments> core_tree_args;
    std::optional<register_args> register_op_args;
    std::optional<argos::ParsedArguments> reset_core_args;
    void (*run)(Args const& args) = nullptr;  // the command that main runs
};

Args parse_args(int argc, char** argv);
Args parse_args(std::vector<std::string_view> const& words);

argos::ParsedArguments parse_show(argos::ParsedArguments const& parsed);
std::optional<argos::ParsedArguments> parse_cores(argos::ParsedArguments const& show_parsed);
std::optional<register_args> parse_register(argos::ParsedArguments const& parsed);
std::optional<argos::ParsedArguments> parse_reset_core(argos::ParsedArguments const& parsed);

bool matches(std::string const& keyword, std::string const& word);

}  // namespace qorl::bsp::firmware_info
