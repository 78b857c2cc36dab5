// The transmit framing that the TCP and UDP stacks share: an 8-byte header
// (16-bit total length, a version byte, the opcode and the 32-bit session id)
// in front of each message.
#pragma once

#include <cstdint>

#include "qorl/cores_c/data_stream/sink.h"

namespace qorl::cores::stack_framing {

constexpr uint32_t tx_header_size = 8;

// Sends buffers behind the header to next_sink; EMSGSIZE for a message whose
// total length the 16-bit field cannot hold, EINVAL without buffers.
int send(const qorl_data_stream_sink* next_sink, const qorl_data_stream_sink_buffer* buffers,
         uint8_t opcode, uint32_t session_id, const void* lower_metadata);

// The payload MTU of a sink whose lower sink carries the header: ERANGE when
// the lower MTU cannot hold it.
int64_t payload_mtu(const qorl_data_stream_sink* sink);

inline uint32_t read_le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace qorl::cores::stack_framing
