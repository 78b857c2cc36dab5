#include "ip_prefix.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace qorl::v6 {

ip_with_prefix read_ip_with_prefix(std::string const& value) {
    std::size_t const slash = value.find('/');
    if (slash == std::string::npos) {
        throw std::runtime_error("Invalid IP_ADDRESS (" + value + "), missing '/'");
    }
    ipv4_address const address(value.substr(0, slash));
    char const* const prefix_text = value.c_str() + slash + 1;
    char* prefix_end = nullptr;
    long const prefix = std::strtol(prefix_text, &prefix_end, 10);
    if (*prefix_end != '\0') {
        throw std::runtime_error("Invalid IP_ADDRESS (" + value + "), invalid prefix");
    }
    return {address, prefix};
}

ipv4_address netmask_of(long prefix) {
    qorl_ipv4_address netmask{};
    for (int byte = 0; byte < 4 && prefix > 0; ++byte, prefix -= 8) {
        netmask.bytes[byte] = prefix >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - prefix));
    }
    return ipv4_address(netmask);
}

}  // namespace qorl::v6
