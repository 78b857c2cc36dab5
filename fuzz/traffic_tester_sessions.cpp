// The traffic tester's session file, one session a line, in each mode. A
// refusal is an exception of the standard library (Boost's option errors are
// ones); every session read fits the stacks' 16-bit fields, may send, and a
// server's endpoint is a port in digits alone.
#include <sstream>
#include <stdexcept>
#include <string>

#include "common.h"
#include "configuration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qorl::v6;
    if (size == 0) {
        return 0;
    }
    ApplicationConfiguration configuration;
    configuration.mode = static_cast<ApplicationConfiguration::Mode>(data[0] % 4);
    configuration.protocol = static_cast<ApplicationConfiguration::Protocol>(data[0] / 4 % 2);
    std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    try {
        parse_session_configurations(configuration, in);
    } catch (const std::exception&) {
        return 0;
    }
    for (const SessionConfiguration& session : configuration.sessions) {
        QORL_FUZZ_CHECK(session.mss.bytes <= 65535 && session.window.bytes <= 65534 &&
                            session.interface_id <= 65535,
                        "a session beyond the stacks' fields was taken");
        QORL_FUZZ_CHECK(session.send_bandwidth.bytes > 0, "a bandwidth of 0 taken");
        if (session.type == SessionConfiguration::server) {
            QORL_FUZZ_CHECK(
                !session.endpoint.empty() &&
                    session.endpoint.find_first_not_of("0123456789") == std::string::npos &&
                    server_port(session.endpoint) >= 1,
                "server endpoint '%s' taken", session.endpoint.c_str());
        }
    }
    return 0;
}
