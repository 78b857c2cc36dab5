// The transmit framing that the TCP and UDP stacks share: an 8-byte header
// (16-bit total length, a version byte, the opcode and the 32-bit session id)
// in front of each message.
#pragma once

#include <cerrno>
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

// The send_io_vec of a layer: the opcode and session id of its Metadata
// framed in front of buffers; EINVAL without metadata.
template <typename Metadata>
int send_framed(const qorl_data_stream_sink* next_sink, const qorl_data_stream_sink_buffer* buffers,
                const void* metadata) {
    if (metadata == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const auto* own = static_cast<const Metadata*>(metadata);
    return send(next_sink, buffers, own->opcode, own->session_id, own->head.lower_metadata);
}

// A layer's sink over lower that sends with send_io_vec; EINVAL for a NULL
// sink or lower.
int make_sink(qorl_data_stream_sink* sink, const qorl_data_stream_sink* lower,
              qorl_data_stream_sink_send_io_vec_fn send_io_vec);

// A received message handed on to source without its header_size-byte
// receive header, whose opcode and session id go to the layer's Metadata
// with what read_rest(own, header) takes from the rest. One shorter than the
// header reaches the source whole with the error set and errno EBADMSG; one
// whose lower metadata has the error set passes as it came.
template <typename Metadata, typename ReadRest>
void receive_framed(const uint8_t* bytes, uint32_t size, const void* metadata,
                    const qorl_data_stream_source* source, uint32_t header_size,
                    ReadRest&& read_rest) {
    const auto* lower = static_cast<const qorl_data_stream_metadata*>(metadata);
    Metadata own{};
    own.head.lower_metadata = metadata;
    own.head.error = lower != nullptr ? lower->error : 0;
    if (own.head.error == 0) {
        if (size < header_size) {
            own.head.error = 1;
            errno = EBADMSG;
        } else {
            own.opcode = bytes[3];
            own.session_id = read_le32(bytes + 4);
            read_rest(own, bytes);
            bytes += header_size;
            size -= header_size;
        }
    }
    source->on_data(bytes, size, &own, source->opaque);
}

}  // namespace qorl::cores::stack_framing
