// IP/PREFIX words of the tool (interface ip set ... address), read apart from
// the card so that they are tested and fuzzed on their own.
#pragma once

#include <string>

#include "qorl/v6/address.h"

namespace qorl::v6 {

struct ip_with_prefix {
    ipv4_address address;
    long prefix = 0;
};

// Splits at the first '/': the address (std::system_error when it does not
// read) and the prefix as strtol reads it (std::runtime_error "Invalid
// IP_ADDRESS (...)" without a '/' or with text after the number). The
// prefix's range is the caller's to check.
ip_with_prefix read_ip_with_prefix(std::string const& value);

// The netmask of a prefix from 0 to 32.
ipv4_address netmask_of(long prefix);

}  // namespace qorl::v6
