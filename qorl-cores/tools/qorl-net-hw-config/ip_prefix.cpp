/*
 * Converts address words to the library's address types and prefix lengths to netmasks. The
 * readers hand the text to the C parsers, treat a nonzero return as a refusal, and wrap the filled
 * C structure only on success. None of it touches a card.
 */
#include "ip_prefix.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace qorl::v6 {

ipv4_address read_ipv4(std::string const& word, std::string const& name) {
    qorl_ipv4_address address{};
    if (qorl_parse_ipv4_address(word.c_str(), &address) != 0) {
        throw std::runtime_error("Invalid " + name + " (" + word +
                                 "), expected four numbers from 0 to 255, such as 192.168.1.1");
    }
    return ipv4_address(address);
}

mac_address read_mac(std::string const& word, std::string const& name) {
    qorl_mac_address address{};
    if (qorl_parse_mac_address(word.c_str(), &address) != 0) {
        throw std::runtime_error("Invalid " + name + " (" + word +
                                 "), expected six hexadecimal bytes, such as 00:0a:35:00:00:01");
    }
    return mac_address(address);
}

ip_with_prefix read_ip_with_prefix(std::string const& value) {
    std::size_t const slash = value.find('/');
    if (slash == std::string::npos) {
        throw std::runtime_error("Invalid IP_ADDRESS (" + value + "), missing '/'");
    }
    qorl_ipv4_address address{};
    if (qorl_parse_ipv4_address(value.substr(0, slash).c_str(), &address) != 0) {
        throw std::runtime_error("Invalid IP_ADDRESS (" + value +
                                 "), expected four numbers from 0 to 255 before the '/', such as "
                                 "192.168.1.10/24");
    }
    char const* const prefix_text = value.c_str() + slash + 1;
    char* prefix_end = nullptr;
    long const prefix = std::strtol(prefix_text, &prefix_end, 10);
    if (*prefix_end != '\0') {
        throw std::runtime_error("Invalid IP_ADDRESS (" + value + "), invalid prefix");
    }
    return {ipv4_address(address), prefix};
}

ipv4_address netmask_of(long prefix) {
    qorl_ipv4_address netmask{};
    // Each pass fills one byte and takes 8 off the prefix. For 20 the first two bytes become 0xFF,
    // then 4 remain and 0xFF << 4 is cut to 0xF0, giving 255.255.240.0. Bytes not reached stay 0.
    for (int byte = 0; byte < 4 && prefix > 0; ++byte, prefix -= 8) {
        netmask.bytes[byte] = prefix >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - prefix));
    }
    return ipv4_address(netmask);
}

}  // namespace qorl::v6
