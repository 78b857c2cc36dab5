/*
 * Checks that sending through a sink forwards to its send function with the right arguments, using
 * a fake send that records what it was given.
 */
#include <gtest/gtest.h>

#include "qorl/cores_c/data_stream/sink.h"

namespace {

struct call {
    const qorl_data_stream_sink* next_sink;
    void* impl;
    const qorl_data_stream_sink_buffer* buffers;
    const void* metadata;
    int calls;
};
call last{};

int record(const qorl_data_stream_sink* next_sink, void* impl,
           const qorl_data_stream_sink_buffer* buffers, const void* metadata) {
    // The old count is read before the assignment replaces the record, so calls adds up until a
    // test resets last.
    last = {next_sink, impl, buffers, metadata, last.calls + 1};
    return 42;
}

// The sink's send receives the sink's own members, not the sink itself.
TEST(sink_send_io_vec, hands_the_members_of_the_sink_to_its_send) {
    int impl_object = 0;
    // Has no send of its own, so the call can only succeed through record.
    const qorl_data_stream_sink below{nullptr, nullptr, nullptr, nullptr};
    const qorl_data_stream_sink sink{&below, &impl_object, record, nullptr};
    const qorl_data_stream_sink_buffer node{"a", 1, nullptr};
    const int metadata = 7;
    last = {};
    // 42 is the result of record and must come back unchanged.
    EXPECT_EQ(qorl_data_stream_sink_send_io_vec(&sink, &node, &metadata), 42);
    EXPECT_EQ(last.calls, 1);
    EXPECT_EQ(last.next_sink, &below);
    EXPECT_EQ(last.impl, &impl_object);
    EXPECT_EQ(last.buffers, &node);
    EXPECT_EQ(last.metadata, &metadata);
}

TEST(sink_send_io_vec_death, needs_a_sink) {
    EXPECT_DEATH(qorl_data_stream_sink_send_io_vec(nullptr, nullptr, nullptr),
                 "send_io_vec requires a sink argument");
}

}  // namespace
