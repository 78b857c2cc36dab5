// The UDP layer of a data-stream chain: the 8-byte transmit header in front of
// each datagram sent, the 16-byte receive header stripped from each datagram
// received.
#include <cerrno>
#include <cstring>

#include "frame.h"
#include "qorl/cores_c/udp_data_stream.h"

using qorl::cores::fail;

namespace {

constexpr uint32_t tx_header_size = 8;
constexpr uint32_t rx_header_size = 16;
// The total length field holds 16 bits.
constexpr uint64_t max_message_size = 0xffff;

int udp_send_io_vec(const qorl_data_stream_sink* next_sink, void* impl,
                    const qorl_data_stream_sink_buffer* buffers, const void* metadata) {
    QORL_REQUIRE(next_sink != nullptr, "udp sink requires a lower sink");
    QORL_REQUIRE(impl == nullptr, "udp layer doesn't require any implementation");
    if (buffers == nullptr || metadata == nullptr) {
        return fail(EINVAL);
    }
    const auto* udp_metadata = static_cast<const qorl_udp_metadata*>(metadata);
    uint64_t total = tx_header_size;
    for (const qorl_data_stream_sink_buffer* node = buffers; node != nullptr; node = node->next) {
        total += node->size;
    }
    // A longer datagram would wrap the length field and the stack would cut
    // the stream at the wrong place.
    if (total > max_message_size) {
        return fail(EMSGSIZE);
    }
    const uint8_t header[tx_header_size] = {
        static_cast<uint8_t>(total),
        static_cast<uint8_t>(total >> 8),
        1,
        udp_metadata->opcode,
        static_cast<uint8_t>(udp_metadata->session_id),
        static_cast<uint8_t>(udp_metadata->session_id >> 8),
        static_cast<uint8_t>(udp_metadata->session_id >> 16),
        static_cast<uint8_t>(udp_metadata->session_id >> 24),
    };
    const qorl_data_stream_sink_buffer head{header, tx_header_size, buffers};
    return next_sink->send_io_vec(next_sink->next_sink, next_sink->impl, &head,
                                  udp_metadata->head.lower_metadata);
}

int64_t udp_get_mtu(const qorl_data_stream_sink* sink) {
    if (sink == nullptr || sink->next_sink == nullptr) {
        return fail(EINVAL);
    }
    const qorl_data_stream_sink* lower = sink->next_sink;
    const int64_t mtu = lower->get_mtu(lower);
    if (mtu < 0) {
        return -1;
    }
    if (mtu < tx_header_size) {
        return fail(ERANGE);
    }
    return mtu - tx_header_size;
}

uint32_t read_le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

extern "C" {

int qorl_udp_create_sink(qorl_data_stream_sink* sink, const qorl_data_stream_sink* lower) {
    if (sink == nullptr || lower == nullptr) {
        return fail(EINVAL);
    }
    sink->next_sink = lower;
    sink->impl = nullptr;
    sink->send_io_vec = udp_send_io_vec;
    sink->get_mtu = udp_get_mtu;
    return 0;
}

void qorl_udp_on_data(const void* data, uint32_t size, const void* metadata, void* opaque) {
    QORL_REQUIRE(data != nullptr, "on_data_wrapper requires a data pointer");
    QORL_REQUIRE(opaque != nullptr, "on_data_wrapper requires requires a poll context");
    const auto* source = static_cast<const qorl_data_stream_source*>(opaque);
    const auto* lower = static_cast<const qorl_data_stream_metadata*>(metadata);
    qorl_udp_metadata own{};
    own.head.lower_metadata = metadata;
    own.head.error = lower != nullptr ? lower->error : 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (own.head.error == 0) {
        if (size < rx_header_size) {
            own.head.error = 1;
            errno = EBADMSG;
        } else {
            own.opcode = bytes[3];
            own.session_id = read_le32(bytes + 4);
            own.source_address = read_le32(bytes + 8);
            own.source_port = static_cast<uint16_t>(bytes[14] | bytes[15] << 8);
            bytes += rx_header_size;
            size -= rx_header_size;
        }
    }
    source->on_data(bytes, size, &own, source->opaque);
}

}  // extern "C"
