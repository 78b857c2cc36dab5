// The TCP layer of a data-stream chain: the 8-byte transmit header in front of
// each message sent, the receive header stripped from each message received.
#include "data_stream/stack_framing.h"
#include "frame.h"
#include "qorl/cores_c/tcp_data_stream.h"

namespace {

namespace framing = qorl::cores::stack_framing;

// The receive header is as long as the transmit header.
constexpr uint32_t header_size = framing::tx_header_size;

int tcp_send_io_vec(const qorl_data_stream_sink* next_sink, void* impl,
                    const qorl_data_stream_sink_buffer* buffers, const void* metadata) {
    QORL_REQUIRE(next_sink != nullptr, "tcp sink requires a lower sink");
    QORL_REQUIRE(impl == nullptr, "tcp layer doesn't require any implementation");
    return framing::send_framed<qorl_tcp_metadata>(next_sink, buffers, metadata);
}

}  // namespace

extern "C" {

int qorl_tcp_create_sink(qorl_data_stream_sink* sink, const qorl_data_stream_sink* lower) {
    return framing::make_sink(sink, lower, tcp_send_io_vec);
}

void qorl_tcp_on_data(const void* data, uint32_t size, const void* metadata, void* opaque) {
    QORL_REQUIRE(data != nullptr, "qorl_tcp_on_data requires a data pointer");
    QORL_REQUIRE(opaque != nullptr, "qorl_tcp_on_data requires requires a tcp_source");
    framing::receive_framed<qorl_tcp_metadata>(static_cast<const uint8_t*>(data), size, metadata,
                                               static_cast<const qorl_data_stream_source*>(opaque),
                                               header_size,
                                               [](qorl_tcp_metadata&, const uint8_t*) {});
}

}  // extern "C"
