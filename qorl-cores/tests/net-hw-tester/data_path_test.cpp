// The data-path wrappers on the default card: sinks keep their records'
// addresses, sources hand any callable the protocol's metadata, a callable's
// exception waits for the poll to return, stack and session handles.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorl/hw/v5/hw.h"
#include "qorl/testing/testing.h"
#include "qorl/v6/data_stream.h"
#include "qorl/v6/lookup.h"
#include "qorl/v6/tcp.h"
#include "qorl/v6/udp.h"
#include "streams.h"
#include "udp_runtime.h"

namespace qorl::v6 {
namespace {

class data_path : public qorl::testing::sim_test {
  protected:
    hw::v5::accelerator accelerator_ = create_accelerator("0");
    hw::v5::mmio mmio_ = get_first_mmio(accelerator_);
    hw::v5::core_tree tree_ = hw::v5::enumerate_cores(mmio_);
};

TEST_F(data_path, sinks_of_a_stack_move_into_a_vector_and_keep_their_chain) {
    std::vector<TcpSink> sinks = get_sinks<TcpSink>(accelerator_, 0, "TCP");
    ASSERT_EQ(sinks.size(), 2u);
    qorl_data_stream_sink const* framing = sinks[0].get();
    qorl_data_stream_sink const* lower = framing->next_sink;
    std::vector<TcpSink> moved;
    for (auto& sink : sinks) {
        moved.push_back(std::move(sink));  // the vector grows, the records stay
    }
    EXPECT_EQ(moved[0].get(), framing);
    EXPECT_EQ(moved[0].get()->next_sink, lower);
    EXPECT_EQ(sinks[0].get(), nullptr);
    // The stream's MTU less the 8-byte header.
    EXPECT_EQ(moved[0].mtu(), 9000 - 8);
    EXPECT_EQ(get_sources<UdpSource>(accelerator_, 0, "UDP").size(), 2u);
    EXPECT_EQ(get_sinks<UdpSink>(accelerator_, 1, "UDP").size(), 2u);
}

TEST_F(data_path, a_callables_exception_is_raised_once_the_poll_has_returned) {
    // Two messages of slot 3 on the ULL stack's first stream, pushed as the
    // stack would deliver them.
    std::vector<hw::v5::a2c_stream> streams = get_data_streams<hw::v5::a2c_stream>(
        accelerator_.enumerate_a2c_streams(), 0, "TCP", "DATA");
    for (char const* hex : {"000a0100030000004142", "000a0100030000004344"}) {
        qorl::testing::program_result const pushed =
            qorl::testing::run_program(qorl::testing::program_path("qorl-sim"),
                                       {"push", "TCP0_CHAN0_DATA", hex}, sim_.variables());
        ASSERT_EQ(pushed.status, 0) << pushed.err;
    }
    TcpSource source(std::move(streams[0]));
    int calls = 0;
    std::string seen;
    auto failing = [&](std::uint32_t slot, const std::uint8_t* data, std::uint32_t size) {
        ++calls;
        seen += std::to_string(slot) + ":" + std::string(reinterpret_cast<char const*>(data), size);
        throw std::runtime_error("refused");
    };
    EXPECT_THROW(
        {
            try {
                source.poll_once(failing);
            } catch (std::runtime_error const& error) {
                EXPECT_STREQ(error.what(), "refused");
                throw;
            }
        },
        std::runtime_error);
    // The message after the failure was taken from the stream, not handed on.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, "3:AB");
    int none = 0;
    auto count = [&](std::uint32_t, const std::uint8_t*, std::uint32_t) { ++none; };
    EXPECT_GE(source.poll_once(count), 0);
    EXPECT_EQ(none, 0);
}

TEST_F(data_path, stack_and_session_handles) {
    tcp::session kept = [&] {
        tcp::tcp stack(find_tcp_core(tree_, 0));
        EXPECT_EQ(stack.get_session_count(), 32u);
        auto beyond = stack.get_session(32);
        EXPECT_TRUE(beyond.failed);
        EXPECT_EQ(beyond.error.value(), ERANGE);
        auto session = stack.get_session(5);
        return session.access_value_or_throw();
    }();
    // The session keeps the stack handle after its stack object has gone.
    auto state = kept.get_state();
    ASSERT_FALSE(state.failed) << state.error.message();
    EXPECT_EQ(state.access_value_or_throw(), QORL_TCP_STATE_CLOSED);

    EXPECT_THROW(
        {
            try {
                tcp::tcp not_a_stack(tree_.root());
            } catch (std::system_error const& error) {
                EXPECT_EQ(std::string(error.what()),
                          std::string("Failed to create tcp: ") + std::strerror(EINVAL));
                throw;
            }
        },
        std::system_error);
    EXPECT_THROW(udp::udp(tree_.root()), std::system_error);

    udp::udp stack(find_udp_core(tree_, 0));
    EXPECT_GT(stack.get_rx_session_count(), 0u);
    auto rx = stack.get_rx_session(0);
    ASSERT_FALSE(rx.failed);
    auto const rx_state = rx.access_value_or_throw().get_state();
    EXPECT_EQ(rx_state.access_value_or_throw(), 0u);
}

TEST_F(data_path, an_event_callables_exception_waits_for_the_feed_to_return) {
    int errors = 0;
    tcp::context events([](std::uint32_t, qorl_tcp_state, const qorl_tcp_state_info*) {},
                        [](std::uint32_t, std::uint32_t) {},
                        [&] {
                            ++errors;
                            throw std::logic_error("from the error callable");
                        });
    tcp::context moved = std::move(events);  // the callables move with it
    std::uint8_t const short_event[4] = {0, 4, 1, 0};
    qorl_data_stream_metadata const head{nullptr, 0};
    qorl_tcp_context_on_emi_data(short_event, sizeof short_event, &head, moved.get());
    qorl_tcp_context_on_emi_data(short_event, sizeof short_event, &head, moved.get());
    EXPECT_EQ(errors, 1);  // the second waits: the first failure is pending
    EXPECT_THROW(moved.rethrow_if_failed(), std::logic_error);
    moved.rethrow_if_failed();  // raised once
    qorl_tcp_context_on_emi_data(short_event, sizeof short_event, &head, moved.get());
    EXPECT_EQ(errors, 2);
    EXPECT_THROW(moved.rethrow_if_failed(), std::logic_error);
}

}  // namespace
}  // namespace qorl::v6
