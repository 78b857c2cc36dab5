// The checks that the framing layers of a sink chain (TCP, UDP) share: a
// header of 8 bytes put in front of gathered buffers, an MTU that is the
// lower one's less that header, and an upper layer that keeps what the
// receive callback hands it.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qorl/cores_c/data_stream/sink.h"
#include "qorl/cores_testing/recording_sink.h"

namespace qorl::testing::framing {

using bytes = std::vector<uint8_t>;

// The metadata of a send, over lower metadata.
template <typename Metadata>
Metadata send_metadata(uint32_t session, uint8_t opcode, const void* lower = nullptr) {
    Metadata metadata{};
    metadata.head = {lower, 0};
    metadata.session_id = session;
    metadata.opcode = opcode;
    return metadata;
}

// A layer made over lower, a recording sink, sends three buffers of the given
// sizes as one message: header, then the buffers in order.
template <typename Metadata>
void expect_header_in_front(const qorl_data_stream_sink& layer, const qorl_data_stream_sink& lower,
                            const size_t (&sizes)[3], const Metadata& metadata,
                            const bytes& header) {
    EXPECT_EQ(layer.next_sink, &lower);
    EXPECT_EQ(layer.impl, nullptr);
    const bytes a(sizes[0], 0xa1), b(sizes[1], 0xb2), c(sizes[2], 0xc3);
    const qorl_data_stream_sink_buffer third{c.data(), static_cast<uint32_t>(c.size()), nullptr};
    const qorl_data_stream_sink_buffer second{b.data(), static_cast<uint32_t>(b.size()), &third};
    const qorl_data_stream_sink_buffer first{a.data(), static_cast<uint32_t>(a.size()), &second};
    ASSERT_EQ(qorl_data_stream_sink_send_io_vec(&layer, &first, &metadata), 0);
    ASSERT_EQ(recording_sink::messages.size(), 1u);
    bytes expected = header;
    for (const bytes* part : {&a, &b, &c}) {
        expected.insert(expected.end(), part->begin(), part->end());
    }
    EXPECT_EQ(recording_sink::messages[0], expected);
}

// The MTU of a layer over a recording sink: the lower one less the 8 bytes of
// the header, 0 at exactly the header, ERANGE below it (too_small), the lower
// failure's errno, EINVAL for no layer.
inline void expect_mtu_less_the_header(const qorl_data_stream_sink& layer, int64_t lower_mtu,
                                       int64_t too_small, int failure) {
    recording_sink::mtu = lower_mtu;
    EXPECT_EQ(layer.get_mtu(&layer), lower_mtu - 8);
    recording_sink::mtu = 8;
    EXPECT_EQ(layer.get_mtu(&layer), 0);
    recording_sink::mtu = too_small;
    errno = 0;
    EXPECT_EQ(layer.get_mtu(&layer), -1);
    EXPECT_EQ(errno, ERANGE);
    recording_sink::fail_with = failure;
    errno = 0;
    EXPECT_EQ(layer.get_mtu(&layer), -1);
    EXPECT_EQ(errno, failure);
    errno = 0;
    EXPECT_EQ(layer.get_mtu(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

// An upper layer that keeps what it is handed: the data, a copy of the
// metadata, the opaque pointer and errno at the call.
template <typename Metadata>
struct upper {
    std::vector<bytes> data;
    std::vector<Metadata> metadata;
    std::vector<const void*> opaques;
    std::vector<int> errors;
    qorl_data_stream_source source{this, on_data};

    static void on_data(const void* data, uint32_t size, const void* metadata, void* opaque) {
        auto* self = static_cast<upper*>(opaque);
        const auto* bytes_in = static_cast<const uint8_t*>(data);
        self->data.emplace_back(bytes_in, bytes_in + size);
        self->metadata.push_back(*static_cast<const Metadata*>(metadata));
        self->opaques.push_back(opaque);
        self->errors.push_back(errno);
    }
};

// A receive callback (on_data over the upper layer's source) hands a message
// shorter than its header on whole with the error flag and EBADMSG, and one
// damaged below on whole with the flag and errno as it was; neither names a
// session.
template <typename Metadata>
void expect_damaged_handed_on_whole(qorl_data_stream_on_data_fn on_data, uint32_t header_size,
                                    upper<Metadata>& up) {
    const bytes short_message(header_size - 1, 0x77);
    const qorl_data_stream_metadata below{nullptr, 0};
    errno = 0;
    on_data(short_message.data(), header_size - 1, &below, &up.source);
    ASSERT_EQ(up.data.size(), 1u);
    EXPECT_EQ(up.data[0], short_message);
    EXPECT_EQ(up.metadata[0].head.error, 1);
    EXPECT_EQ(up.metadata[0].session_id, 0u);
    EXPECT_EQ(up.errors[0], EBADMSG);

    const bytes whole(20, 0x01);
    const qorl_data_stream_metadata damaged{nullptr, 1};
    errno = 0;
    on_data(whole.data(), 20, &damaged, &up.source);
    ASSERT_EQ(up.data.size(), 2u);
    EXPECT_EQ(up.data[1], whole);
    EXPECT_EQ(up.metadata[1].head.error, 1);
    EXPECT_EQ(up.metadata[1].session_id, 0u);
    EXPECT_EQ(up.errors[1], 0);
}

}  // namespace qorl::testing::framing
