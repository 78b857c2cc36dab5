/*
 * Runs the bottom sink and the polled hardware source against a simulated board whose outgoing
 * stream feeds its incoming one. The fixture opens both streams and builds the sink on the
 * outgoing handle; a test sends a buffer list through the sink, and poll_for drains the incoming
 * stream into received_ through the collect callback. Simulator calls push messages directly and
 * inject failures. The simulated environment has to outlive the stream and accelerator handles,
 * which TearDown gives back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "qorl/cores_c/data_stream/sink.h"
#include "qorl/cores_c/data_stream/source.h"
#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/testing.h"

namespace {

// One accelerator whose c2a stream loops back into an a2c stream, so what a
// sink sends can be polled back.
const char* const loopback_board = R"({
  "accelerators": [{
    "name": "loop0", "uid": "loop-0001", "product_version": "1.0.0",
    "mmios": [{
      "name": "bar0", "uid": "loop-0001-bar0", "size": "0x10000",
      "root": {"id": "top", "hwid": 106, "major": 1, "minor": 0, "base": "0x0", "size": "0x1000"}
    }],
    "streams": [
      {"name": "LOOP_IN", "dir": "a2c", "mtu": 9000, "size": 4194304},
      {"name": "LOOP_OUT", "dir": "c2a", "mtu": 1500, "loopback": "LOOP_IN"}
    ]
  }]
})";

// Gives an empty string when there are no properties or the name cannot be read, so a failed
// lookup shows up as a mismatch in the caller's comparison.
std::string name_of(const qorl_hw_properties* properties) {
    char name[128] = {};
    if (properties == nullptr || qorl_hw_prop_get_name(properties, name, sizeof name) != 0) {
        return {};
    }
    return name;
}

// The loopback pair of the first accelerator, released in reverse order.
class loopback : public ::testing::Test {
  protected:
    // A failed ASSERT here leaves the later handles null; googletest then skips the test body but
    // still runs TearDown.
    void SetUp() override {
        const qorl_hw_accelerator_descriptor* descriptor = nullptr;
        ASSERT_EQ(qorl_hw_enumerate_all_accelerators(&descriptor, 1), 1) << std::strerror(errno);
        accelerator_ = qorl_hw_accelerator_get(descriptor);
        // Given back before the result is checked, so that a failed get does not keep the
        // descriptor. The two streams below follow the same order.
        qorl_hw_accelerator_put_descriptor(descriptor);
        ASSERT_NE(accelerator_, nullptr) << std::strerror(errno);

        // Room for eight where one is expected, so that an extra stream can show in the count.
        const qorl_hw_c2a_stream_descriptor* c2a[8] = {};
        const ssize_t c2a_count =
            qorl_hw_accelerator_enumerate_all_c2a_streams(accelerator_, c2a, 8);
        ASSERT_EQ(c2a_count, 1) << std::strerror(errno);
        EXPECT_EQ(name_of(qorl_hw_c2a_stream_descriptor_get_properties(c2a[0])), "LOOP_OUT");
        out_ = qorl_hw_c2a_stream_create(c2a[0], nullptr);
        qorl_hw_c2a_stream_put_descriptor(c2a[0]);
        ASSERT_NE(out_, nullptr) << std::strerror(errno);

        const qorl_hw_a2c_stream_descriptor* a2c[8] = {};
        const ssize_t a2c_count =
            qorl_hw_accelerator_enumerate_all_a2c_streams(accelerator_, a2c, 8);
        ASSERT_EQ(a2c_count, 1) << std::strerror(errno);
        EXPECT_EQ(name_of(qorl_hw_a2c_stream_descriptor_get_properties(a2c[0])), "LOOP_IN");
        in_ = qorl_hw_a2c_stream_create(a2c[0], nullptr);
        qorl_hw_a2c_stream_put_descriptor(a2c[0]);
        ASSERT_NE(in_, nullptr) << std::strerror(errno);

        // Comes last because the sink keeps out_ as its impl and sends through it.
        ASSERT_EQ(qorl_data_stream_sink_from_qorl_hw_stream(&sink_, out_), 0);
    }

    void TearDown() override {
        qorl_hw_a2c_stream_destroy(in_);
        qorl_hw_c2a_stream_destroy(out_);
        qorl_hw_accelerator_put(accelerator_);
    }

    struct received {
        // A copy of the message, so the tests do not depend on the callback's pointer after it
        // returns.
        std::string data;
        const void* lower_metadata;
        uint8_t error;
        void* opaque;
    };

    // Static to fit the C callback type; the fixture travels as opaque. The metadata is
    // dereferenced without a null check, so this callback suits only a source that passes a head
    // with each message.
    static void collect(const void* data, uint32_t size, const void* metadata, void* opaque) {
        auto* self = static_cast<loopback*>(opaque);
        const auto* head = static_cast<const qorl_data_stream_metadata*>(metadata);
        self->received_.push_back({std::string(static_cast<const char*>(data), size),
                                   head->lower_metadata, head->error, opaque});
    }

    // Polls until expected messages arrived, or a poll brings nothing more.
    void poll_for(size_t expected) {
        // The expected count is the total in received_, not the number of new messages, so a test
        // that polls in rounds has to clear the list in between.
        const qorl_data_stream_source source{this, collect};
        while (received_.size() < expected) {
            const size_t before = received_.size();
            ASSERT_GE(qorl_data_stream_hw_source_poll_once(in_, &source), 0)
                << std::strerror(errno);
            // A poll may succeed without a message, which ends the wait. Asking for one more than
            // was sent therefore also looks for extras: after one send, poll_for(2) takes the
            // message, makes one empty poll and stops.
            if (received_.size() == before) {
                break;
            }
        }
    }

    // Declared first: it exists before SetUp opens the board and, as members are destroyed in
    // reverse, is the last of them to go.
    qorl::testing::sim_environment sim_{loopback_board};
    qorl_hw_accelerator* accelerator_ = nullptr;
    qorl_hw_c2a_stream* out_ = nullptr;
    qorl_hw_a2c_stream* in_ = nullptr;
    qorl_data_stream_sink sink_{};
    std::vector<received> received_;
};

TEST_F(loopback, bottom_sink_record) {
    EXPECT_EQ(sink_.next_sink, nullptr);
    EXPECT_EQ(sink_.impl, out_);
    EXPECT_NE(sink_.send_io_vec, nullptr);
    EXPECT_NE(sink_.get_mtu, nullptr);

    // A nonzero pattern, so that even zeros written by the refused call would show.
    qorl_data_stream_sink untouched;
    std::memset(&untouched, 0x5a, sizeof untouched);
    const qorl_data_stream_sink before = untouched;
    errno = 0;
    EXPECT_EQ(qorl_data_stream_sink_from_qorl_hw_stream(&untouched, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(0, std::memcmp(&untouched, &before, sizeof before));
    errno = 0;
    EXPECT_EQ(qorl_data_stream_sink_from_qorl_hw_stream(nullptr, out_), -1);
    EXPECT_EQ(errno, EINVAL);
}

// A gather list becomes one message, its nodes concatenated in list order.
TEST_F(loopback, gather_list_is_sent_as_one_message) {
    // 128 nodes is the longest list accepted; the next test has one more.
    for (size_t nodes : {size_t{1}, size_t{3}, size_t{128}}) {
        SCOPED_TRACE(std::to_string(nodes) + " nodes");
        // A message left from the previous round would count towards the total and be checked in
        // place of the new one.
        received_.clear();
        std::vector<std::string> parts;
        std::string whole;
        for (size_t i = 0; i < nodes; ++i) {
            // The parts differ, so a dropped or reordered node changes the text. Three nodes give
            // "01-2".
            parts.push_back(std::to_string(i) + (i % 2 ? "-" : ""));
            whole += parts.back();
        }
        std::vector<qorl_data_stream_sink_buffer> list(nodes);
        // A separate loop, because parts must have stopped growing before its data pointers are
        // taken: push_back may reallocate and move short strings together with their inline
        // characters. The list has its full size from the start, as its nodes point at one
        // another.
        for (size_t i = 0; i < nodes; ++i) {
            list[i] = {parts[i].data(), static_cast<uint32_t>(parts[i].size()),
                       i + 1 < nodes ? &list[i + 1] : nullptr};
        }
        ASSERT_EQ(qorl_data_stream_sink_send_io_vec(&sink_, list.data(), nullptr), 0)
            << std::strerror(errno);
        poll_for(2);
        ASSERT_EQ(received_.size(), 1u);
        EXPECT_EQ(received_[0].data, whole);
    }
}

TEST_F(loopback, list_beyond_128_nodes_is_refused_whole) {
    const char byte = 'x';
    std::vector<qorl_data_stream_sink_buffer> list(129);
    for (size_t i = 0; i < list.size(); ++i) {
        // One byte per node makes 129 bytes, far below the mtu of 1500, so only the node count can
        // cause the refusal.
        list[i] = {&byte, 1, i + 1 < list.size() ? &list[i + 1] : nullptr};
    }
    errno = 0;
    EXPECT_EQ(qorl_data_stream_sink_send_io_vec(&sink_, list.data(), nullptr), -1);
    EXPECT_EQ(errno, E2BIG);
    // Read before polling, which would take messages off the stream.
    EXPECT_EQ(qorl_sim_stream_depth("LOOP_IN"), 0) << "part of a refused message was sent";
    poll_for(1);
    EXPECT_TRUE(received_.empty());
}

TEST_F(loopback, stream_failure_is_reported_and_the_message_can_be_sent_again) {
    const std::string payload = "retry me";
    const qorl_data_stream_sink_buffer node{payload.data(), static_cast<uint32_t>(payload.size()),
                                            nullptr};
    // A single fault: the first send fails and the second goes through.
    ASSERT_EQ(qorl_sim_stream_fault("LOOP_OUT", EAGAIN, 1), 0);
    errno = 0;
    EXPECT_NE(qorl_data_stream_sink_send_io_vec(&sink_, &node, nullptr), 0);
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_EQ(qorl_data_stream_sink_send_io_vec(&sink_, &node, nullptr), 0);
    // Asks for two, to see whether the failed attempt left a message behind as well.
    poll_for(2);
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].data, payload);
}

TEST_F(loopback, mtu_of_the_bottom_sink_is_the_streams) {
    errno = 12345;
    // 1500 belongs to LOOP_OUT; LOOP_IN has 9000, so asking the wrong stream would show.
    EXPECT_EQ(sink_.get_mtu(&sink_), 1500);
    EXPECT_EQ(errno, 12345);

    errno = 0;
    EXPECT_EQ(sink_.get_mtu(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);

    // A failure of the stream's own query must come out as -1 with its errno.
    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_c2a_stream_get_mtu", EIO, 1), 0);
    errno = 0;
    EXPECT_EQ(sink_.get_mtu(&sink_), -1);
    EXPECT_EQ(errno, EIO);
}

TEST_F(loopback, poll_delivers_every_message_once_with_the_bottom_head) {
    const std::vector<std::string> messages = {"first", std::string(1000, 'b'), "third"};
    for (const std::string& m : messages) {
        // Pushed straight into LOOP_IN, so the sink takes no part.
        ASSERT_EQ(qorl_sim_stream_push("LOOP_IN", m.data(), m.size()), 0);
    }
    poll_for(messages.size());
    ASSERT_EQ(received_.size(), messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(received_[i].data, messages[i]);
        EXPECT_EQ(received_[i].lower_metadata, nullptr);
        EXPECT_EQ(received_[i].error, 0);
        EXPECT_EQ(received_[i].opaque, this);
    }
    poll_for(messages.size() + 1);
    EXPECT_EQ(received_.size(), messages.size()) << "a message was delivered twice";
}

TEST_F(loopback, poll_refuses_null_arguments_and_reports_stream_failures) {
    // Queued before the refused calls, so that the last check can tell whether one of them
    // consumed it.
    ASSERT_EQ(qorl_sim_stream_push("LOOP_IN", "m", 1), 0);
    const qorl_data_stream_source source{this, collect};
    const qorl_data_stream_source no_callback{this, nullptr};
    errno = 0;
    EXPECT_EQ(qorl_data_stream_hw_source_poll_once(nullptr, &source), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(qorl_data_stream_hw_source_poll_once(in_, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(qorl_data_stream_hw_source_poll_once(in_, &no_callback), -1);
    EXPECT_EQ(errno, EINVAL);

    ASSERT_EQ(qorl_sim_api_fault("qorl_hw_a2c_stream_poll_once", EIO, 1), 0);
    errno = 0;
    EXPECT_LT(qorl_data_stream_hw_source_poll_once(in_, &source), 0);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(received_.empty());

    // The one fault is used up, so this poll must find the message still queued.
    poll_for(1);
    ASSERT_EQ(received_.size(), 1u) << "the queued message was lost";
    EXPECT_EQ(received_[0].data, "m");
}

// A protocol layer in front of the bottom sink, as the stacks' framings are:
// it links its header node before the caller's list and passes its lower
// metadata down.
struct header_layer {
    // Puts four bytes in front of the payload without copying it, by linking the caller's list
    // behind a new node.
    static int send(const qorl_data_stream_sink* next_sink, void*,
                    const qorl_data_stream_sink_buffer* buffers, const void* metadata) {
        static const char header[] = "HDR:";
        // Lives on this stack frame, so the layers below must be done with the list when their
        // send returns.
        const qorl_data_stream_sink_buffer node{header, 4, buffers};
        // Dereferenced unchecked, so a caller of this layer has to pass metadata.
        const auto* head = static_cast<const qorl_data_stream_metadata*>(metadata);
        // A send function takes the sink below it and its own impl, so the next sink's members are
        // handed over rather than the next sink itself.
        return next_sink->send_io_vec(next_sink->next_sink, next_sink->impl, &node,
                                      head->lower_metadata);
    }
};

TEST_F(loopback, two_layer_chain_sends_header_and_payload_as_one_message) {
    const qorl_data_stream_sink layer{&sink_, nullptr, header_layer::send, nullptr};
    // The null lower metadata is what reaches the bottom sink, which ends the process on anything
    // else.
    const qorl_data_stream_metadata metadata{nullptr, 0};
    const qorl_data_stream_sink_buffer payload{"payload", 7, nullptr};
    ASSERT_EQ(qorl_data_stream_sink_send_io_vec(&layer, &payload, &metadata), 0);
    poll_for(2);
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].data, "HDR:payload");
}

using loopback_death = loopback;

TEST_F(loopback_death, bottom_sink_preconditions_end_the_process) {
    const qorl_data_stream_sink_buffer node{"x", 1, nullptr};
    const qorl_data_stream_metadata metadata{nullptr, 0};
    // Each call breaks one precondition and keeps the other two, so the message shows which check
    // fired. EXPECT_DEATH runs the statement in a child process, and the handles here stay usable.
    EXPECT_DEATH(sink_.send_io_vec(&sink_, sink_.impl, &node, nullptr),
                 "qorl hw sink is required to be the bottom sink");
    EXPECT_DEATH(sink_.send_io_vec(nullptr, nullptr, &node, nullptr),
                 "the c2a stream requires an implementation pointer");
    EXPECT_DEATH(sink_.send_io_vec(nullptr, sink_.impl, &node, &metadata),
                 "qorl hw sink requires no metadata");
}

}  // namespace
