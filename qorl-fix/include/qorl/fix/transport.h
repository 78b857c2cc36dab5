// The binary form in which messages travel between the library and the FIX
// engine core: a 2-byte MsgType, then fields of tag (16 bits), wire type
// (8 bits, the FieldVariant index) and value, numbers little-endian.
#pragma once

#include <qorl/cores_c/data_stream/sink.h>
#include <qorl/cores_c/tcp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qorl/fix/export.h"
#include "qorl/fix/fields.h"
#include "qorl/fix/message.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/v6/data_stream.h"
#include "qorl/v6/tcp.h"

namespace qorl::fix {

class Acceptor;
class TcpSessionManager;

#pragma pack(push, 1)
// What the FIX engine core puts in front of every FIX event.
struct FixSourceHeader {
    uint8_t event_type;
    uint32_t session;  // the FIX session number
    uint64_t sequence_id;
};

// What follows the header of an error event.
struct FixErrHeader {
    uint8_t code;  // of the "FIX" category
    uint64_t tag;  // the tag at fault
};

// What the library puts in front of a message to the core.
struct FixSinkHeader {
    uint8_t type;  // 1: a FIX message
    uint8_t reserved;
    uint32_t session;
};
#pragma pack(pop)

static_assert(sizeof(FixSourceHeader) == 13);
static_assert(sizeof(FixErrHeader) == 9);
static_assert(sizeof(FixSinkHeader) == 6);

struct AnyEventMetadata {
    qorl_data_stream_metadata head;
    uint32_t kind;  // the record's kind byte
};

struct FixSourceMetadata {
    qorl_data_stream_metadata head;
    FixSourceHeader header;
};

struct FixSinkMetadata {
    qorl_data_stream_metadata head;
    FixSinkHeader header;
};

struct EncodedField {
    std::vector<uint8_t> bytes;  // the value bytes
    uint16_t tag;
    uint8_t type;  // wire type
};

struct DecodedField {
    uint64_t size;  // value bytes read
    FieldVariant value;
};

namespace field_tags {

// The value bytes of one field. Values the format cannot carry (a NUL inside a
// text, a scale above 15, a mantissa beyond 60 bits, a time before 1970)
// throw std::runtime_error rather than be cut short.
EncodedField convert(uint16_t tag, const FieldVariant& value);

// Decodes one value of the wire type from the size bytes available at data;
// never reads past them. Unknown wire types read as String.
DecodedField convert(uint16_t type, const uint8_t* data, size_t size);

}  // namespace field_tags

// Two lowercase hexadecimal digits a byte, no separator.
std::string _hexdump(const uint8_t* data, size_t size);

// Decodes the FIX events of the accelerator-to-CPU stream.
class FixSource {
  public:
    explicit FixSource(Acceptor& acceptor) : acceptor(acceptor) {}

    // One FIX event: the 13-byte header and its payload, handed to the
    // acceptor. Throws std::runtime_error for an event shorter than that.
    void operator()(const uint8_t* data, uint32_t size, const void* metadata);

    // One binary message of size bytes; the last value of a repeated tag wins.
    static Message BinToMessage(const uint8_t* data, size_t size);

  private:
    Acceptor& acceptor;
};

// Splits the records of the accelerator-to-CPU stream by their kind byte: 0 a
// TCP event, 1 a FIX event, other kinds ignored.
class AnyEventSource {
  public:
    AnyEventSource(FixSource& fix, v6::tcp::context& tcp) : fix(fix), tcp(tcp) {}

    // Never throws: a record whose handling fails is logged and dropped, so
    // that neither the C frames of the poll nor the later records see it.
    void operator()(const uint8_t* data, uint32_t size, const void* metadata) noexcept;

  private:
    void dispatch(const uint8_t* data, uint32_t size, const void* metadata);

    FixSource& fix;
    v6::tcp::context& tcp;
};

// Encodes the messages written to the CPU-to-accelerator stream and puts the
// 6-byte FixSinkHeader of their metadata in front of them.
class FixSink {
  public:
    explicit FixSink(const v6::data_stream::sink& lower);
    FixSink(const FixSink&) = delete;
    FixSink& operator=(const FixSink&) = delete;

    // 0, or -1 with errno from the sink below; never throws.
    int send(const qorl_data_stream_sink_buffer* buffers, const FixSinkMetadata* metadata) const;
    const qorl_data_stream_sink* get() const { return record.get(); }

    static qorl_data_stream_sink _make_sink(const qorl_data_stream_sink* next);
    static int send_io_vec(const qorl_data_stream_sink* next, void* implementation,
                           const qorl_data_stream_sink_buffer* buffers, const void* metadata);
    static int64_t get_mtu(const qorl_data_stream_sink* sink);

    // Vectors whose concatenation is one binary message: the MsgType, then
    // MsgSeqNum (34), then the other fields in ascending tag order.
    static std::vector<std::vector<uint8_t>> MessageToVectors(const Message& message);

  private:
    const v6::data_stream::sink& lower;
    std::unique_ptr<qorl_data_stream_sink> record;
};

// The two streams of the FIX engine and everything stacked on them. Runs only
// inside poll and send; neither copied nor moved.
class LowLevelTransport {
  public:
    LowLevelTransport(TcpSessionManager& manager, Acceptor& acceptor, hw::v5::a2c_stream&& a2c,
                      hw::v5::c2a_stream&& c2a);
    LowLevelTransport(const LowLevelTransport&) = delete;
    LowLevelTransport& operator=(const LowLevelTransport&) = delete;

    // Hands every waiting record on; the result of the stream poll.
    int poll() noexcept;
    int64_t send(const qorl_data_stream_sink_buffer* buffers, const FixSinkMetadata* metadata);

  private:
    TcpSessionManager& manager;
    [[maybe_unused]] Acceptor& acceptor;  // the FIX events reach it through fix_source
    hw::v5::a2c_stream a2c;
    hw::v5::c2a_stream c2a;
    FixSource fix_source;
    v6::data_stream::sink bottom;
    FixSink fix_sink;
    v6::tcp::context tcp_context;
    AnyEventSource any_source;
    v6::data_stream::functor_source<AnyEventSource&> source;
};

}  // namespace qorl::fix
