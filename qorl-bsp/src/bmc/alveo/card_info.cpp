/*
 * Splits a byte payload into its key, length and value records and returns the values by key,
 * refusing a payload cut short.
 */
#include "bmc/alveo/card_info.h"

#include <cstddef>
#include <stdexcept>

namespace qorl::bsp::bmc::alveo {

std::map<std::uint8_t, std::vector<std::uint8_t>> parse_card_info(
    std::vector<std::uint8_t> const& payload) {
    std::map<std::uint8_t, std::vector<std::uint8_t>> info;
    std::size_t at = 0;
    while (at < payload.size()) {
        if (payload.size() - at < 2) {
            throw std::runtime_error("Invalid XMC card info received");
        }
        std::uint8_t const key = payload[at];
        std::size_t const length = payload[at + 1];
        at += 2;
        // at never exceeds the size, so the subtraction cannot wrap. The bytes 0x21 0x02 0x41 0x42
        // pass with length 2 and two bytes left; without the last byte they are refused.
        if (length > payload.size() - at) {
            throw std::runtime_error("Invalid XMC card info field size received");
        }
        info.emplace(key,
                     std::vector<std::uint8_t>(payload.begin() + static_cast<long>(at),
                                               payload.begin() + static_cast<long>(at + length)));
        at += length;
    }
    return info;
}

}  // namespace qorl::bsp::bmc::alveo
