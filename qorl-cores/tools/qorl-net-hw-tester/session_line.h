// One line of a session file, read as a command line of the program against
// the options of a session record. The traffic tester and the session tester
// share the file's grammar: words split on blanks, --type and --endpoint on
// every line.
#pragma once

#include <boost/program_options.hpp>

#include <string>

namespace qorl::v6 {

boost::program_options::variables_map parse_session_line(
    std::string const& line, boost::program_options::options_description const& options);

}  // namespace qorl::v6
