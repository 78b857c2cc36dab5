// The application template over a stand-in runtime, for what a real stack
// cannot be made to do: a task that fails to start while others run.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include "application.h"
#include "exit_flag.h"
#include "qorl/testing/testing.h"
#include "throttle.h"

namespace qorl::v6 {
namespace {

std::atomic<int> running_tasks{0};

// One source, one sink, 4 slots; its monitoring task starts, then the start
// of a second one fails as a thread that cannot be made would.
struct failing_start_runtime {
    static constexpr std::int64_t largest_framed_payload = 65527;
    struct Session {
        SessionConfiguration const* configuration = nullptr;
        std::atomic<std::uint64_t> sent{0};
        std::atomic<std::uint64_t> received{0};
        BandwidthThrottle throttle;
        bool get_tx_state() const { return false; }
        std::uint32_t get_payload_max_size() const { return 100; }
    };
    struct Sink {
        std::int64_t mtu() const { return 9000; }
        qorl_data_stream_sink const* get() const { return nullptr; }
    };
    struct Source {};
    struct Metadata {};

    static std::uint32_t payload_max_size(SessionConfiguration const&) { return 100; }
    static Metadata metadata_for(std::uint32_t) { return {}; }

    failing_start_runtime(ApplicationConfiguration const&, hw::v5::accelerator&,
                          hw::v5::core_tree&) {}

    void claim_slots(std::vector<std::uint32_t> const&) {}
    void open_session(std::uint32_t, Session&) {}
    void close_session(std::uint32_t) {}
    void discard_waiting() {}
    void close_open_sessions() noexcept {}
    bool is_tx_buffer_full(Session&, std::uint32_t) { return false; }
    template <typename Callable>
    int poll_source(std::size_t, Callable&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }
    template <typename Start>
    void create_monitoring_tasks(Start start) {
        start([] {
            ++running_tasks;
            while (!is_exit_requested()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            --running_tasks;
        });
        throw std::system_error(EAGAIN, std::generic_category(), "thread");
    }
    hw::v5::result<void> enable_safe_mode() { return hw::v5::result<void>::success(); }
    hw::v5::result<void> disable_safe_mode() { return hw::v5::result<void>::success(); }

    std::vector<Source> sources{1};
    std::vector<Sink> sinks{1};
    std::uint32_t session_count = 4;
    std::vector<Session> sessions{4};
    SenderWakes senders{1, 4};
};

TEST(application, a_task_that_fails_to_start_stops_the_running_ones_before_the_failure_leaves) {
    qorl::testing::sim_environment card;
    ApplicationConfiguration configuration;
    configuration.accelerator = "0";
    configuration.mode = ApplicationConfiguration::rx;
    // Run on a thread of its own, so that a run that never ends fails the
    // test instead of hanging it.
    auto outcome = std::async(std::launch::async, [&] {
        Application<failing_start_runtime> application(configuration);
        try {
            application.run();
        } catch (std::system_error const& error) {
            // Every task has ended by the time the failure is seen.
            return std::string(error.what()) + " with " + std::to_string(running_tasks.load()) +
                   " running";
        }
        return std::string("no failure");
    });
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(outcome.get(), "thread: Resource temporarily unavailable with 0 running");
    EXPECT_TRUE(is_exit_requested());
}

}  // namespace
}  // namespace qorl::v6
