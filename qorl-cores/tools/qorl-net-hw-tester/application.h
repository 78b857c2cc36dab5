// The tester's engine over one stack runtime (TCP or UDP): opens the
// configured sessions on the stack's slots, runs the tasks of the transfer
// mode on threads of their own and waits for all of them.
#pragma once

#include <qorl/cores_c/data_stream/sink.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <iostream>
#include <list>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "configuration.h"
#include "exit_flag.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/v6/lookup.h"
#include "sender_wake.h"
#include "slots.h"

namespace qorl::v6 {

// Whether a message that starts at stream offset `offset` holds the pattern
// as far as the session's verify setting looks.
bool is_rx_data_valid(SessionConfiguration const& configuration, std::uint64_t offset,
                      const std::uint8_t* data, std::uint32_t size);

// Fills data with the pattern of a stream from offset on.
void fill_pattern(std::uint8_t* data, std::size_t size, std::uint64_t offset);

// Writes one whole line on standard output and flushes it, so that lines of
// several threads never mix.
void print_line(std::string const& line);

// Byte i of the pattern is i mod 256; a send at stream offset x starts at
// index x mod 256. A message is at most 65535 bytes (its 16-bit size), so
// no send reads beyond the first 65535 + 255 bytes: a pattern of 32 MiB
// would cost a short run's start most of its time, filling bytes never read.
constexpr std::size_t pattern_size = 65536 + 256;
static_assert(pattern_size - 255 >= 65535);

// How often a delayed close, or a sending task asleep, looks at the exit
// flag, which a signal handler sets and so cannot wake a waiting thread.
constexpr std::chrono::milliseconds exit_poll_period{10};

// How long a sending task that finds nothing to send polls on before it
// sleeps: credit comes back within microseconds while the card keeps up.
constexpr std::chrono::microseconds sender_spin_time{30};

// A stream whose ring is full is polled for a while, then napped on
// ring_full_nap at a time: nothing tells when the card takes from it, and a
// ring holds far more than the card takes in a nap. Only on two processors
// or fewer is the while short: there the polling keeps the card's own
// threads from a processor, where elsewhere a nap would only cost time.
constexpr std::chrono::microseconds ring_full_spin_time{1000};
constexpr std::chrono::microseconds ring_full_spin_time_few{10};
constexpr std::chrono::microseconds ring_full_nap{20};

template <typename Runtime>
class Application {
  public:
    explicit Application(ApplicationConfiguration const& configuration)
        : configuration_(configuration),
          accelerator_(create_accelerator(configuration.accelerator)),
          mmio_(get_first_mmio(accelerator_)),
          core_tree_(hw::v5::enumerate_cores(mmio_)),
          pattern_(pattern_size, 0),
          runtime_(configuration, accelerator_, core_tree_) {
        if (runtime_.session_count < configuration.sessions.size()) {
            throw std::runtime_error(
                "Requested more sessions (" + std::to_string(configuration.sessions.size()) +
                ") than stack capability (" + std::to_string(runtime_.session_count) + ")");
        }
        check_message_sizes();
        fill_pattern(pattern_.data(), pattern_.size(), 0);
    }

    Application(Application const&) = delete;
    Application& operator=(Application const&) = delete;

    ~Application() {
        // Tasks end only through the exit flag: never leave with one running.
        if (!tasks_.empty()) {
            request_exit();
            runtime_.senders.notify_all();
            drain();
        }
    }

    void run() {
        print_line("Starting..");
        // A stack family without safe mode (ENOSYS) runs on; a card that
        // failed to set it does not run as if it had.
        auto const safe_mode =
            configuration_.safe_mode ? runtime_.enable_safe_mode() : runtime_.disable_safe_mode();
        if (safe_mode.failed && safe_mode.error != std::errc::function_not_supported) {
            throw std::system_error(safe_mode.error);
        }
        // Whatever an earlier run left on the stack's streams is not this
        // run's.
        runtime_.discard_waiting();
        try {
            switch (configuration_.mode) {
                case ApplicationConfiguration::rx:
                    run_rx();
                    break;
                case ApplicationConfiguration::tx:
                    run_tx();
                    break;
                case ApplicationConfiguration::both:
                    run_rxtx();
                    break;
                case ApplicationConfiguration::loopback:
                    run_loopback();
                    break;
            }
        } catch (...) {
            // Sessions left open on the card would refuse the next run.
            runtime_.close_open_sessions();
            throw;
        }
        // A run stopped by a signal may leave sessions open.
        runtime_.close_open_sessions();
    }

    // Closes a slot now (in the calling thread) or after the delay (in a task
    // of its own, waited for like the others).
    void close_session(std::uint32_t slot, std::chrono::milliseconds delay) {
        if (delay.count() == 0) {
            runtime_.close_session(slot);
            return;
        }
        start_task([this, slot, delay] {
            // The end of the run (a first signal, a failed task) closes at
            // once: nothing would wait for the rest of the delay.
            auto const deadline = std::chrono::steady_clock::now() + delay;
            for (auto now = std::chrono::steady_clock::now();
                 now < deadline && !is_exit_requested(); now = std::chrono::steady_clock::now()) {
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    deadline - now, exit_poll_period));
            }
            runtime_.close_session(slot);
        });
    }

    // Sends one message of a session: success, EAGAIN when the stack has no
    // room for it, ECANCELED when exit was requested while retrying.
    std::error_code try_to_send_data(std::uint32_t slot, const std::uint8_t* data,
                                     std::uint32_t size) {
        auto& session = runtime_.sessions.at(slot);
        if (runtime_.is_tx_buffer_full(session, size)) {
            return std::make_error_code(std::errc::resource_unavailable_try_again);
        }
        auto const share = share_of(runtime_.session_count, sink_count());
        auto const& sink = runtime_.sinks.at(slot / share);
        std::chrono::steady_clock::time_point full_since{};
        static auto const full_spin = spin_time(ring_full_spin_time, ring_full_spin_time_few);
        for (;;) {
            if (is_exit_requested()) {
                return std::make_error_code(std::errc::operation_canceled);
            }
            auto const metadata = Runtime::metadata_for(slot);
            qorl_data_stream_sink_buffer const buffer{data, size, nullptr};
            if (qorl_data_stream_sink_send_io_vec(sink.get(), &buffer, &metadata) == 0) {
                break;
            }
            if (errno != EAGAIN) {
                throw std::system_error(errno, std::generic_category(), "sink::send()");
            }
            // The stream's ring is full until the card takes from it.
            auto const now = std::chrono::steady_clock::now();
            if (full_since == std::chrono::steady_clock::time_point{}) {
                full_since = now;
            }
            if (now - full_since < full_spin) {
                cpu_relax();
            } else {
                std::this_thread::sleep_for(ring_full_nap);
            }
        }
        std::uint64_t const sent = session.sent.load(std::memory_order_relaxed) + size;
        session.sent.store(sent, std::memory_order_relaxed);
        SessionConfiguration const& configuration = *session.configuration;
        if (sent == configuration.size.bytes &&
            configuration.shutdown_policy == SessionConfiguration::send_complete) {
            close_session(slot, configuration.close_delay);
        }
        return {};
    }

  private:
    std::uint32_t sink_count() const { return static_cast<std::uint32_t>(runtime_.sinks.size()); }
    std::uint32_t source_count() const {
        return static_cast<std::uint32_t>(runtime_.sources.size());
    }

    // A message that the stack's streams cannot frame is refused before any
    // session opens.
    void check_message_sizes() const {
        std::int64_t largest = Runtime::largest_framed_payload;
        for (auto const& sink : runtime_.sinks) {
            std::int64_t const mtu = sink.mtu();
            if (mtu < 0) {
                throw std::system_error(errno, std::generic_category(), "sink::get_mtu()");
            }
            largest = std::min(largest, mtu);
        }
        for (std::size_t line = 0; line < configuration_.sessions.size(); ++line) {
            std::uint64_t const payload = Runtime::payload_max_size(configuration_.sessions[line]);
            if (payload > static_cast<std::uint64_t>(largest)) {
                throw std::runtime_error("Session of line " + std::to_string(line + 1) +
                                         " sends messages of " + std::to_string(payload) +
                                         " bytes, more than the " + std::to_string(largest) +
                                         " bytes a message of the stack's data streams can carry");
            }
        }
    }

    void run_rx() {
        open_sessions(source_count());
        print_line("Started.");
        run_tasks([this] {
            create_rx_data_polling_tasks();
            runtime_.create_monitoring_tasks(starter());
        });
    }

    void run_tx() {
        open_sessions(sink_count());
        print_line("Started.");
        run_tasks([this] {
            create_tx_data_sending_tasks();
            runtime_.create_monitoring_tasks(starter());
        });
    }

    void run_rxtx() {
        open_sessions(source_count());
        print_line("Started.");
        run_tasks([this] {
            create_tx_data_sending_tasks();
            create_rx_data_polling_tasks();
            runtime_.create_monitoring_tasks(starter());
        });
    }

    void run_loopback() {
        if (source_count() != sink_count()) {
            throw std::runtime_error("--mode=lookpack requires that a2c stream(s) count (" +
                                     std::to_string(source_count()) +
                                     ") equals c2a stream(s) count (" +
                                     std::to_string(sink_count()) + ")");
        }
        open_sessions(sink_count());
        print_line("Started.");
        run_tasks([this] {
            create_loopback_data_polling_tasks();
            runtime_.create_monitoring_tasks(starter());
        });
    }

    void open_sessions(std::uint32_t stream_count) {
        auto const& sessions = configuration_.sessions;
        std::vector<std::uint32_t> const slots =
            spread_sessions(runtime_.session_count, stream_count, sessions.size());
        runtime_.claim_slots(slots);
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            auto& record = runtime_.sessions.at(slots.at(i));
            record.configuration = &sessions[i];
            runtime_.open_session(slots[i], record);
        }
    }

    // Starts the tasks; should one fail to start, the others are stopped and
    // waited for before the failure leaves.
    template <typename Start>
    void run_tasks(Start start) {
        try {
            start();
        } catch (...) {
            request_exit();
            drain();
            throw;
        }
        wait_for_tasks_completion();
    }

    void create_tx_data_sending_tasks() {
        for (std::size_t k = 0; k < runtime_.sinks.size(); ++k) {
            start_task([this, k] { tx_task(k); });
        }
    }
    void create_rx_data_polling_tasks() {
        for (std::size_t k = 0; k < runtime_.sources.size(); ++k) {
            start_task([this, k] { rx_task(k); });
        }
    }
    void create_loopback_data_polling_tasks() {
        for (std::size_t k = 0; k < runtime_.sources.size(); ++k) {
            start_task([this, k] { loopback_task(k); });
        }
    }

    // A task on a thread of its own; its failure requests exit and is kept
    // in its future.
    template <typename Body>
    void start_task(Body body) {
        std::lock_guard<std::mutex> lock(tasks_mutex_);
        tasks_.push(std::async(std::launch::async, [this, body = std::move(body)] {
            // A task that ends (the run over, a failure, a delayed close)
            // may be what a sleeping sender waits for.
            struct wake_senders {
                Runtime& runtime;
                ~wake_senders() { runtime.senders.notify_all(); }
            } const wake{runtime_};
            try {
                body();
            } catch (...) {
                request_exit();
                throw;
            }
        }));
    }

    auto starter() {
        // Called through this: clang sees no use of the capture in a generic
        // lambda that a runtime never calls, and warns.
        return [this](auto body) { this->start_task(std::move(body)); };
    }

    // Waits for every task, those started meanwhile too, then raises the
    // failure of the earliest-started one that failed.
    void wait_for_tasks_completion() {
        std::list<std::future<void>> done = wait_all();
        for (auto& future : done) {
            future.get();
        }
    }

    // Waits for every task and forgets their outcomes.
    void drain() noexcept {
        try {
            wait_all();
        } catch (...) {
        }
    }

    std::list<std::future<void>> wait_all() {
        std::list<std::future<void>> done;
        for (;;) {
            std::future<void> next;
            {
                std::lock_guard<std::mutex> lock(tasks_mutex_);
                if (tasks_.empty()) {
                    break;
                }
                next = std::move(tasks_.front());
                tasks_.pop();
            }
            next.wait();
            done.push_back(std::move(next));
        }
        return done;
    }

    // What one pass over a share did.
    struct pass_outcome {
        bool sent = false;
        // The earliest moment a session held back by its rate may send again.
        std::chrono::steady_clock::time_point throttled_until =
            std::chrono::steady_clock::time_point::max();
    };

    pass_outcome send_pass(std::uint64_t first, std::uint64_t last) {
        pass_outcome outcome;
        for (std::uint64_t slot = first; slot < last; ++slot) {
            auto& session = runtime_.sessions[slot];
            if (!session.get_tx_state()) {
                continue;
            }
            std::uint64_t const sent = session.sent.load(std::memory_order_relaxed);
            std::uint64_t const remaining = session.configuration->size.bytes - sent;
            if (remaining == 0) {
                continue;
            }
            std::uint64_t const allowed = session.throttle.theoretical_sent_bytes();
            if (allowed <= sent) {
                outcome.throttled_until =
                    std::min(outcome.throttled_until, session.throttle.next_allowance(sent));
                continue;
            }
            std::uint64_t const offset = sent % 256;
            std::uint64_t const chunk = std::min<std::uint64_t>(
                {session.get_payload_max_size(), pattern_size - offset, remaining, allowed - sent});
            if (try_to_send_data(static_cast<std::uint32_t>(slot), pattern_.data() + offset,
                                 static_cast<std::uint32_t>(chunk)) == std::error_code{}) {
                outcome.sent = true;
            }
        }
        return outcome;
    }

    // Polls its share with no system call while there is something to send
    // or credit may come back any moment; after sender_spin_time without a
    // send it sleeps until the runtime reports an event of its sessions, a
    // task ends, a session held back by its rate may send, or for at most
    // exit_poll_period (a signal wakes nobody).
    void tx_task(std::size_t k) {
        using clock = std::chrono::steady_clock;
        std::uint32_t const count = runtime_.session_count;
        std::uint32_t const share = share_of(count, sink_count());
        std::uint64_t const first = static_cast<std::uint64_t>(k) * share;
        std::uint64_t const last = std::min<std::uint64_t>(first + share, count);
        SenderWake& wake = runtime_.senders.of_task(k);
        bool idle = false;
        clock::time_point idle_since{};
        while (!is_exit_requested()) {
            if (send_pass(first, last).sent) {
                idle = false;
                continue;
            }
            auto now = clock::now();
            if (!idle) {
                idle = true;
                idle_since = now;
            }
            if (now - idle_since < sender_spin_time) {
                cpu_relax();
                continue;
            }
            // Read before the last look: an event after that look changes it,
            // and the wait then returns at once.
            std::uint32_t const seen = wake.generation();
            if (is_exit_requested()) {
                break;
            }
            pass_outcome const last_look = send_pass(first, last);
            if (last_look.sent) {
                idle = false;
                continue;
            }
            now = clock::now();
            if (last_look.throttled_until - now < sender_spin_time) {
                // The rate allows more so soon that a sleep would overshoot.
                cpu_relax();
                continue;
            }
            wake.wait(seen, std::min<clock::time_point>(last_look.throttled_until,
                                                        now + exit_poll_period) -
                                now);
        }
    }

    void rx_task(std::size_t k) {
        auto receive = [this](std::uint32_t slot, const std::uint8_t* data, std::uint32_t size) {
            auto& session = runtime_.sessions.at(slot);
            if (session.configuration == nullptr) {
                throw std::runtime_error("Unexpected message on session " + std::to_string(slot));
            }
            SessionConfiguration const& configuration = *session.configuration;
            std::uint64_t const offset = session.received.load(std::memory_order_relaxed);
            if (!is_rx_data_valid(configuration, offset, data, size)) {
                throw std::runtime_error("Corrupted data session " + std::to_string(slot));
            }
            std::uint64_t const received = offset + size;
            session.received.store(received, std::memory_order_relaxed);
            if (received > configuration.size.bytes) {
                throw std::runtime_error("Overrun bytes on session " + std::to_string(slot));
            }
            if (received == configuration.size.bytes &&
                configuration.shutdown_policy == SessionConfiguration::receive_complete) {
                close_session(slot, configuration.close_delay);
            }
        };
        poll_loop(k, receive);
    }

    void loopback_task(std::size_t k) {
        auto echo = [this](std::uint32_t slot, const std::uint8_t* data, std::uint32_t size) {
            auto& session = runtime_.sessions.at(slot);
            if (session.configuration == nullptr) {
                throw std::runtime_error("Unexpected message on session " + std::to_string(slot));
            }
            while (!is_exit_requested()) {
                if (try_to_send_data(slot, data, size) !=
                    std::errc::resource_unavailable_try_again) {
                    break;
                }
            }
        };
        poll_loop(k, echo);
    }

    template <typename Callable>
    void poll_loop(std::size_t k, Callable& callable) {
        while (!is_exit_requested()) {
            if (runtime_.poll_source(k, callable) < 0) {
                throw std::system_error(errno, std::generic_category());
            }
        }
    }

    ApplicationConfiguration const& configuration_;
    hw::v5::accelerator accelerator_;
    hw::v5::mmio mmio_;
    hw::v5::core_tree core_tree_;
    std::vector<std::uint8_t> pattern_;
    Runtime runtime_;
    std::mutex tasks_mutex_;
    std::queue<std::future<void>> tasks_;
};

}  // namespace qorl::v6
