// a2c and c2a streams.
#include <vector>

#include "api/api.h"

using namespace qorl::hw;

namespace {

// Both stream directions have handles of the same shape; these serve either,
// given the accelerator's list of streams of that direction.
using stream_direction = std::vector<stream_info> accelerator_info::*;
constexpr stream_direction a2c_streams = &accelerator_info::a2c;
constexpr stream_direction c2a_streams = &accelerator_info::c2a;

ssize_t count_streams(qorl_hw_accelerator* accelerator, stream_direction direction) {
    if (accelerator == nullptr) {
        return fail(EINVAL);
    }
    return static_cast<ssize_t>(
        (accelerator->backend->accelerators()[accelerator->index].*direction).size());
}

template <typename Descriptor>
ssize_t enumerate_streams(qorl_hw_accelerator* accelerator, const Descriptor** buffer,
                          size_t capacity, stream_direction direction) {
    if (accelerator == nullptr || (buffer == nullptr && capacity != 0)) {
        return fail(EINVAL);
    }
    return guarded<ssize_t>(-1, [&] {
        const auto& list = accelerator->backend->accelerators()[accelerator->index].*direction;
        size_t filled = 0;
        for (; filled < list.size() && filled < capacity; ++filled) {
            auto* descriptor = new Descriptor();
            descriptor->backend = accelerator->backend;
            descriptor->accelerator = accelerator->index;
            descriptor->index = static_cast<int>(filled);
            descriptor->properties = {list[filled].name, static_cast<uint32_t>(filled),
                                      list[filled].name};
            buffer[filled] = descriptor;
        }
        return static_cast<ssize_t>(filled);
    });
}

template <typename Descriptor>
const qorl_hw_properties* stream_properties(const Descriptor* descriptor) {
    if (descriptor == nullptr) {
        return fail_null<const qorl_hw_properties>(EINVAL);
    }
    return &descriptor->properties;
}

// A descriptor's or a stream's: both name the stream by accelerator and index.
template <typename Handle>
const stream_info& described_stream(const Handle* handle, stream_direction direction) {
    return (handle->backend->accelerators()[handle->accelerator].*direction)[handle->index];
}

template <typename Handle>
int stream_mtu(const Handle* handle, uint32_t* mtu, stream_direction direction) {
    if (handle == nullptr || mtu == nullptr) {
        return fail(EINVAL);
    }
    *mtu = described_stream(handle, direction).mtu;
    return 0;
}

template <typename Descriptor>
int stream_size(const Descriptor* descriptor, uint64_t* size, stream_direction direction) {
    if (descriptor == nullptr || size == nullptr) {
        return fail(EINVAL);
    }
    *size = described_stream(descriptor, direction).size;
    return 0;
}

template <typename Stream, typename Descriptor>
Stream* create_stream(const Descriptor* descriptor, const void* options) {
    if (descriptor == nullptr || options != nullptr) {
        return fail_null<Stream>(EINVAL);
    }
    return guarded<Stream*>(nullptr, [&] {
        auto* stream = new Stream();
        stream->backend = descriptor->backend;
        stream->accelerator = descriptor->accelerator;
        stream->index = descriptor->index;
        return stream;
    });
}

}  // namespace

extern "C" {

ssize_t qorl_hw_accelerator_count_a2c_streams(qorl_hw_accelerator* accelerator) {
    QORL_API_FAULT(-1);
    return count_streams(accelerator, a2c_streams);
}

ssize_t qorl_hw_accelerator_count_c2a_streams(qorl_hw_accelerator* accelerator) {
    QORL_API_FAULT(-1);
    return count_streams(accelerator, c2a_streams);
}

ssize_t qorl_hw_accelerator_enumerate_all_a2c_streams(qorl_hw_accelerator* accelerator,
                                                      const qorl_hw_a2c_stream_descriptor** buffer,
                                                      size_t capacity) {
    QORL_API_FAULT(-1);
    return enumerate_streams(accelerator, buffer, capacity, a2c_streams);
}

ssize_t qorl_hw_accelerator_enumerate_all_c2a_streams(qorl_hw_accelerator* accelerator,
                                                      const qorl_hw_c2a_stream_descriptor** buffer,
                                                      size_t capacity) {
    QORL_API_FAULT(-1);
    return enumerate_streams(accelerator, buffer, capacity, c2a_streams);
}

void qorl_hw_a2c_stream_put_descriptor(const qorl_hw_a2c_stream_descriptor* descriptor) {
    delete descriptor;
}

void qorl_hw_c2a_stream_put_descriptor(const qorl_hw_c2a_stream_descriptor* descriptor) {
    delete descriptor;
}

const qorl_hw_properties* qorl_hw_a2c_stream_descriptor_get_properties(
    const qorl_hw_a2c_stream_descriptor* descriptor) {
    QORL_API_FAULT(nullptr);
    return stream_properties(descriptor);
}

int qorl_hw_a2c_stream_descriptor_get_mtu(const qorl_hw_a2c_stream_descriptor* descriptor,
                                          uint32_t* mtu) {
    QORL_API_FAULT(-1);
    return stream_mtu(descriptor, mtu, a2c_streams);
}

int qorl_hw_a2c_stream_descriptor_get_size(const qorl_hw_a2c_stream_descriptor* descriptor,
                                           uint64_t* size) {
    QORL_API_FAULT(-1);
    return stream_size(descriptor, size, a2c_streams);
}

namespace {

int a2c_counter(const qorl_hw_a2c_stream_descriptor* descriptor, uint32_t* count,
                uint32_t stream_counters::*member) {
    if (descriptor == nullptr || count == nullptr) {
        return fail(EINVAL);
    }
    stream_counters counters;
    if (descriptor->backend->a2c_counters(descriptor->accelerator, descriptor->index, counters) !=
        0) {
        return -1;
    }
    *count = counters.*member;
    return 0;
}

}  // namespace

int qorl_hw_a2c_stream_descriptor_get_packet_count(const qorl_hw_a2c_stream_descriptor* descriptor,
                                                   uint32_t* count) {
    QORL_API_FAULT(-1);
    return a2c_counter(descriptor, count, &stream_counters::packets);
}

int qorl_hw_a2c_stream_descriptor_get_backpressure(const qorl_hw_a2c_stream_descriptor* descriptor,
                                                   uint32_t* count) {
    QORL_API_FAULT(-1);
    return a2c_counter(descriptor, count, &stream_counters::backpressure);
}

int qorl_hw_a2c_stream_descriptor_get_fifo_errors(const qorl_hw_a2c_stream_descriptor* descriptor,
                                                  uint32_t* count) {
    QORL_API_FAULT(-1);
    return a2c_counter(descriptor, count, &stream_counters::fifo_errors);
}

int qorl_hw_a2c_stream_descriptor_get_truncated_count(
    const qorl_hw_a2c_stream_descriptor* descriptor, uint32_t* count) {
    QORL_API_FAULT(-1);
    return a2c_counter(descriptor, count, &stream_counters::truncated);
}

int qorl_hw_a2c_stream_descriptor_get_errors(const qorl_hw_a2c_stream_descriptor* descriptor,
                                             uint32_t* count) {
    QORL_API_FAULT(-1);
    return a2c_counter(descriptor, count, &stream_counters::errors);
}

const qorl_hw_properties* qorl_hw_c2a_stream_descriptor_get_properties(
    const qorl_hw_c2a_stream_descriptor* descriptor) {
    QORL_API_FAULT(nullptr);
    return stream_properties(descriptor);
}

int qorl_hw_c2a_stream_descriptor_get_mtu(const qorl_hw_c2a_stream_descriptor* descriptor,
                                          uint32_t* mtu) {
    QORL_API_FAULT(-1);
    return stream_mtu(descriptor, mtu, c2a_streams);
}

int qorl_hw_c2a_stream_descriptor_get_size(const qorl_hw_c2a_stream_descriptor* descriptor,
                                           uint64_t* size) {
    QORL_API_FAULT(-1);
    return stream_size(descriptor, size, c2a_streams);
}

qorl_hw_a2c_stream* qorl_hw_a2c_stream_create(const qorl_hw_a2c_stream_descriptor* descriptor,
                                              const void* options) {
    QORL_API_FAULT(nullptr);
    return create_stream<qorl_hw_a2c_stream>(descriptor, options);
}

void qorl_hw_a2c_stream_destroy(qorl_hw_a2c_stream* stream) {
    delete stream;
}

qorl_hw_c2a_stream* qorl_hw_c2a_stream_create(const qorl_hw_c2a_stream_descriptor* descriptor,
                                              const void* options) {
    QORL_API_FAULT(nullptr);
    return create_stream<qorl_hw_c2a_stream>(descriptor, options);
}

void qorl_hw_c2a_stream_destroy(qorl_hw_c2a_stream* stream) {
    delete stream;
}

int qorl_hw_a2c_stream_poll_once(qorl_hw_a2c_stream* stream, qorl_hw_a2c_callback callback,
                                 void* opaque) {
    QORL_API_FAULT(-1);
    if (stream == nullptr || callback == nullptr) {
        return fail(EINVAL);
    }
    // The callback sees each message where it lies in the stream, until it
    // returns; it may poll again.
    return guarded(-1, [&] {
        return stream->backend->poll(stream->accelerator, stream->index, callback, opaque);
    });
}

int qorl_hw_c2a_stream_send_io_vec(qorl_hw_c2a_stream* stream, const qorl_hw_io_vec* vector,
                                   size_t count) {
    QORL_API_FAULT(-1);
    if (stream == nullptr || (vector == nullptr && count != 0)) {
        return fail(EINVAL);
    }
    return guarded(-1, [&] {
        return stream->backend->send(stream->accelerator, stream->index, vector, count);
    });
}

int qorl_hw_c2a_stream_get_mtu(qorl_hw_c2a_stream* stream, uint32_t* mtu) {
    QORL_API_FAULT(-1);
    return stream_mtu(stream, mtu, c2a_streams);
}

}  // extern "C"
