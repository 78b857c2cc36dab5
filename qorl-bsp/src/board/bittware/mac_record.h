// The record of the Bittware cards' MAC EEPROM: "MAC=" and the board's first
// vendor MAC address as text, 21 bytes read from register 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/types.h"

namespace qorl::bsp::board {

constexpr std::size_t mac_record_size = 21;

// The range of count addresses from the record's address.
// std::runtime_error "Unexpected field read from MAC EEPROM: " and the
// record, its bytes shown escaped, when it does not begin "MAC=";
// std::system_error "mac_address::mac_address()" when the rest is not an
// address.
mac_addresses_t parse_mac_record(char const (&record)[mac_record_size], std::uint64_t count);

}  // namespace qorl::bsp::board
