// The TCP layer of a data-stream chain: the 8-byte transmit header in front of
// each message sent, the receive header stripped from each message received.
#include <cerrno>
#include <cstring>

#include "frame.h"
#include "qorl/cores_c/tcp_data_stream.h"

using qorl::cores::fail;

namespace {

constexpr uint32_t header_size = 8;
// The total length field holds 16 bits.
constexpr uint64_t max_message_size = 0xffff;

int tcp_send_io_vec(const qorl_data_stream_sink* next_sink, void* impl,
                    const qorl_data_stream_sink_buffer* buffers, const void* metadata) {
    QORL_REQUIRE(next_sink != nullptr, "tcp sink requires a lower sink");
    QORL_REQUIRE(impl == nullptr, "tcp layer doesn't require any implementation");
    if (buffers == nullptr || metadata == nullptr) {
        return fail(EINVAL);
    }
    const auto* tcp_metadata = static_cast<const qorl_tcp_metadata*>(metadata);
    uint64_t total = header_size;
    for (const qorl_data_stream_sink_buffer* node = buffers; node != nullptr; node = node->next) {
        total += node->size;
    }
    // A longer message would wrap the length field and the stack would cut
    // the stream at the wrong place.
    if (total > max_message_size) {
        return fail(EMSGSIZE);
    }
    const uint8_t header[header_size] = {
        static_cast<uint8_t>(total),
        static_cast<uint8_t>(total >> 8),
        1,
        tcp_metadata->opcode,
        static_cast<uint8_t>(tcp_metadata->session_id),
        static_cast<uint8_t>(tcp_metadata->session_id >> 8),
        static_cast<uint8_t>(tcp_metadata->session_id >> 16),
        static_cast<uint8_t>(tcp_metadata->session_id >> 24),
    };
    const qorl_data_stream_sink_buffer head{header, header_size, buffers};
    return next_sink->send_io_vec(next_sink->next_sink, next_sink->impl, &head,
                                  tcp_metadata->head.lower_metadata);
}

int64_t tcp_get_mtu(const qorl_data_stream_sink* sink) {
    if (sink == nullptr || sink->next_sink == nullptr) {
        return fail(EINVAL);
    }
    const qorl_data_stream_sink* lower = sink->next_sink;
    const int64_t mtu = lower->get_mtu(lower);
    if (mtu < 0) {
        return -1;
    }
    if (mtu < header_size) {
        return fail(ERANGE);
    }
    return mtu - header_size;
}

uint32_t read_le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

extern "C" {

int qorl_tcp_create_sink(qorl_data_stream_sink* sink, const qorl_data_stream_sink* lower) {
    if (sink == nullptr || lower == nullptr) {
        return fail(EINVAL);
    }
    sink->next_sink = lower;
    sink->impl = nullptr;
    sink->send_io_vec = tcp_send_io_vec;
    sink->get_mtu = tcp_get_mtu;
    return 0;
}

void qorl_tcp_on_data(const void* data, uint32_t size, const void* metadata, void* opaque) {
    QORL_REQUIRE(data != nullptr, "qorl_tcp_on_data requires a data pointer");
    QORL_REQUIRE(opaque != nullptr, "qorl_tcp_on_data requires requires a tcp_source");
    const auto* source = static_cast<const qorl_data_stream_source*>(opaque);
    const auto* lower = static_cast<const qorl_data_stream_metadata*>(metadata);
    qorl_tcp_metadata own{};
    own.head.lower_metadata = metadata;
    own.head.error = lower != nullptr ? lower->error : 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (own.head.error == 0) {
        if (size < header_size) {
            own.head.error = 1;
            errno = EBADMSG;
        } else {
            own.opcode = bytes[3];
            own.session_id = read_le32(bytes + 4);
            bytes += header_size;
            size -= header_size;
        }
    }
    source->on_data(bytes, size, &own, source->opaque);
}

}  // extern "C"
