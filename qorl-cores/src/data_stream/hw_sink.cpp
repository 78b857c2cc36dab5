// The bottom sink of a chain: gathers the list and sends it on a c2a stream.
#include <cerrno>

#include "data_stream/sink_record.h"
#include "frame.h"
#include "qorl/cores_c/data_stream/sink.h"

using qorl::cores::fail;

namespace {

// The gather array lives on the stack so that sending never allocates.
constexpr size_t max_buffers = 128;

// Turns the linked list into an array of pointers and sizes and hands it over in one call. The
// payload is not copied here, so the buffers must stay valid at least until the send returns.
int qorl_hw_sink_send_io_vec(const qorl_data_stream_sink* next_sink, void* impl,
                             const qorl_data_stream_sink_buffer* buffers, const void* metadata) {
    QORL_REQUIRE(next_sink == nullptr, "qorl hw sink is required to be the bottom sink");
    QORL_REQUIRE(impl != nullptr, "the c2a stream requires an implementation pointer");
    // The stream call below has no parameter that could carry metadata.
    QORL_REQUIRE(metadata == nullptr, "qorl hw sink requires no metadata");
    qorl_hw_io_vec vector[max_buffers];
    size_t count = 0;
    for (const qorl_data_stream_sink_buffer* node = buffers; node != nullptr; node = node->next) {
        // Checked before the store: 128 nodes fill indices 0 to 127, and a 129th ends the call
        // with E2BIG before any part of the list is sent.
        if (count == max_buffers) {
            return fail(E2BIG);
        }
        vector[count++] = {node->data, node->size};
    }
    // An empty list is not treated specially and arrives here with a count of 0.
    return qorl_hw_c2a_stream_send_io_vec(static_cast<qorl_hw_c2a_stream*>(impl), vector, count);
}

int64_t qorl_hw_sink_get_mtu(const qorl_data_stream_sink* sink) {
    if (sink == nullptr || sink->impl == nullptr) {
        return fail(EINVAL);
    }
    uint32_t mtu = 0;
    if (qorl_hw_c2a_stream_get_mtu(static_cast<qorl_hw_c2a_stream*>(sink->impl), &mtu) != 0) {
        // Does not go through fail, so errno stays as the stream call left it.
        return -1;
    }
    // Widening to 64 bits keeps even 4294967295 positive and so distinct from the -1 of a failure.
    return mtu;
}

}  // namespace

extern "C" int qorl_data_stream_sink_from_qorl_hw_stream(qorl_data_stream_sink* sink,
                                                         qorl_hw_c2a_stream* stream) {
    // Pairs the stream with the two callbacks, which cast impl back to this stream type without a
    // check. They must not be combined with any other kind of pointer.
    return qorl::cores::fill_sink(sink, stream, nullptr, stream, qorl_hw_sink_send_io_vec,
                                  qorl_hw_sink_get_mtu);
}
