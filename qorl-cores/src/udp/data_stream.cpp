// The UDP layer of a data-stream chain: the 8-byte transmit header in front of
// each datagram sent, the 16-byte receive header stripped from each datagram
// received.
#include <cerrno>
#include <cstring>

#include "data_stream/stack_framing.h"
#include "frame.h"
#include "qorl/cores_c/udp_data_stream.h"

using qorl::cores::fail;

namespace {

namespace framing = qorl::cores::stack_framing;

constexpr uint32_t rx_header_size = 16;

int udp_send_io_vec(const qorl_data_stream_sink* next_sink, void* impl,
                    const qorl_data_stream_sink_buffer* buffers, const void* metadata) {
    QORL_REQUIRE(next_sink != nullptr, "udp sink requires a lower sink");
    QORL_REQUIRE(impl == nullptr, "udp layer doesn't require any implementation");
    if (metadata == nullptr) {
        return fail(EINVAL);
    }
    const auto* own = static_cast<const qorl_udp_metadata*>(metadata);
    return framing::send(next_sink, buffers, own->opcode, own->session_id,
                         own->head.lower_metadata);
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
    sink->get_mtu = framing::payload_mtu;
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
            own.session_id = framing::read_le32(bytes + 4);
            own.source_address = framing::read_le32(bytes + 8);
            own.source_port = static_cast<uint16_t>(bytes[14] | bytes[15] << 8);
            bytes += rx_header_size;
            size -= rx_header_size;
        }
    }
    source->on_data(bytes, size, &own, source->opaque);
}

}  // extern "C"
