/*
 * Prepends an 8-byte header to a buffer chain and works out how much payload fits beside it. A
 * sink filled by make_sink keeps its lower sink in next_sink; payload_mtu asks that one for its
 * limit, and send passes the framed chain to it.
 */
#include "data_stream/stack_framing.h"

#include <cerrno>

#include "data_stream/sink_record.h"
#include "frame.h"

namespace qorl::cores::stack_framing {

namespace {
// The total length field holds 16 bits.
constexpr uint64_t max_message_size = 0xffff;
}  // namespace

int send(const qorl_data_stream_sink* next_sink, const qorl_data_stream_sink_buffer* buffers,
         uint8_t opcode, uint32_t session_id, const void* lower_metadata) {
    if (buffers == nullptr) {
        return fail(EINVAL);
    }
    // Counting starts at the header's 8 bytes, so at most 65527 bytes of payload pass the check
    // below.
    uint64_t total = tx_header_size;
    for (const qorl_data_stream_sink_buffer* node = buffers; node != nullptr; node = node->next) {
        total += node->size;
    }
    // A longer message would wrap the length field and the stack would cut
    // the stream at the wrong place.
    if (total > max_message_size) {
        return fail(EMSGSIZE);
    }
    // Low bytes go first: a 300-byte payload makes total 308, 0x134, stored as 0x34, 0x01.
    const uint8_t header[tx_header_size] = {
        static_cast<uint8_t>(total),
        static_cast<uint8_t>(total >> 8),
        1,
        opcode,
        static_cast<uint8_t>(session_id),
        static_cast<uint8_t>(session_id >> 8),
        static_cast<uint8_t>(session_id >> 16),
        static_cast<uint8_t>(session_id >> 24),
    };
    // Both header and head live in this call's frame, so the chain is valid just until send_io_vec
    // returns.
    const qorl_data_stream_sink_buffer head{header, tx_header_size, buffers};
    return next_sink->send_io_vec(next_sink->next_sink, next_sink->impl, &head, lower_metadata);
}

int make_sink(qorl_data_stream_sink* sink, const qorl_data_stream_sink* lower,
              qorl_data_stream_sink_send_io_vec_fn send_io_vec) {
    return fill_sink(sink, lower, lower, nullptr, send_io_vec, payload_mtu);
}

int64_t payload_mtu(const qorl_data_stream_sink* sink) {
    if (sink == nullptr || sink->next_sink == nullptr) {
        return fail(EINVAL);
    }
    const qorl_data_stream_sink* lower = sink->next_sink;
    const int64_t mtu = lower->get_mtu(lower);
    if (mtu < 0) {
        return -1;
    }
    // A lower MTU of exactly 8 passes and leaves a payload MTU of 0.
    if (mtu < tx_header_size) {
        return fail(ERANGE);
    }
    return mtu - tx_header_size;
}

}  // namespace qorl::cores::stack_framing
