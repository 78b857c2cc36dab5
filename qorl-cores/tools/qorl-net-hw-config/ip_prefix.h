// The address words of the tool (IP, IP/PREFIX, MAC_ADDR), read apart from
// the card so that they are tested and fuzzed on their own. A word that does
// not read is refused with std::runtime_error "Invalid NAME (WORD), ..."
// saying what an address is, as the operator typed it.
#pragma once

#include <string>

#include "qorl/v6/address.h"

namespace qorl::v6 {

struct ip_with_prefix {
    ipv4_address address;
    long prefix = 0;
};

// An IPv4 address (IP, IP_ADDR) and a MAC address (MAC_ADDR), the word named
// by name in the refusal.
ipv4_address read_ipv4(std::string const& word, std::string const& name);
mac_address read_mac(std::string const& word, std::string const& name);

// Splits at the first '/': the address and the prefix as strtol reads it
// ("Invalid IP_ADDRESS (...)" without a '/', with an address that does not
// read or with text after the number). The prefix's range is the caller's
// to check.
ip_with_prefix read_ip_with_prefix(std::string const& value);

// The netmask of a prefix from 0 to 32.
ipv4_address netmask_of(long prefix);

}  // namespace qorl::v6
