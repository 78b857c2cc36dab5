// The session tester's configuration: the command line and one session a
// line of the session file.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace qorl::v6 {

struct SessionConfiguration {
    enum Type : std::uint32_t { client = 0, server = 1 };

    std::uint32_t interface_id = 0;
    Type type = client;
    // A client's peer as ADDRESS:PORT, a server's local port in decimal.
    std::string endpoint;
};

struct ApplicationConfiguration {
    std::vector<SessionConfiguration> sessions;
    std::string accelerator = "0";
    std::uint32_t stack_index = 0;
};

std::istream& operator>>(std::istream& in, SessionConfiguration::Type& type);
std::ostream& operator<<(std::ostream& out, SessionConfiguration::Type type);
std::ostream& operator<<(std::ostream& out, SessionConfiguration const& session);
std::ostream& operator<<(std::ostream& out, ApplicationConfiguration const& configuration);

// Reads the command line and then the session file (or standard input for
// "-"); throws on any error, and with "help is requested" once the help is
// printed.
ApplicationConfiguration parse_configuration(int argc, char** argv);
// Appends one session a line; every line, an empty one too, must hold one.
void parse_session_configurations(ApplicationConfiguration& configuration, std::istream& in);

// A server's port: the endpoint refused unless it is digits alone from 1 to
// 65535 (never cut to 16 bits); a word without a number at all is refused
// with std::stoi's "stoi".
std::uint16_t server_port(std::string const& endpoint);

}  // namespace qorl::v6
