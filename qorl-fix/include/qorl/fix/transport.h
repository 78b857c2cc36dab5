// The binary form in which messages travel between the library and the FIX
// engine core: a 2-byte MsgType, then fields of tag (16 bits), wire type
// (8 bits, the FieldVariant index) and value, numbers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qorl/fix/fields.h"
#include "qorl/fix/message.h"

namespace qorl::fix {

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
    // One binary message of size bytes; the last value of a repeated tag wins.
    static Message BinToMessage(const uint8_t* data, size_t size);
};

// Encodes the messages written to the CPU-to-accelerator stream.
class FixSink {
  public:
    // Vectors whose concatenation is one binary message: the MsgType, then
    // MsgSeqNum (34), then the other fields in ascending tag order.
    static std::vector<std::vector<uint8_t>> MessageToVectors(const Message& message);
};

}  // namespace qorl::fix
