/*
 * Reads a session file line by line and parses each line as program options; the length cap in
 * read_session_line bounds the work of the parser behind it.
 */
#include "session_line.h"

#include <sstream>
#include <stdexcept>
#include <vector>

#include "checked_options.h"

namespace po = boost::program_options;

namespace qorl::v6 {

bool read_session_line(std::istream& in, std::string& line, std::size_t number) {
    line.clear();
    // Tells an empty line from the end of input: a lone newline gives true with an empty line, as
    // does a last line without its newline with its text.
    bool any = false;
    for (char byte = 0; in.get(byte);) {
        any = true;
        if (byte == '\n') {
            return true;
        }
        if (line.size() == longest_session_line) {
            throw std::runtime_error("Line " + std::to_string(number) +
                                     " of the session file is longer than " +
                                     std::to_string(longest_session_line) + " bytes");
        }
        line.push_back(byte);
    }
    return any;
}

po::variables_map parse_session_line(std::string const& line,
                                     po::options_description const& options) {
    std::vector<std::string> words{"qorl-net-hw-tester"};
    std::istringstream split(line);
    for (std::string word; split >> word;) {
        words.push_back(word);
    }
    po::variables_map map;
    po::parsed_options const parsed = po::command_line_parser(words).options(options).run();
    // Has to come before store(), which converts the words to their typed values.
    qorl::v6::options::refuse_negative_unsigned(parsed);
    po::store(parsed, map);
    po::notify(map);
    if (map.count("type") == 0) {
        throw std::runtime_error("--type is required");
    }
    if (map.count("endpoint") == 0) {
        throw std::runtime_error("--endpoint is required");
    }
    return map;
}

}  // namespace qorl::v6
