// Code written against the sink header alone finds the receive side there
// too: the source record and its poll.
#include <gtest/gtest.h>

#include <cerrno>

#include "qorl/cores_c/data_stream/sink.h"

namespace {

TEST(sink_header, declares_the_source_record_and_its_poll) {
    qorl_data_stream_source source{nullptr, [](const void*, uint32_t, const void*, void*) {}};
    errno = 0;
    EXPECT_EQ(qorl_data_stream_hw_source_poll_once(nullptr, &source), -1);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
