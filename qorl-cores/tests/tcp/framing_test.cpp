// The TCP layer of a sink chain, the receive callback, the event context and
// the event-channel control, over lower layers that record what they get.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "qorl/cores_c/tcp_data_stream.h"
#include "qorl/cores_testing/framing.h"
#include "qorl/cores_testing/recording_sink.h"
#include "qorl/hw/hw.h"
#include "qorl/hw/sim.h"
#include "qorl/testing/expect.h"
#include "qorl/testing/testing.h"

namespace {

using namespace qorl::testing::framing;
// A bottom layer that keeps each message whole.
using recorder = qorl::testing::recording_sink;

// The header is 8 bytes and its first two hold the whole length, low byte first. Payloads of 10,
// 20 and 30 bytes make 60, and 60 + 8 = 68 = 0x44. The session id fills the last four bytes, also
// low byte first, so 9 becomes 09 00 00 00.
TEST(tcp_sink, puts_the_header_in_front_of_the_gathered_buffers) {
    qorl_data_stream_sink lower = recorder::sink();
    qorl_data_stream_sink tcp{};
    ASSERT_EQ(qorl_tcp_create_sink(&tcp, &lower), 0);
    expect_header_in_front(tcp, lower, {10, 20, 30},
                           send_metadata<qorl_tcp_metadata>(9, 0, nullptr),
                           {0x44, 0x00, 0x01, 0x00, 0x09, 0x00, 0x00, 0x00});
    // The bottom sink takes no metadata.
    EXPECT_EQ(recorder::metadata[0], nullptr);

    // Four different bytes in the session id make its order visible: 0x01020304 has to arrive as
    // 04 03 02 01. The 7 lands in the fourth header byte.
    const qorl_tcp_metadata other = send_metadata<qorl_tcp_metadata>(0x01020304, 7, nullptr);
    // A buffer without data is a valid message. The header then goes out alone, and its length
    // field reads 8 because the header counts itself.
    const qorl_data_stream_sink_buffer empty{nullptr, 0, nullptr};
    ASSERT_EQ(qorl_data_stream_sink_send_io_vec(&tcp, &empty, &other), 0);
    EXPECT_EQ(recorder::messages[1], (bytes{0x08, 0x00, 0x01, 0x07, 0x04, 0x03, 0x02, 0x01}));
}

TEST(tcp_sink, refuses_a_message_its_length_field_cannot_hold) {
    qorl_data_stream_sink lower = recorder::sink();
    qorl_data_stream_sink tcp{};
    ASSERT_EQ(qorl_tcp_create_sink(&tcp, &lower), 0);
    // 65527 is the longest payload that fits: 65527 + 8 = 65535 = 0xffff, the top of the 16-bit
    // length field. Both length bytes are therefore expected to be 0xff.
    const bytes payload(65527, 0x5a);
    const qorl_tcp_metadata metadata = send_metadata<qorl_tcp_metadata>(1, 0, nullptr);
    const qorl_data_stream_sink_buffer whole{payload.data(), 65527, nullptr};
    ASSERT_EQ(qorl_data_stream_sink_send_io_vec(&tcp, &whole, &metadata), 0);
    ASSERT_EQ(recorder::messages.size(), 1u);
    EXPECT_EQ(recorder::messages[0][0], 0xff);
    EXPECT_EQ(recorder::messages[0][1], 0xff);
    // One byte more would wrap the length to 0: refused, nothing sent. Also
    // when the excess is spread over buffers.
    const qorl_data_stream_sink_buffer one_more{payload.data(), 1, nullptr};
    // The list adds up to 65527 + 1 = 65528 bytes, and with the header to 65536, whose low 16 bits
    // are 0. The limit has to be checked on the sum, since neither buffer exceeds it alone.
    const qorl_data_stream_sink_buffer too_long{payload.data(), 65527, &one_more};
    // In 32-bit arithmetic 0xffffffff + 8 wraps to 7 and would look like a short message, so the
    // sum must not be formed that way. Only 65527 bytes stand behind the pointer, so the refusal
    // also has to come before the data is read.
    const qorl_data_stream_sink_buffer huge{payload.data(), 0xffffffffu, nullptr};
    for (const auto* list : {&too_long, &huge}) {
        errno = 0;
        EXPECT_EQ(qorl_data_stream_sink_send_io_vec(&tcp, list, &metadata), -1);
        EXPECT_EQ(errno, EMSGSIZE);
    }
    // The count still stands at the one message sent above, so neither refused list left a header
    // or a part of its payload with the lower sink.
    EXPECT_EQ(recorder::messages.size(), 1u);
    errno = 0;
    // A null list is an error, unlike the list of one empty buffer, which sends a bare header.
    EXPECT_EQ(qorl_data_stream_sink_send_io_vec(&tcp, nullptr, &metadata), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qorl_data_stream_sink_send_io_vec(&tcp, &whole, nullptr), -1);
}

TEST(tcp_sink, mtu_is_the_lower_ones_less_the_header) {
    qorl_data_stream_sink lower = recorder::sink();
    qorl_data_stream_sink tcp{};
    ASSERT_EQ(qorl_tcp_create_sink(&tcp, &lower), 0);
    // The header takes its 8 bytes out of what the lower layer can carry, so 9000 below leaves
    // 8992 for the payload.
    expect_mtu_less_the_header(tcp, 9000, 5, EPIPE);
    qorl_data_stream_sink unused{};
    EXPECT_EQ(qorl_tcp_create_sink(nullptr, &lower), -1);
    EXPECT_EQ(qorl_tcp_create_sink(&unused, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

// ---- Receive -----------------------------------------------------------------

TEST(tcp_on_data, strips_the_header_and_names_the_session) {
    upper<qorl_tcp_metadata> up;
    // 0x6c is 108, the 8 header bytes plus the 100 payload bytes appended below. The session bytes
    // 2c 01 00 00 read as 0x012c = 300, and the 5 before them is the opcode.
    bytes message{0x6c, 0x00, 0x00, 0x05, 0x2c, 0x01, 0x00, 0x00};
    for (int i = 0; i < 100; ++i) {
        // Each payload byte differs from its neighbours, so a header stripped one byte too short
        // or too long would show in the comparison.
        message.push_back(static_cast<uint8_t>(i));
    }
    const qorl_data_stream_metadata below{nullptr, 0};
    qorl_tcp_on_data(message.data(), static_cast<uint32_t>(message.size()), &below, &up.source);
    ASSERT_EQ(up.data.size(), 1u);
    EXPECT_EQ(up.data[0], bytes(message.begin() + 8, message.end()));
    EXPECT_EQ(up.metadata[0].session_id, 300u);
    EXPECT_EQ(up.metadata[0].opcode, 5);
    EXPECT_EQ(up.metadata[0].head.error, 0);
    // The metadata passed up points at the lower layer's own record, compared here by address. A
    // layer above can follow the chain down, so that record has to stay alive for the length of
    // the callback.
    EXPECT_EQ(up.metadata[0].head.lower_metadata, &below);
    EXPECT_EQ(up.opaques[0], &up);
}

TEST(tcp_on_data, hands_a_short_or_damaged_message_on_whole_with_the_error_flag) {
    upper<qorl_tcp_metadata> up;
    // The 8 is the header size, the least a message needs before it can be taken apart. A message
    // that fails keeps its header when it is handed up, so a receiver has to look at the error
    // flag before it treats the bytes as payload.
    expect_damaged_handed_on_whole(qorl_tcp_on_data, 8, up);
}

// ---- Events ------------------------------------------------------------------

struct event_log {
    struct state_change {
        uint32_t session;
        uint32_t state;
        // Held by value: on_state copies what the info pointer refers to, so the log can be read
        // after the callback has returned.
        qorl_tcp_state_info info;
    };
    std::vector<state_change> states;
    std::vector<std::pair<uint32_t, uint32_t>> credits;
    // The errno seen inside each error callback, in the order of the calls.
    std::vector<int> errors;
};

void on_state(uint32_t session, qorl_tcp_state state, const qorl_tcp_state_info* info,
              void* opaque) {
    // The state is stored as a plain number so that a value outside the public states, such as the
    // 9 used below, can be compared too.
    static_cast<event_log*>(opaque)->states.push_back(
        {session, static_cast<uint32_t>(state), *info});
}
void on_credit(uint32_t session, uint32_t credit, void* opaque) {
    static_cast<event_log*>(opaque)->credits.emplace_back(session, credit);
}
void on_error(void* opaque) {
    // The error callback gets nothing but the opaque pointer. The cause travels in errno and has
    // to be read here, before another call can change it.
    static_cast<event_log*>(opaque)->errors.push_back(errno);
}

// Spells out the byte order instead of copying memory, so the result is the same on any host:
// 0x0a000001 becomes 01 00 00 0a.
bytes le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// An event as the stack sends it: the receive header, then the event.
bytes event(uint32_t session, uint8_t opcode, const std::vector<bytes>& parts) {
    // The length bytes stay 0 and well-formed events are still accepted, so the context does not
    // hold them against the size of the message. Only the opcode and the session id of this header
    // matter to the tests.
    bytes message{0, 0, 0, opcode};
    const bytes id = le32(session);
    message.insert(message.end(), id.begin(), id.end());
    for (const bytes& part : parts) {
        message.insert(message.end(), part.begin(), part.end());
    }
    return message;
}

// Gives each test a fresh log and a context that writes to it. Events are handed straight to the
// receive function, so no card or stream is involved.
class tcp_events : public ::testing::Test {
  protected:
    void SetUp() override {
        context_ = qorl_tcp_context_create(on_state, on_credit, on_error, &log_);
        // A failure here skips the test body, but TearDown still runs and then destroys a null
        // context, which is allowed.
        ASSERT_NE(context_, nullptr);
    }
    void TearDown() override { qorl_tcp_context_destroy(context_); }
    void deliver(const bytes& message) {
        // No lower metadata and no error from below, so whatever the error callback reports was
        // found in the event itself.
        const qorl_data_stream_metadata below{nullptr, 0};
        qorl_tcp_context_on_emi_data(message.data(), static_cast<uint32_t>(message.size()), &below,
                                     context_);
    }

    event_log log_;
    qorl_tcp_context* context_ = nullptr;
};

TEST_F(tcp_events, status_events_carry_their_state_and_its_information) {
    // The body is four words: type 1 for a status event, the state, the peer address and the port.
    // Only the low half of the last word is the port, 0x0050 = 80. The 0xff bytes above it must
    // not leak into the result.
    deliver(event(4, 0, {le32(1), le32(2), le32(0x0a000001), {0x50, 0x00, 0xff, 0xff}}));
    // The reset flag comes from the header and not from the body: this event and the next differ
    // only in their session and in opcode 4 against 0, and only this one reports reset_by_peer.
    deliver(event(5, 4, {le32(1), le32(0), le32(0), le32(0)}));
    deliver(event(6, 0, {le32(1), le32(0), le32(0), le32(0)}));
    deliver(event(7, 0, {le32(1), le32(3), le32(0), le32(0)}));
    deliver(event(8, 0, {le32(1), le32(9), le32(0), le32(0)}));
    ASSERT_EQ(log_.states.size(), 5u);
    EXPECT_EQ(log_.states[0].session, 4u);
    EXPECT_EQ(log_.states[0].state, 2u);
    EXPECT_EQ(log_.states[0].info.established.peer_address, 0x0a000001u);
    EXPECT_EQ(log_.states[0].info.established.peer_port, 80);
    EXPECT_EQ(log_.states[1].state, 0u);
    EXPECT_EQ(log_.states[1].info.reset_by_peer, 1);
    EXPECT_EQ(log_.states[2].info.reset_by_peer, 0);
    EXPECT_EQ(log_.states[3].state, 3u);
    // Passed on as received.
    EXPECT_EQ(log_.states[4].state, 9u);
    EXPECT_TRUE(log_.errors.empty());
    EXPECT_TRUE(log_.credits.empty());
}

TEST_F(tcp_events, credit_events_carry_the_new_credit) {
    // Type 2 is a credit event with the credit in its second word. 65536 needs 17 bits, so a read
    // of 16 bits would give 0.
    deliver(event(12, 0, {le32(2), le32(65536)}));
    ASSERT_EQ(log_.credits.size(), 1u);
    EXPECT_EQ(log_.credits[0], (std::pair<uint32_t, uint32_t>{12, 65536}));
}

TEST_F(tcp_events, malformed_events_reach_the_error_callback_with_ebadmsg) {
    // Three words and 3 bytes make 15, one short of the 16 of a status event.
    const bytes status_15 = event(1, 0, {le32(1), le32(2), le32(0), {0, 0, 0}});
    // One word and 3 bytes make 7, one short of the 8 of a credit event.
    const bytes credit_7 = event(1, 0, {le32(2), {1, 2, 3}});
    // A whole header, but one byte less than the type word, so the kind of event cannot even be
    // told.
    const bytes three = event(1, 0, {{1, 0, 0}});
    // Shorter than the 8-byte header, so the failure arises before any event is looked at.
    const bytes short_header{1, 2, 3, 4, 5};
    for (const bytes* message : {&status_15, &credit_7, &three, &short_header}) {
        errno = 0;
        deliver(*message);
    }
    EXPECT_EQ(log_.errors, (std::vector<int>{EBADMSG, EBADMSG, EBADMSG, EBADMSG}));
    // Another type is none of the library's business.
    deliver(event(1, 0, {le32(7), le32(0)}));
    EXPECT_EQ(log_.errors.size(), 4u);
    EXPECT_TRUE(log_.states.empty());
    EXPECT_TRUE(log_.credits.empty());
}

TEST(tcp_context, needs_every_callback) {
    qorl::testing::expect_null(
        [&] { return qorl_tcp_context_create(on_state, nullptr, on_error, nullptr); }, EINVAL);
    EXPECT_EQ(qorl_tcp_context_create(nullptr, on_credit, on_error, nullptr), nullptr);
    EXPECT_EQ(qorl_tcp_context_create(on_state, on_credit, nullptr, nullptr), nullptr);
    // The opaque pointer may be null. It is only handed back to the callbacks, and none is called
    // here.
    qorl_tcp_context* context = qorl_tcp_context_create(on_state, on_credit, on_error, nullptr);
    EXPECT_NE(context, nullptr);
    qorl_tcp_context_destroy(context);
    qorl_tcp_context_destroy(nullptr);
}

TEST(tcp_emi_control, sends_the_set_window_size_message) {
    qorl_data_stream_sink lower = recorder::sink();
    qorl_tcp_emi_control* control = qorl_tcp_emi_control_create(&lower);
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(qorl_tcp_emi_control_set_window_size(control, 3, 0), 0);
    ASSERT_EQ(qorl_tcp_emi_control_set_window_size(control, 0x102, 0x8000), 0);
    ASSERT_EQ(recorder::messages.size(), 2u);
    // An 8-byte header with length 0x10 = 16 and the session, then an 8-byte body: type 3 and the
    // window size, both low byte first. A window of 0 is sent as it is.
    EXPECT_EQ(recorder::messages[0], (bytes{0x10, 0, 1, 0, 3, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}));
    // Values above one byte show the order: session 0x102 becomes 02 01 00 00 and window 0x8000
    // becomes 00 80 00 00.
    EXPECT_EQ(recorder::messages[1], (bytes{0x10, 0, 1, 0, 2, 1, 0, 0, 3, 0, 0, 0, 0, 0x80, 0, 0}));
    // From here on the lower sink fails. The control has to pass on that errno unchanged, so a
    // caller can tell a full channel from a wrong argument.
    recorder::fail_with = EAGAIN;
    errno = 0;
    EXPECT_EQ(qorl_tcp_emi_control_set_window_size(control, 3, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    qorl_tcp_emi_control_destroy(control);
    qorl_tcp_emi_control_destroy(nullptr);
    qorl::testing::expect_null([&] { return qorl_tcp_emi_control_create(nullptr); }, EINVAL);
    EXPECT_EQ(qorl_tcp_emi_control_set_window_size(nullptr, 1, 1), -1);
}

// ---- Over the card's event stream -------------------------------------------

const qorl_hw_a2c_stream_descriptor* find_a2c(qorl_hw_accelerator* accelerator,
                                              const std::string& name) {
    // Finds a card-to-host stream by name. Each descriptor listed must be put back; the one
    // returned is kept and passes to the caller, who has to put it. The result is null if no name
    // matches.
    const qorl_hw_a2c_stream_descriptor* found[64];
    const ssize_t count = qorl_hw_accelerator_enumerate_all_a2c_streams(accelerator, found, 64);
    const qorl_hw_a2c_stream_descriptor* match = nullptr;
    // A failed listing gives a negative count, so the loop does not run and no array element is
    // read.
    for (ssize_t i = 0; i < count; ++i) {
        char stream_name[64] = {};
        qorl_hw_prop_get_name(qorl_hw_a2c_stream_descriptor_get_properties(found[i]), stream_name,
                              sizeof stream_name);
        // Only the first match is kept. A later stream of the same name takes the other branch and
        // is released like the rest.
        if (match == nullptr && name == stream_name) {
            match = found[i];
        } else {
            qorl_hw_a2c_stream_put_descriptor(found[i]);
        }
    }
    return match;
}

TEST(tcp_event_stream, events_pushed_on_the_emi_stream_reach_the_callbacks) {
    // Declared first and so destroyed last, after the handles below have been given back.
    qorl::testing::sim_environment sim;
    const qorl_hw_accelerator_descriptor* descriptor = nullptr;
    ASSERT_EQ(qorl_hw_enumerate_all_accelerators(&descriptor, 1), 1);
    qorl_hw_accelerator* accelerator = qorl_hw_accelerator_get(descriptor);
    ASSERT_NE(accelerator, nullptr);
    const qorl_hw_a2c_stream_descriptor* emi = find_a2c(accelerator, "TCP1_CHAN0_EMI");
    ASSERT_NE(emi, nullptr);
    qorl_hw_a2c_stream* stream = qorl_hw_a2c_stream_create(emi, nullptr);
    ASSERT_NE(stream, nullptr);

    event_log log;
    qorl_tcp_context* context = qorl_tcp_context_create(on_state, on_credit, on_error, &log);
    const qorl_data_stream_source source{context, qorl_tcp_context_on_emi_data};
    const bytes established = event(2, 0, {le32(1), le32(2), le32(0x7f000001), le32(9000)});
    const bytes credit = event(2, 0, {le32(2), le32(4096)});
    // Two words where a status event needs four, so it has to end in the error callback.
    const bytes malformed = event(2, 0, {le32(1), le32(2)});
    // The malformed event goes in the middle: the credit event behind it can only arrive if the
    // stream carries on after a bad message.
    for (const bytes* message : {&established, &malformed, &credit}) {
        ASSERT_EQ(qorl_sim_stream_push("TCP1_CHAN0_EMI", message->data(), message->size()), 0);
    }
    // The credit event was pushed last, so its arrival ends the wait for all three. Ten polls
    // bound the loop if it never comes. A poll that meets the malformed event still has to return
    // no error.
    for (int polls = 0; polls < 10 && log.credits.empty(); ++polls) {
        ASSERT_GE(qorl_data_stream_hw_source_poll_once(stream, &source), 0);
    }
    ASSERT_EQ(log.states.size(), 1u);
    EXPECT_EQ(log.states[0].info.established.peer_port, 9000);
    EXPECT_EQ(log.errors, (std::vector<int>{EBADMSG}));
    EXPECT_EQ(log.credits, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 4096}}));

    // Handles go back in the reverse order of their making: a stream before its descriptor, the
    // accelerator before the descriptor it was got from.
    qorl_tcp_context_destroy(context);
    qorl_hw_a2c_stream_destroy(stream);
    qorl_hw_a2c_stream_put_descriptor(emi);
    qorl_hw_accelerator_put(accelerator);
    qorl_hw_accelerator_put_descriptor(descriptor);
}

}  // namespace
