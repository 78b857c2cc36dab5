// What the tests that drive the simulated card's TCP and UDP stacks by raw
// register accesses and stream messages share (no driver code): a stack's
// streams found by name, the little-endian words of the stream messages, and
// an interface configured as the register maps give it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qorl/hw/hw.h"

namespace qorl::testing {

std::string stream_name(const qorl_hw_properties* properties);

// The accelerator's streams whose names wanted takes, created, in the
// accelerator's order.
template <class Stream>
struct named_stream {
    std::string name;
    Stream* stream;
};
std::vector<named_stream<qorl_hw_a2c_stream>> open_a2c_streams(
    qorl_hw_accelerator* accelerator, const std::function<bool(const std::string&)>& wanted);
std::vector<named_stream<qorl_hw_c2a_stream>> open_c2a_streams(
    qorl_hw_accelerator* accelerator, const std::function<bool(const std::string&)>& wanted);

inline uint32_t le32(const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}
inline void put_le32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The 8-byte header of a c2a DATA message of a session whose payload has
// size bytes: the message's length, kind 1, the session.
inline void put_data_header(uint8_t* at, uint32_t session, size_t size) {
    at[0] = static_cast<uint8_t>(8 + size);
    at[1] = static_cast<uint8_t>((8 + size) >> 8);
    at[2] = 1;
    at[3] = 0;
    put_le32(at + 4, session);
}

// Interface id of a stack with an address (netmask 255.255.255.0) and a MAC,
// up. A ULL stack (ethernet given) holds it in its IPv4 sub-core
// (interfaces), the MAC in the Ethernet sub-core's entry that the IPv4 page
// names; a STD stack core (interfaces) on its own interface page, whose page
// count is std_count.
void configure_interface(qorl_hw_core* interfaces, qorl_hw_core* ethernet,
                         const qorl_hw_register_description& std_count, uint16_t interface,
                         uint32_t address, uint64_t mac);

}  // namespace qorl::testing
