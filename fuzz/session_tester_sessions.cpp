// The session tester's session file, one session a line. A refusal is an
// exception of the standard library (Boost's option errors are ones); every
// session read has an interface id of 16 bits, and a server's endpoint is a
// port from 1 to 65535.
#include <sstream>
#include <stdexcept>
#include <string>

#include "common.h"
#include "configuration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qorl::v6;
    ApplicationConfiguration configuration;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        parse_session_configurations(configuration, in);
    } catch (const std::exception&) {
        return 0;
    }
    for (const SessionConfiguration& session : configuration.sessions) {
        QORL_FUZZ_CHECK(session.interface_id <= 65535, "interface id %u taken",
                        session.interface_id);
        if (session.type == SessionConfiguration::server) {
            const uint16_t port = server_port(session.endpoint);
            QORL_FUZZ_CHECK(port >= 1, "server port 0 taken");
        }
    }
    return 0;
}
