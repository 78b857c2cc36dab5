#include "streams.h"

#include <cstring>

namespace qorl::v6 {

std::uint16_t server_port(std::string const& endpoint) {
    int const port = std::stoi(endpoint);
    if (port < 1 || port > 65535) {
        throw std::runtime_error("Server port " + std::to_string(port) + " is outside 1..65535");
    }
    return static_cast<std::uint16_t>(port);
}

void throw_damaged_message(std::uint32_t size) {
    throw std::runtime_error("Damaged message of " + std::to_string(size) +
                             " bytes on a data stream (" + std::strerror(EBADMSG) + ")");
}

}  // namespace qorl::v6
