// The tester's command line and the sessions of its session file.
#pragma once

#include <boost/any.hpp>

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "session_configuration.h"

namespace qorl::v6 {

struct ApplicationConfiguration {
    enum Mode : std::uint32_t { rx = 0, tx = 1, both = 2, loopback = 3 };
    enum Protocol : std::uint32_t { udp = 0, tcp = 1 };

    Mode mode = rx;
    Protocol protocol = udp;
    std::vector<Range<unsigned int>> cpu_core_ids;
    std::vector<SessionConfiguration> sessions;
    std::string accelerator;
    std::uint32_t stack_index = 0;
    bool safe_mode = false;
};

// Sizes of the session lines as Boost's parser reads them: a refusal names
// the option and its word, and says why in words.
void validate(boost::any& value, std::vector<std::string> const& words, Size*, int);
void validate(boost::any& value, std::vector<std::string> const& words, Range<Size>*, int);

std::istream& operator>>(std::istream& in, ApplicationConfiguration::Mode& mode);
std::ostream& operator<<(std::ostream& out, ApplicationConfiguration::Mode mode);
std::istream& operator>>(std::istream& in, ApplicationConfiguration::Protocol& protocol);
std::ostream& operator<<(std::ostream& out, ApplicationConfiguration::Protocol protocol);

// Throws on every error, and after printing the options for --help.
ApplicationConfiguration parse_configuration(int argc, char** argv);

// Appends one session a line of in (the configuration's mode already set).
void parse_session_configurations(ApplicationConfiguration& configuration, std::istream& in);

}  // namespace qorl::v6
