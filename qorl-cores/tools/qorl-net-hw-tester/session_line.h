// One line of a session file, read as a command line of the program against
// the options of a session record. The traffic tester and the session tester
// share the file's grammar: words split on blanks, --type and --endpoint on
// every line.
#pragma once

#include <boost/program_options.hpp>

#include <cstddef>
#include <istream>
#include <string>

namespace qorl::v6 {

// The longest line a session file may hold, in bytes. A line with every
// option written long takes about 400; Boost's parser takes time that grows
// with the square of a line's words.
constexpr std::size_t longest_session_line = 4096;

// Reads the next line of in (without its newline) into line: false at the end
// of the input. A line longer than longest_session_line is refused as soon as
// its bytes pass it, naming its number (counted from 1).
bool read_session_line(std::istream& in, std::string& line, std::size_t number);

boost::program_options::variables_map parse_session_line(
    std::string const& line, boost::program_options::options_description const& options);

}  // namespace qorl::v6
