// The memory-mapped stream bridges (123 to-stream, 124 from-stream) as the
// models of other cores see them: a core beside a to-stream bridge that
// takes its packets, and packets queued on a from-stream bridge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sim/model.h"

namespace qorl::sim {

// Takes a packet that the to-stream bridge beside consumer has sent, inside
// the write that completed it; to_st is the bridge.
using packet_consumer = void (*)(core_context& consumer, core_context& to_st, const uint8_t* packet,
                                 size_t size);

// A to-stream bridge hands its packets to the first core of kind among its
// siblings; a bridge with no such sibling drops them (counted).
bool register_packet_consumer(uint16_t kind, packet_consumer consumer);

// Queues a packet on a from-stream bridge, shown from visible_at_us on (the
// now_us clock; 0: at once); false when the bridge is full or the core is no
// from-stream bridge. A packet longer than the bridge's MTU is cut.
bool queue_packet(core_context& from_st, const uint8_t* packet, size_t size,
                  uint64_t visible_at_us = 0);

// Bytes written as pairs of hexadecimal digits; false for any other text.
bool parse_hex(std::string_view digits, std::vector<uint8_t>& bytes);

}  // namespace qorl::sim
