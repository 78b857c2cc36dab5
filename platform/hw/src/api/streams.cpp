// a2c and c2a streams.
#include <vector>

#include "api/api.h"

using namespace qorl::hw;

namespace {

// Both stream directions have handles of the same shape; these serve either,
// given the accelerator's list of streams of that direction.
using stream_direction = std::vector<stream_info> accelerator_info::*;
// Pointers to members, not to lists: applied with .* to an accelerator_info, they pick one of its
// two vectors. Passing the wrong one still compiles, since both have the same type, so every
// public function must pair its handle type with the matching constant.
constexpr stream_direction a2c_streams = &accelerator_info::a2c;
constexpr stream_direction c2a_streams = &accelerator_info::c2a;

// Counts all streams of one direction, which is the capacity enumerate_streams needs to return
// them all.
ssize_t count_streams(const char* function, qorl_hw_accelerator* accelerator,
                      stream_direction direction) {
    return on_handle(function, accelerator, [&] {
        return static_cast<ssize_t>(
            (accelerator->backend->accelerators()[accelerator->index].*direction).size());
    });
}

// Fills the buffer with new descriptors that the caller owns and gives back through the put
// function of the same direction. The result is the number stored: three streams and a capacity of
// 2 give 2, with nothing to tell that one was left out.
template <typename Descriptor>
ssize_t enumerate_streams(const char* function, qorl_hw_accelerator* accelerator,
                          const Descriptor** buffer, size_t capacity, stream_direction direction) {
    // A null buffer is accepted with a capacity of 0, where the loop stores nothing and the result
    // is 0.
    return on_handle(
        function, accelerator, [&] { return buffer != nullptr || capacity == 0; },
        [&] {
            const auto& list = accelerator->backend->accelerators()[accelerator->index].*direction;
            size_t filled = 0;
            // There is no filter here, so a single counter serves as the stream's index and as the
            // buffer slot. Adding a filter would need two counters, as in enumerate_mmios.
            for (; filled < list.size() && filled < capacity; ++filled) {
                auto* descriptor = new Descriptor();
                descriptor->backend = accelerator->backend;
                descriptor->accelerator = accelerator->index;
                descriptor->index = static_cast<int>(filled);
                // The name stands in the first and the third place because stream_info has no uid
                // of its own; for MMIO regions the third place holds the uid.
                descriptor->properties = {list[filled].name, static_cast<uint32_t>(filled),
                                          list[filled].name};
                buffer[filled] = descriptor;
            }
            return static_cast<ssize_t>(filled);
        });
}

// The pointer leads into the descriptor itself, so it must not be used after the descriptor is put
// back.
template <typename Descriptor>
const qorl_hw_properties* stream_properties(const char* function, const Descriptor* descriptor) {
    return on_handle(function, descriptor, [&] { return &descriptor->properties; });
}

// A descriptor's or a stream's: both name the stream by accelerator and index.
template <typename Handle>
const stream_info& described_stream(const Handle* handle, stream_direction direction) {
    // Neither index is checked. This relies on handles getting their accelerator and index from
    // enumerate_streams, directly or through create_stream, and on the backend's lists keeping
    // their order while handles exist. The direction must be that of the handle, or the index
    // names a stream in the other list.
    return (handle->backend->accelerators()[handle->accelerator].*direction)[handle->index];
}

// A field of the stream, copied out.
template <typename Handle, typename T>
int stream_field(const char* function, const Handle* handle, T* value, T stream_info::*field,
                 stream_direction direction) {
    // T is deduced from both value and field, so the caller's variable must have exactly the type
    // of the member: uint32_t for the mtu, uint64_t for the size. Anything else does not compile.
    return on_handle(
        function, handle, [&] { return value != nullptr; },
        [&] {
            *value = described_stream(handle, direction).*field;
            return 0;
        });
}

// Stream appears only in the result type and cannot be deduced, so callers name it explicitly;
// Descriptor follows from the argument.
template <typename Stream, typename Descriptor>
Stream* create_stream(const char* function, const Descriptor* descriptor, const void* options) {
    // No options are defined here: a pointer other than null fails the condition, so a caller
    // cannot pass options that would go unnoticed.
    return on_handle(
        function, descriptor, [&] { return options == nullptr; },
        [&] {
            // The stream copies its position and the backend from the descriptor and keeps no
            // pointer to it, so the two may be released in either order. No call to the backend is
            // made here, and destroying the stream is a plain delete.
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
    return count_streams(__func__, accelerator, a2c_streams);
}

ssize_t qorl_hw_accelerator_count_c2a_streams(qorl_hw_accelerator* accelerator) {
    return count_streams(__func__, accelerator, c2a_streams);
}

ssize_t qorl_hw_accelerator_enumerate_all_a2c_streams(qorl_hw_accelerator* accelerator,
                                                      const qorl_hw_a2c_stream_descriptor** buffer,
                                                      size_t capacity) {
    return enumerate_streams(__func__, accelerator, buffer, capacity, a2c_streams);
}

ssize_t qorl_hw_accelerator_enumerate_all_c2a_streams(qorl_hw_accelerator* accelerator,
                                                      const qorl_hw_c2a_stream_descriptor** buffer,
                                                      size_t capacity) {
    return enumerate_streams(__func__, accelerator, buffer, capacity, c2a_streams);
}

// Deleting null does nothing, so a null descriptor is accepted. A descriptor holds no open stream:
// putting it back leaves the streams created from it usable.
void qorl_hw_a2c_stream_put_descriptor(const qorl_hw_a2c_stream_descriptor* descriptor) {
    delete descriptor;
}

void qorl_hw_c2a_stream_put_descriptor(const qorl_hw_c2a_stream_descriptor* descriptor) {
    delete descriptor;
}

const qorl_hw_properties* qorl_hw_a2c_stream_descriptor_get_properties(
    const qorl_hw_a2c_stream_descriptor* descriptor) {
    return stream_properties(__func__, descriptor);
}

// The mtu is not part of the descriptor's properties; it is looked up in the backend's table on
// each call.
int qorl_hw_a2c_stream_descriptor_get_mtu(const qorl_hw_a2c_stream_descriptor* descriptor,
                                          uint32_t* mtu) {
    return stream_field(__func__, descriptor, mtu, &stream_info::mtu, a2c_streams);
}

int qorl_hw_a2c_stream_descriptor_get_size(const qorl_hw_a2c_stream_descriptor* descriptor,
                                           uint64_t* size) {
    return stream_field(__func__, descriptor, size, &stream_info::size, a2c_streams);
}

namespace {

// Reads one counter of an a2c stream. Unlike stream_field, which copies from the backend's table,
// this asks the backend for the counters on each call, so it can fail after the arguments have
// passed.
int a2c_counter(const char* function, const qorl_hw_a2c_stream_descriptor* descriptor,
                uint32_t* count, uint32_t stream_counters::*member) {
    return on_handle(
        function, descriptor, [&] { return count != nullptr; },
        [&] {
            // The backend fills the whole set and one member is kept. Two getters called in turn
            // therefore use two separate readings: packets may have arrived between the packet
            // count and the error count.
            stream_counters counters;
            if (descriptor->backend->a2c_counters(descriptor->accelerator, descriptor->index,
                                                  counters) != 0) {
                // The errno is that of the backend, and *count keeps its former value.
                return -1;
            }
            *count = counters.*member;
            return 0;
        });
}

}  // namespace

// This getter and the four after it differ just in the member they name; a new counter needs a
// field in stream_counters and one more such function.
int qorl_hw_a2c_stream_descriptor_get_packet_count(const qorl_hw_a2c_stream_descriptor* descriptor,
                                                   uint32_t* count) {
    return a2c_counter(__func__, descriptor, count, &stream_counters::packets);
}

int qorl_hw_a2c_stream_descriptor_get_backpressure(const qorl_hw_a2c_stream_descriptor* descriptor,
                                                   uint32_t* count) {
    return a2c_counter(__func__, descriptor, count, &stream_counters::backpressure);
}

int qorl_hw_a2c_stream_descriptor_get_fifo_errors(const qorl_hw_a2c_stream_descriptor* descriptor,
                                                  uint32_t* count) {
    return a2c_counter(__func__, descriptor, count, &stream_counters::fifo_errors);
}

int qorl_hw_a2c_stream_descriptor_get_truncated_count(
    const qorl_hw_a2c_stream_descriptor* descriptor, uint32_t* count) {
    return a2c_counter(__func__, descriptor, count, &stream_counters::truncated);
}

int qorl_hw_a2c_stream_descriptor_get_errors(const qorl_hw_a2c_stream_descriptor* descriptor,
                                             uint32_t* count) {
    return a2c_counter(__func__, descriptor, count, &stream_counters::errors);
}

const qorl_hw_properties* qorl_hw_c2a_stream_descriptor_get_properties(
    const qorl_hw_c2a_stream_descriptor* descriptor) {
    return stream_properties(__func__, descriptor);
}

// Indexes of the two directions are independent: index 0 here is the first c2a stream, not the a2c
// stream of the same index.
int qorl_hw_c2a_stream_descriptor_get_mtu(const qorl_hw_c2a_stream_descriptor* descriptor,
                                          uint32_t* mtu) {
    return stream_field(__func__, descriptor, mtu, &stream_info::mtu, c2a_streams);
}

int qorl_hw_c2a_stream_descriptor_get_size(const qorl_hw_c2a_stream_descriptor* descriptor,
                                           uint64_t* size) {
    return stream_field(__func__, descriptor, size, &stream_info::size, c2a_streams);
}

// The stream type is chosen here and must match the descriptor's direction, because create_stream
// copies the index without checking which list it belongs to.
qorl_hw_a2c_stream* qorl_hw_a2c_stream_create(const qorl_hw_a2c_stream_descriptor* descriptor,
                                              const void* options) {
    return create_stream<qorl_hw_a2c_stream>(__func__, descriptor, options);
}

void qorl_hw_a2c_stream_destroy(qorl_hw_a2c_stream* stream) {
    delete stream;
}

qorl_hw_c2a_stream* qorl_hw_c2a_stream_create(const qorl_hw_c2a_stream_descriptor* descriptor,
                                              const void* options) {
    return create_stream<qorl_hw_c2a_stream>(__func__, descriptor, options);
}

// Nothing is flushed or closed: the handle is merely a position in the backend's table, and
// several handles may name the same stream.
void qorl_hw_c2a_stream_destroy(qorl_hw_c2a_stream* stream) {
    delete stream;
}

int qorl_hw_a2c_stream_poll_once(qorl_hw_a2c_stream* stream, qorl_hw_a2c_callback callback,
                                 void* opaque) {
    // The callback sees each message where it lies in the stream, until it
    // returns; it may poll again.
    return on_handle(
        __func__, stream, [&] { return callback != nullptr; },
        [&] {
            // The result is the number of messages handed over, 0 when none was queued, or -1 with
            // errno. opaque is passed on without being looked at.
            return stream->backend->poll(stream->accelerator, stream->index, callback, opaque);
        });
}

int qorl_hw_c2a_stream_send_io_vec(qorl_hw_c2a_stream* stream, const qorl_hw_io_vec* vector,
                                   size_t count) {
    // All entries together form one message: three entries are sent as one, not as three. A null
    // vector passes with a count of 0, and the call still reaches the backend, which decides what
    // an empty message means.
    return on_handle(
        __func__, stream, [&] { return vector != nullptr || count == 0; },
        [&] { return stream->backend->send(stream->accelerator, stream->index, vector, count); });
}

int qorl_hw_c2a_stream_get_mtu(qorl_hw_c2a_stream* stream, uint32_t* mtu) {
    // A stream handle has the same backend, accelerator and index fields as a descriptor, so
    // stream_field works on it directly and the descriptor need not be kept for this.
    return stream_field(__func__, stream, mtu, &stream_info::mtu, c2a_streams);
}

}  // extern "C"
