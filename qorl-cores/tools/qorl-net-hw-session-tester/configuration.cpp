/*
 * Turns the command line and the session file into an ApplicationConfiguration.
 * parse_configuration() reads the command line first, because it names the file, then passes
 * standard input or the opened file to parse_session_configurations(). That function parses each
 * line with an option set of its own, checks the values and appends one record. Errors leave as
 * exceptions, so a caller gets either a whole configuration or none.
 */
#include "configuration.h"

#include <boost/program_options.hpp>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "checked_options.h"
#include "checked_values.h"
#include "session_line.h"
#include "word_table.h"

namespace po = boost::program_options;

namespace qorl::v6 {

namespace {

constexpr unsigned line_length = 80;
constexpr unsigned description_width = 40;
// The drivers take 16-bit interface ids: a larger one would name another.
constexpr std::uint32_t largest_interface_id = 65535;

// One table serves both reading and printing, so the two operators below agree on the words.
options::word_table<SessionConfiguration::Type> const types{
    options::abbreviation::none,
    {{"client", SessionConfiguration::client}, {"server", SessionConfiguration::server}}};

}  // namespace

// Boost.Program_options reads the type option through this operator. An unknown word leaves as an
// exception that quotes it.
std::istream& operator>>(std::istream& in, SessionConfiguration::Type& type) {
    std::string const word = options::read_word(in);
    type = types.value_or_throw(
        word, [&] { return std::runtime_error("Unexpected type (" + word + ")"); });
    return in;
}

std::ostream& operator<<(std::ostream& out, SessionConfiguration::Type type) {
    return out << types.word_of(type);
}

std::ostream& operator<<(std::ostream& out, SessionConfiguration const& session) {
    return out << "interface_id: " << session.interface_id << "\n"
               << "type: " << session.type << "\n";
}

std::ostream& operator<<(std::ostream& out, ApplicationConfiguration const& configuration) {
    out << "accelerator" << configuration.accelerator << "\n"
        << "stack_index" << configuration.stack_index << "\n";
    for (auto const& session : configuration.sessions) {
        out << "---\n" << session;
    }
    return out;
}

// Has three outcomes: a valid port such as 8080 is returned, a word with no number throws
// invalid_argument, and anything else, such as 70000, throws runtime_error. Callers that only want
// the check can drop the result.
std::uint16_t server_port(std::string const& endpoint) {
    using qorl::v6::options::port_word;
    port_word const port = qorl::v6::options::read_port(endpoint);
    if (port.kind == port_word::port) {
        return port.value;
    }
    // A word without a number at all is refused as std::stoi refuses it.
    if (port.kind == port_word::no_number) {
        throw std::invalid_argument("stoi");
    }
    throw std::runtime_error("Unexpected port (" + qorl::v6::options::shown(endpoint) + ")");
}

void parse_session_configurations(ApplicationConfiguration& configuration, std::istream& in) {
    // The options below hold pointers to the fields of this one object, so it must stay in place
    // for the whole loop; each line is parsed into it and then copied out.
    SessionConfiguration record;

    po::options_description required("Required arguments", line_length, description_width);
    required.add_options()  //
        ("type,t", po::value(&record.type), "Act as a server or a client\n")(
            "endpoint,e", po::value(&record.endpoint),
            "Listen on following port or connect to this address\n");
    po::options_description optional("Optional arguments", line_length, description_width);
    optional.add_options()  //
        ("net_interface-id,i", po::value(&record.interface_id)->default_value(0),
         "The stack net_interface id to use\n");
    po::options_description sessions("SESSIONS OPTIONS", line_length, description_width);
    sessions.add(required).add(optional);

    std::size_t number = 1;
    for (std::string line; read_session_line(in, line, number); ++number) {
        // Type and endpoint have no default among the options, so without this reset a line that
        // omits one would inherit it from the line before.
        record = SessionConfiguration{};
        parse_session_line(line, sessions);
        // Checked at the full 32 bits, before the application casts the id to 16: there 65536
        // would turn into interface 0 and 65537 into interface 1.
        if (record.interface_id > largest_interface_id) {
            throw std::runtime_error("Unexpected net_interface-id (" +
                                     std::to_string(record.interface_id) + ")");
        }
        // A server's port is checked with its line, before any session opens.
        if (record.type == SessionConfiguration::server) {
            server_port(record.endpoint);
        }
        // Appended only after its checks. If a later line throws, the records before it stay in
        // the configuration passed in.
        configuration.sessions.push_back(record);
    }
}

ApplicationConfiguration parse_configuration(int argc, char** argv) {
    ApplicationConfiguration configuration;
    std::string path;

    po::options_description optional("Optional arguments", line_length, description_width);
    optional.add_options()  //
        ("configuration-file,c", po::value(&path)->default_value("-"),
         "A file with one session configuration per line\n")(
            "accelerator-id,accelerator-index,a",
            po::value(&configuration.accelerator)->default_value("0"),
            "0-index or name of the accelerator to use\n")(
            "stack-index,s", po::value(&configuration.stack_index)->default_value(0),
            "0-index of the stack (UDP or TCP) to use\n")("help,h",
                                                          "Print the command lines arguments\n");
    po::options_description all("COMMAND LINE OPTIONS", line_length, description_width);
    all.add(optional);

    po::variables_map map;
    // Storing only fills the map; it is notify that writes path and the configuration's fields,
    // defaults included, so nothing may use them before it.
    po::store(qorl::v6::options::parse_command_line(argc, argv, all), map);
    po::notify(map);
    // Handled before any session is read, so that asking for help never waits on standard input.
    if (map.count("help") != 0) {
        qorl::v6::options::give_help(all);
    }
    // This is also the default, so without a file option the sessions come from standard input.
    if (path == "-") {
        parse_session_configurations(configuration, std::cin);
        return configuration;
    }
    // A file that cannot be opened would read as no session at all, and
    // the tester would wait for a signal and end with success.
    std::ifstream file(path);
    if (!file.is_open()) {
        throw std::runtime_error("Cannot open configuration file '" + path + "'");
    }
    parse_session_configurations(configuration, file);
    // Reaching the end of the file does not set bad(), only a real read error does. Without this
    // test, a file cut short by such an error would pass as a shorter list of sessions.
    if (file.bad()) {
        throw std::system_error(errno, std::generic_category(),
                                "Cannot read configuration file '" + path + "'");
    }
    return configuration;
}

}  // namespace qorl::v6
