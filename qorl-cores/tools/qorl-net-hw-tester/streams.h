// The tester's ends of a stack's data streams: a sink chain per
// CPU-to-accelerator stream that frames messages for the stack, and a source
// per accelerator-to-CPU stream that hands each message with its protocol's
// metadata to a callable.
#pragma once

#include <qorl/cores_c/tcp_data_stream.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qorl/hw/v5/hw.h"
#include "qorl/v6/data_stream.h"
#include "qorl/v6/lookup.h"
#include "qorl/v6/tcp.h"

namespace qorl::v6 {

// A message that a protocol layer could not take apart (its error flag set)
// is a fault of the stream, never data of a session.
[[noreturn]] void throw_damaged_message(std::uint32_t size);

// Drops every message waiting on a stream: polls until a poll finds none, for
// at most a second (a stream that never runs dry is left as it is then).
// Throws when a poll fails.
void discard_waiting(hw::v5::a2c_stream const& stream);

inline bool is_damaged(const void* metadata) {
    return metadata != nullptr &&
           static_cast<qorl_data_stream_metadata const*>(metadata)->error != 0;
}

// The stream, its bottom sink and a protocol sink over it; both records keep
// their addresses when the holder moves.
template <auto CreateProtocolSink>
class ProtocolSink {
  public:
    explicit ProtocolSink(hw::v5::c2a_stream&& stream)
        : stream_(std::move(stream)),
          lower_(take(data_stream::create_sink(stream_))),
          upper_(take(CreateProtocolSink(lower_))) {}
    ProtocolSink(ProtocolSink&&) noexcept = default;
    ProtocolSink& operator=(ProtocolSink&&) noexcept = default;

    // What try_to_send_data sends through.
    qorl_data_stream_sink const* get() const { return upper_.get(); }
    // The largest payload the chain frames in one message, or -1 with errno.
    std::int64_t mtu() const { return upper_.mtu(); }

  private:
    static data_stream::sink take(hw::v5::result<data_stream::sink> made) {
        return std::move(made.access_value_or_throw());
    }

    hw::v5::c2a_stream stream_;
    data_stream::sink lower_;
    data_stream::sink upper_;
};

// A stream and the protocol layer that takes its messages apart: OnData fills
// the protocol's Metadata, from which Delivery::call hands the callable what
// the protocol gives of each message, with the payload.
template <typename Metadata, qorl_data_stream_on_data_fn OnData, typename Delivery>
class ProtocolSource {
  public:
    explicit ProtocolSource(hw::v5::a2c_stream&& stream) : stream_(std::move(stream)) {}

    // Polls once; the callable is called for each message. The poll's
    // result; an exception of the callable is raised after the poll.
    template <typename Callable>
    int poll_once(Callable& callable) {
        auto inner = [&callable](const std::uint8_t* data, std::uint32_t size,
                                 const void* metadata) {
            if (is_damaged(metadata)) {
                throw_damaged_message(size);
            }
            Delivery::call(callable, *static_cast<Metadata const*>(metadata), data, size);
        };
        // Held by value, not referred to: a runtime's wrapper around the
        // callable then costs no extra load a message.
        data_stream::functor_source<decltype(inner)> upper(inner);
        data_stream::source const lower(upper.get(), OnData);
        int const result = data_stream::poll_once(stream_, lower);
        int const saved = errno;
        upper.rethrow_if_failed();
        errno = saved;
        return result;
    }

    void discard_waiting() const { v6::discard_waiting(stream_); }

  private:
    hw::v5::a2c_stream stream_;
};

// The metadata a session's messages are sent with.
template <typename Metadata>
Metadata metadata_of_session(std::uint32_t session_id) {
    Metadata metadata{};
    metadata.head.lower_metadata = nullptr;
    metadata.head.error = 0;
    metadata.session_id = session_id;
    metadata.opcode = 0;
    return metadata;
}

using TcpSink = ProtocolSink<&tcp::create_sink>;
// callable(session id, data, size) for each message.
struct by_session {
    template <typename Callable>
    static void call(Callable& callable, qorl_tcp_metadata const& metadata,
                     const std::uint8_t* data, std::uint32_t size) {
        callable(metadata.session_id, data, size);
    }
};
using TcpSource = ProtocolSource<qorl_tcp_metadata, &qorl_tcp_on_data, by_session>;

// One end (a Source or a Sink) over each Stream of the stack's data streams,
// in the accelerator's order of its streams.
template <typename End, typename Stream, typename Descriptors>
std::vector<End> get_stream_ends(Descriptors const& descriptors, std::uint32_t stack_index,
                                 std::string const& prefix) {
    std::vector<Stream> streams =
        get_data_streams<Stream>(descriptors, stack_index, prefix, "DATA");
    std::vector<End> ends;
    ends.reserve(streams.size());
    for (auto& stream : streams) {
        ends.emplace_back(std::move(stream));
    }
    return ends;
}

template <typename Source>
std::vector<Source> get_sources(hw::v5::accelerator& accelerator, std::uint32_t stack_index,
                                std::string const& prefix) {
    return get_stream_ends<Source, hw::v5::a2c_stream>(accelerator.enumerate_a2c_streams(),
                                                       stack_index, prefix);
}

template <typename Sink>
std::vector<Sink> get_sinks(hw::v5::accelerator& accelerator, std::uint32_t stack_index,
                            std::string const& prefix) {
    return get_stream_ends<Sink, hw::v5::c2a_stream>(accelerator.enumerate_c2a_streams(),
                                                     stack_index, prefix);
}

}  // namespace qorl::v6
