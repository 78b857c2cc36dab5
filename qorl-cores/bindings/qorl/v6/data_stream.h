// Owners of the data-stream records of libqorl-cores-c: sinks that keep a
// fixed address (a sink stacked on one points to it), and sources that hand
// each received message to any callable.
#pragma once

#include <qorl/cores_c/data_stream/sink.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "qorl/hw/v5/hw.h"
#include "qorl/hw/v5/result.h"

namespace qorl::v6::data_stream {

// One sink record on the heap; move only. A moved-from sink holds nothing.
class sink {
  public:
    explicit sink(qorl_data_stream_sink const& filled)
        : record_(std::make_unique<qorl_data_stream_sink>(filled)) {}
    sink(sink&&) noexcept = default;
    sink& operator=(sink&&) noexcept = default;

    // The record handed to qorl_data_stream_sink_send_io_vec and to the
    // layers stacked on this one; null once moved from.
    qorl_data_stream_sink const* get() const { return record_.get(); }

    // The largest payload the chain takes in one message, or -1 with errno.
    std::int64_t mtu() const { return record_->get_mtu(record_.get()); }

  private:
    std::unique_ptr<qorl_data_stream_sink> record_;
};

namespace detail {

// Fills a zeroed record with make and hands it out as a sink.
template <typename Make>
hw::v5::result<sink> make_sink(Make&& make) {
    qorl_data_stream_sink record{};
    if (std::forward<Make>(make)(&record) != 0) {
        return hw::v5::result<sink>::failure();
    }
    return hw::v5::result<sink>::success(sink(record));
}

}  // namespace detail

// The bottom of a chain over a CPU-to-accelerator stream, which must outlive
// it.
inline hw::v5::result<sink> create_sink(hw::v5::c2a_stream& stream) {
    return detail::make_sink([&](qorl_data_stream_sink* record) {
        return qorl_data_stream_sink_from_qorl_hw_stream(record, stream.get());
    });
}

// The record {opaque, on_data} that a poll or a protocol layer calls.
class source {
  public:
    source(void* opaque, qorl_data_stream_on_data_fn on_data) : record_{opaque, on_data} {}
    source(source const&) = delete;
    source& operator=(source const&) = delete;
    virtual ~source() = default;

    qorl_data_stream_source const* get() const { return &record_; }
    qorl_data_stream_source* get() { return &record_; }

  private:
    qorl_data_stream_source record_;
};

// A source over a callable taking (data, size, metadata). F is usually a
// reference type, so the callable is referred to, not copied.
//
// The callable runs inside the C libraries' frames, which an exception must
// never unwind: the first one it raises is kept, the messages after it in
// the same poll are dropped, and rethrow_if_failed raises it once the poll
// has returned.
template <typename F>
class functor_source : public source {
  public:
    explicit functor_source(F handler)
        : source(this, &functor_source::on_data), handler_(std::forward<F>(handler)) {}

    static void on_data(const void* data, std::uint32_t size, const void* metadata,
                        void* opaque) noexcept {
        auto* self = static_cast<functor_source*>(opaque);
        if (self->failure_) {
            return;
        }
        try {
            self->handler_(static_cast<const std::uint8_t*>(data), size, metadata);
        } catch (...) {
            self->failure_ = std::current_exception();
        }
    }

    void rethrow_if_failed() const {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

  private:
    F handler_;
    std::exception_ptr failure_;
};

// Polls a stream once with a source record: 0 or more, or negative with errno.
inline int poll_once(hw::v5::a2c_stream const& stream, source const& from) {
    return qorl_data_stream_hw_source_poll_once(stream.get(), from.get());
}

}  // namespace qorl::v6::data_stream
