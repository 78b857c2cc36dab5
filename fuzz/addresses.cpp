// The address and size words of the tools: MAC, IPv4 and IPv4 endpoint
// (libqorl-cores-c), IP/PREFIX (qorl-net-hw-config) and sizes with units
// (the traffic tester's session lines). A first byte chooses the parser. An
// address read prints as text that reads back to the same address; a refused
// one gives -1 with EINVAL and leaves the output untouched.
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common.h"
#include "ip_prefix.h"
#include "qorl/cores_c/address.h"
#include "session_configuration.h"

namespace {

template <typename Address, typename Parse, typename Print>
void check_address(const std::string& text, Parse parse, Print print) {
    Address address;
    std::memset(&address, 0xA5, sizeof address);
    const Address before = address;
    errno = 0;
    if (parse(text.c_str(), &address) != 0) {
        QORL_FUZZ_CHECK(errno == EINVAL, "a refused address left errno %d", errno);
        QORL_FUZZ_CHECK(std::memcmp(&address, &before, sizeof address) == 0,
                        "a refused address changed the output");
        return;
    }
    char printed[32];
    const int length = print(&address, printed, sizeof printed);
    QORL_FUZZ_CHECK(length > 0 && static_cast<size_t>(length) < sizeof printed &&
                        std::strlen(printed) == static_cast<size_t>(length),
                    "an address printed in %d characters", length);
    Address back;
    std::memset(&back, 0, sizeof back);
    QORL_FUZZ_CHECK(parse(printed, &back) == 0, "printed address '%s' of '%s' does not read",
                    printed, text.c_str());
    char again[32];
    print(&back, again, sizeof again);
    QORL_FUZZ_CHECK(std::strcmp(printed, again) == 0, "'%s' reads back as '%s'", printed, again);
}

void check_prefix(const std::string& text) {
    try {
        const auto [address, prefix] = qorl::v6::read_ip_with_prefix(text);
        if (prefix >= 0 && prefix <= 32) {
            const qorl::v6::ipv4_address mask = qorl::v6::netmask_of(prefix);
            QORL_FUZZ_CHECK(__builtin_popcount(mask.to_int()) == prefix,
                            "prefix %ld gives another netmask", prefix);
        }
    } catch (const std::runtime_error&) {
        // refused, as a system_error or with its text
    }
}

void check_size(const std::string& text) {
    std::istringstream in(text);
    qorl::v6::Size size;
    try {
        in >> size;
    } catch (const std::runtime_error&) {
        return;
    }
    std::ostringstream out;
    out << size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
        case 0:
            check_address<qorl_mac_address>(text, qorl_parse_mac_address, qorl_print_mac_address);
            break;
        case 1:
            check_address<qorl_ipv4_address>(text, qorl_parse_ipv4_address,
                                             qorl_print_ipv4_address);
            break;
        case 2:
            check_address<qorl_ipv4_endpoint>(text, qorl_parse_ipv4_endpoint,
                                              qorl_print_ipv4_endpoint);
            break;
        case 3:
            check_prefix(text);
            break;
        default:
            check_size(text);
            break;
    }
    return 0;
}
