// The bottom source: polls an a2c stream and hands each message on with the
// metadata head of the bottom layer.
#include <cerrno>

#include "frame.h"
#include "qorl/cores_c/data_stream/source.h"

using qorl::cores::fail;

namespace {

void on_data_wrapper(const void* data, uint32_t size, void* opaque) {
    QORL_REQUIRE(opaque != nullptr, "on_data_wrapper requires an opaque pointer");
    const auto* source = static_cast<const qorl_data_stream_source*>(opaque);
    const qorl_data_stream_metadata metadata{nullptr, 0};
    source->on_data(data, size, &metadata, source->opaque);
}

}  // namespace

extern "C" int qorl_data_stream_hw_source_poll_once(qorl_hw_a2c_stream* stream,
                                                    const qorl_data_stream_source* source) {
    if (stream == nullptr || source == nullptr || source->on_data == nullptr) {
        return fail(EINVAL);
    }
    return qorl_hw_a2c_stream_poll_once(stream, on_data_wrapper,
                                        const_cast<qorl_data_stream_source*>(source));
}
