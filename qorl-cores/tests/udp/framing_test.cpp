// The UDP layer of a sink chain and its receive callback, over lower layers
// that record what they get.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "qorl/cores_c/udp_data_stream.h"
#include "qorl/cores_testing/framing.h"
#include "qorl/cores_testing/recording_sink.h"

namespace {

using namespace qorl::testing::framing;
// A bottom layer that keeps each message whole.
using recorder = qorl::testing::recording_sink;

TEST(udp_sink, puts_the_header_in_front_of_the_gathered_buffers) {
    qorl_data_stream_sink lower = recorder::sink();
    qorl_data_stream_sink udp{};
    ASSERT_EQ(qorl_udp_create_sink(&udp, &lower), 0);
    // Only the address of this object matters. The check on line-up below compares pointers, to
    // show that the lower sink gets the caller's own metadata and not the UDP metadata.
    const int lower_record = 0;
    // 608 bytes, version 1, opcode, session.
    expect_header_in_front(udp, lower, {100, 200, 300},
                           send_metadata<qorl_udp_metadata>(7, 0, &lower_record),
                           {0x60, 0x02, 0x01, 0x00, 0x07, 0x00, 0x00, 0x00});
    EXPECT_EQ(recorder::metadata[0], &lower_record);

    // 300 bytes and the 8-byte header make 308, or 0x0134, stored low byte first as 34 01. The
    // session 0x01020304 has four different bytes, so a wrong byte order would show as well.
    const bytes c(300, 0xc3);
    const qorl_data_stream_sink_buffer third{c.data(), 300, nullptr};
    const qorl_udp_metadata other = send_metadata<qorl_udp_metadata>(0x01020304, 0x5a, nullptr);
    ASSERT_EQ(qorl_data_stream_sink_send_io_vec(&udp, &third, &other), 0);
    const bytes head(recorder::messages[1].begin(), recorder::messages[1].begin() + 8);
    EXPECT_EQ(head, (bytes{0x34, 0x01, 0x01, 0x5a, 0x04, 0x03, 0x02, 0x01}));
}

TEST(udp_sink, refuses_what_it_cannot_frame_and_sends_nothing) {
    qorl_data_stream_sink lower = recorder::sink();
    qorl_data_stream_sink udp{};
    ASSERT_EQ(qorl_udp_create_sink(&udp, &lower), 0);
    const bytes data(10, 1);
    const qorl_data_stream_sink_buffer one{data.data(), 10, nullptr};
    const qorl_udp_metadata metadata = send_metadata<qorl_udp_metadata>(1, 0, nullptr);
    // errno is cleared before each call, so a value left by an earlier refusal cannot satisfy the
    // next check.
    errno = 0;
    EXPECT_EQ(qorl_data_stream_sink_send_io_vec(&udp, &one, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(qorl_data_stream_sink_send_io_vec(&udp, nullptr, &metadata), -1);
    EXPECT_EQ(errno, EINVAL);
    // The length field holds 16 bits: a datagram whose header and payload
    // pass 65535 bytes would be cut at the wrong place.
    const bytes large(65535 - 8, 2);
    const qorl_data_stream_sink_buffer largest{large.data(), 65535 - 8, nullptr};
    // The chained buffer adds 10 bytes, so header and payload come to 8 + 65527 + 10 = 65545. The
    // single buffer makes exactly 65535, the largest value the field can hold, which is why both
    // length bytes read 0xff below.
    const qorl_data_stream_sink_buffer too_large{large.data(), 65535 - 8, &one};
    errno = 0;
    EXPECT_EQ(qorl_data_stream_sink_send_io_vec(&udp, &too_large, &metadata), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    // The three refusals so far must not have reached the lower sink, not even with a header
    // alone.
    EXPECT_TRUE(recorder::messages.empty());
    ASSERT_EQ(qorl_data_stream_sink_send_io_vec(&udp, &largest, &metadata), 0);
    ASSERT_EQ(recorder::messages.size(), 1u);
    EXPECT_EQ(recorder::messages[0][0], 0xff);
    EXPECT_EQ(recorder::messages[0][1], 0xff);
    // The lower sink's failure comes back as it is.
    recorder::fail_with = EAGAIN;
    errno = 0;
    EXPECT_EQ(qorl_data_stream_sink_send_io_vec(&udp, &one, &metadata), -1);
    EXPECT_EQ(errno, EAGAIN);

    // Starts zeroed, so the null check on send_io_vec shows that a refused creation leaves the
    // caller's sink unfilled.
    qorl_data_stream_sink untouched{};
    EXPECT_EQ(qorl_udp_create_sink(&untouched, nullptr), -1);
    EXPECT_EQ(untouched.send_io_vec, nullptr);
    EXPECT_EQ(qorl_udp_create_sink(nullptr, &lower), -1);
}

TEST(udp_sink, its_mtu_is_the_lower_sinks_less_the_header) {
    qorl_data_stream_sink lower = recorder::sink();
    qorl_data_stream_sink udp{};
    ASSERT_EQ(qorl_udp_create_sink(&udp, &lower), 0);
    // The header seen above is 8 bytes, so a lower MTU of 8000 leaves 7992 for the payload.
    expect_mtu_less_the_header(udp, 8000, 7, EIO);
}

// The receive header is 16 bytes, twice the size of the one sent. Its first field reads 0x0014 =
// 20, the header plus 4 bytes of payload, and the port bytes 88 13 read 0x1388 = 5000. The two
// 0xee bytes before the port must not end up in a checked field.
TEST(udp_on_data, strips_the_receive_header_into_the_metadata) {
    upper<qorl_udp_metadata> up;
    // Session 9, opcode 3, from 192.168.1.2 port 5000, then 4 bytes.
    const bytes message{0x14, 0x00, 0x01, 0x03, 0x09, 0x00, 0x00, 0x00, 0x02, 0x01,
                        0xa8, 0xc0, 0xee, 0xee, 0x88, 0x13, 'd',  'a',  't',  'a'};
    const qorl_data_stream_metadata bottom{nullptr, 0};
    qorl_udp_on_data(message.data(), static_cast<uint32_t>(message.size()), &bottom, &up.source);
    ASSERT_EQ(up.data.size(), 1u);
    EXPECT_EQ(up.data[0], (bytes{'d', 'a', 't', 'a'}));
    const qorl_udp_metadata& m = up.metadata[0];
    // The metadata of the layer below is passed on by pointer, so an upper layer can still reach
    // it.
    EXPECT_EQ(m.head.lower_metadata, &bottom);
    EXPECT_EQ(m.head.error, 0);
    EXPECT_EQ(m.session_id, 9u);
    EXPECT_EQ(m.opcode, 3);
    // The address arrives low byte first, as 02 01 a8 c0, and is read into an integer with the
    // first octet on top.
    EXPECT_EQ(m.source_address, 0xc0a80102u);  // 192.168.1.2
    EXPECT_EQ(m.source_port, 5000);

    // Exactly a header: an empty datagram.
    const bytes header_only(message.begin(), message.begin() + 16);
    // The length field in these bytes still reads 20, but 16 are passed. What counts as payload is
    // what follows the header in the bytes passed, here nothing, and the callback is still called.
    qorl_udp_on_data(header_only.data(), 16, &bottom, &up.source);
    ASSERT_EQ(up.data.size(), 2u);
    EXPECT_TRUE(up.data[1].empty());
    EXPECT_EQ(up.metadata[1].source_port, 5000);
}

TEST(udp_on_data, hands_on_a_damaged_message_whole_with_the_error_flag) {
    upper<qorl_udp_metadata> up;
    expect_damaged_handed_on_whole(qorl_udp_on_data, 16, up);
    // A damaged message comes with zeroed source fields, so an upper layer must look at the error
    // flag before it uses the address or port.
    EXPECT_EQ(up.metadata[0].source_address, 0u);
    EXPECT_EQ(up.metadata[1].source_port, 0);
}

TEST(udp_on_data_death, requires_data_and_an_upper_source) {
    upper<qorl_udp_metadata> up;
    const bytes message(16, 0);
    // Each call leaves out just one required argument. The lower metadata is null in both and is
    // not what stops them.
    EXPECT_DEATH(qorl_udp_on_data(nullptr, 16, nullptr, &up.source),
                 "on_data_wrapper requires a data pointer");
    EXPECT_DEATH(qorl_udp_on_data(message.data(), 16, nullptr, nullptr),
                 "on_data_wrapper requires requires a poll context");
}

}  // namespace
