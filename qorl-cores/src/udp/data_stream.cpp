// The UDP layer of a data-stream chain: the 8-byte transmit header in front of
// each datagram sent, the 16-byte receive header stripped from each datagram
// received.
#include "data_stream/stack_framing.h"
#include "frame.h"
#include "qorl/cores_c/udp_data_stream.h"

namespace {

namespace framing = qorl::cores::stack_framing;

constexpr uint32_t rx_header_size = 16;

int udp_send_io_vec(const qorl_data_stream_sink* next_sink, void* impl,
                    const qorl_data_stream_sink_buffer* buffers, const void* metadata) {
    QORL_REQUIRE(next_sink != nullptr, "udp sink requires a lower sink");
    QORL_REQUIRE(impl == nullptr, "udp layer doesn't require any implementation");
    return framing::send_framed<qorl_udp_metadata>(next_sink, buffers, metadata);
}

}  // namespace

extern "C" {

int qorl_udp_create_sink(qorl_data_stream_sink* sink, const qorl_data_stream_sink* lower) {
    return framing::make_sink(sink, lower, udp_send_io_vec);
}

void qorl_udp_on_data(const void* data, uint32_t size, const void* metadata, void* opaque) {
    QORL_REQUIRE(data != nullptr, "on_data_wrapper requires a data pointer");
    QORL_REQUIRE(opaque != nullptr, "on_data_wrapper requires requires a poll context");
    // The sender's address and port follow the session id.
    framing::receive_framed<qorl_udp_metadata>(
        static_cast<const uint8_t*>(data), size, metadata,
        static_cast<const qorl_data_stream_source*>(opaque), rx_header_size,
        [](qorl_udp_metadata& own, const uint8_t* header) {
            own.source_address = framing::read_le32(header + 8);
            own.source_port = static_cast<uint16_t>(header[14] | header[15] << 8);
        });
}

}  // extern "C"
