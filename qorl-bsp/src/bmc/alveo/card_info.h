// The card-information payload of the XMC mailbox: key, length and value
// records, one after another.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace qorl::bsp::bmc::alveo {

// Each key once, the first record of a key kept. std::runtime_error "Invalid
// XMC card info received" for a record cut inside its key and length,
// "Invalid XMC card info field size received" for one whose value is cut.
std::map<std::uint8_t, std::vector<std::uint8_t>> parse_card_info(
    std::vector<std::uint8_t> const& payload);

}  // namespace qorl::bsp::bmc::alveo
