// Command lines read with Boost's parser, with two checks that the parser
// leaves out: a word that belongs to no option is refused (the parser drops
// it), and so is a negative number given to an unsigned option (the parser
// wraps it: -1 becomes 65535).
#pragma once

#include <boost/program_options.hpp>

#include <string>
#include <vector>

namespace qorl::v6::options {

// argv[0] is the program's name.
boost::program_options::parsed_options parse_command_line(
    int argc, char** argv, boost::program_options::options_description const& description);
// Every word is an argument.
boost::program_options::parsed_options parse_command_line(
    std::vector<std::string> const& words,
    boost::program_options::options_description const& description);

// Throws when an option whose value is an unsigned number (or a list of
// them) was given a negative one.
void refuse_negative_unsigned(boost::program_options::parsed_options const& parsed);

// For --help: writes the options' help to standard output, then ends the
// parse with "help is requested"; help that never reached its reader throws
// that failure instead.
[[noreturn]] void give_help(boost::program_options::options_description const& options);

}  // namespace qorl::v6::options
