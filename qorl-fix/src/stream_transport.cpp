// The records of the FIX engine's streams: TCP and FIX events split by kind on
// the way in, the FixSinkHeader put in front of each message on the way out.
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "qorl/fix/acceptor.h"
#include "qorl/fix/transport.h"
#include "qorl/log/log.h"

// A macro rather than a function, so that file, line and function name are those of the place that
// logs.
#define FIX_LOG(level, ...) qorl_log_log((level), __FILE__, __LINE__, __func__, __VA_ARGS__)

namespace qorl::fix {

namespace {

// Missing metadata counts as no error. Anything else passed here must begin with a
// qorl_data_stream_metadata, as the pointer is cast unchecked.
uint8_t error_flag(const void* metadata) {
    return metadata == nullptr ? 0 : static_cast<const qorl_data_stream_metadata*>(metadata)->error;
}

// A sink that cannot be created throws, and so LowLevelTransport's constructor fails with it.
v6::data_stream::sink bottom_sink(hw::v5::c2a_stream& stream) {
    auto made = v6::data_stream::create_sink(stream);
    return std::move(made.access_value_or_throw());
}

}  // namespace

void FixSource::operator()(const uint8_t* data, uint32_t size, const void* metadata) {
    if (qorl_log_is_kept(3)) {
        FIX_LOG(3, "FIX event is: '%s'", _hexdump(data, size).c_str());
    }
    // Checked before the header is copied out: 12 bytes are refused, 13 go on. Under
    // AnyEventSource the exception is caught and logged, and the record is dropped.
    if (size <= 12) {
        throw std::runtime_error("Bad FIX message from hw to sw");
    }
    FixSourceMetadata event{{metadata, error_flag(metadata)}, {}};
    std::memcpy(&event.header, data, sizeof event.header);
    // The event lives on this stack frame, so the acceptor may use its pointer only during the
    // call.
    acceptor.on_fix_event(data + sizeof event.header,
                          static_cast<uint32_t>(size - sizeof event.header), &event);
}

void AnyEventSource::operator()(const uint8_t* data, uint32_t size, const void* metadata) noexcept {
    // An error here must end the record, not the application: the poll that
    // delivers it cannot let an exception out, and the records after it
    // still count.
    try {
        dispatch(data, size, metadata);
    } catch (const std::exception& e) {
        FIX_LOG(0, "Dropped a record from hw to sw: %s", e.what());
    } catch (...) {
        FIX_LOG(0, "Dropped a record from hw to sw: unknown error");
    }
}

// The first byte gives the kind and the rest is the payload: a 21-byte record of kind 1 hands 20
// bytes to the FIX source. Kinds other than 0 and 1 are ignored without an error.
void AnyEventSource::dispatch(const uint8_t* data, uint32_t size, const void* metadata) {
    if (size == 0) {
        throw std::runtime_error("Bad message from hw to sw");
    }
    const AnyEventMetadata record{{metadata, error_flag(metadata)}, data[0]};
    FIX_LOG(3, "Received message with size %zu and type %u", static_cast<size_t>(size - 1),
            record.kind);
    if (record.kind == 0) {
        qorl_tcp_context_on_emi_data(data + 1, size - 1, &record, tcp.get());
    } else if (record.kind == 1) {
        fix(data + 1, size - 1, &record);
    }
}

// The record keeps a plain pointer to the lower sink, which must outlive it. Being on the heap,
// the record keeps its address even if its owner is moved.
FixSink::FixSink(const v6::data_stream::sink& lower)
    : lower(lower), record(std::make_unique<qorl_data_stream_sink>(_make_sink(lower.get()))) {}

qorl_data_stream_sink FixSink::_make_sink(const qorl_data_stream_sink* next) {
    return {next, nullptr, &FixSink::send_io_vec, &FixSink::get_mtu};
}

int FixSink::send(const qorl_data_stream_sink_buffer* buffers,
                  const FixSinkMetadata* metadata) const {
    return qorl_data_stream_sink_send_io_vec(record.get(), buffers, metadata);
}

// Puts the header in front by linking a new first buffer to the caller's list, so the payload is
// not copied. That buffer is on the stack and is gone once the call returns. The lower sink gets
// its own metadata, taken from the message's.
int FixSink::send_io_vec(const qorl_data_stream_sink* next, void*,
                         const qorl_data_stream_sink_buffer* buffers, const void* metadata) {
    if (metadata == nullptr || buffers == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const auto* message = static_cast<const FixSinkMetadata*>(metadata);
    const qorl_data_stream_sink_buffer head{&message->header, sizeof message->header, buffers};
    return qorl_data_stream_sink_send_io_vec(next, &head, message->head.lower_metadata);
}

int64_t FixSink::get_mtu(const qorl_data_stream_sink* sink) {
    if (sink == nullptr || sink->next_sink == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return sink->next_sink->get_mtu(sink->next_sink);
}

// The bottom sink is made from this->c2a because the parameter of the same name has been moved
// from by then. The callbacks capture this, so the object must stay at its address while the TCP
// context can call them.
LowLevelTransport::LowLevelTransport(TcpSessionManager& manager, Acceptor& acceptor,
                                     hw::v5::a2c_stream&& a2c, hw::v5::c2a_stream&& c2a)
    : manager(manager),
      acceptor(acceptor),
      a2c(std::move(a2c)),
      c2a(std::move(c2a)),
      fix_source(acceptor),
      bottom(bottom_sink(this->c2a)),
      fix_sink(bottom),
      // The manager's calls may reach the application (on_drop): whatever
      // they throw stays here, so that the context goes on with the events.
      tcp_context(
          [this](uint32_t session, qorl_tcp_state state, const qorl_tcp_state_info* info) {
              try {
                  this->manager.on_status_event(session, state, info);
              } catch (const std::exception& e) {
                  FIX_LOG(0, "Failed to handle the state of TCP session %u: %s", session, e.what());
              } catch (...) {
                  FIX_LOG(0, "Failed to handle the state of TCP session %u", session);
              }
          },
          [this](uint32_t session, uint32_t credit) {
              // The manager does nothing in this call or the next, so neither has a try block; if
              // one came to throw, it would need the same guard as the state callback.
              this->manager.on_credit_event(session, credit);
          },
          [this]() { this->manager.on_event_error(); }),
      any_source(fix_source, tcp_context),
      source(any_source) {}

// Records go from a2c through source to AnyEventSource, which sorts them. An exception that got
// this far would end the program.
int LowLevelTransport::poll() noexcept {
    return v6::data_stream::poll_once(a2c, source);
}

// The way out: fix_sink adds the header, then bottom writes to c2a.
int64_t LowLevelTransport::send(const qorl_data_stream_sink_buffer* buffers,
                                const FixSinkMetadata* metadata) {
    return fix_sink.send(buffers, metadata);
}

}  // namespace qorl::fix
