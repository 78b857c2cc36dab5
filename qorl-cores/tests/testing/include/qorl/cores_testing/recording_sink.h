// A bottom layer of a sink chain for the framing tests: it keeps each message
// it is sent whole, with the metadata it came with, and answers an MTU; set
// fail_with to make both fail with that errno.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "qorl/cores_c/data_stream/sink.h"

namespace qorl::testing {

struct recording_sink {
    using bytes = std::vector<uint8_t>;

    static inline std::vector<bytes> messages;
    static inline std::vector<const void*> metadata;
    static inline int64_t mtu = 9000;
    static inline int fail_with = 0;

    static int send(const qorl_data_stream_sink* next, void* impl,
                    const qorl_data_stream_sink_buffer* buffers, const void* meta) {
        EXPECT_EQ(next, nullptr);
        EXPECT_EQ(impl, &messages);
        if (fail_with != 0) {
            errno = fail_with;
            return -1;
        }
        bytes message;
        for (auto* node = buffers; node != nullptr; node = node->next) {
            const auto* data = static_cast<const uint8_t*>(node->data);
            message.insert(message.end(), data, data + node->size);
        }
        messages.push_back(message);
        metadata.push_back(meta);
        return 0;
    }
    static int64_t get_mtu(const qorl_data_stream_sink*) {
        if (fail_with != 0) {
            errno = fail_with;
            return -1;
        }
        return mtu;
    }
    // A fresh sink: nothing kept, an MTU of 9000, no failure.
    static qorl_data_stream_sink sink() {
        messages.clear();
        metadata.clear();
        mtu = 9000;
        fail_with = 0;
        return qorl_data_stream_sink{nullptr, &messages, send, get_mtu};
    }
};

}  // namespace qorl::testing
