/*
 * Converts messages to and from the core's binary form. That form is two bytes of message type,
 * then fields made of a two-byte tag with the low byte first, a type byte and the value. Reading
 * walks the bytes and stores the fields by tag, while writing returns separate pieces that give
 * the form when joined in order.
 */
#include "qorl/fix/transport.h"

#include <stdexcept>

#include "qorl/log/log.h"

namespace qorl::fix {

std::string _hexdump(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0xf]);
    }
    return text;
}

Message FixSource::BinToMessage(const uint8_t* data, size_t size) {
    if (size < 2) {
        throw std::runtime_error("Bad fix message");
    }
    Message message;
    // The type is padded with zero bytes: 'A' then 0 gives "A", two non-zero bytes give both, and
    // a leading 0 gives an empty type.
    const size_t msgtype_length = data[0] == 0 ? 0 : data[1] == 0 ? 1 : 2;
    message.fields[field_tags::MsgType] =
        FieldTypes::String{std::string(reinterpret_cast<const char*>(data), msgtype_length)};
    size_t offset = 2;
    while (offset < size) {
        const size_t remaining = size - offset;
        // A field needs two tag bytes and a type byte. Without this check the subtraction of 3
        // below would wrap around.
        if (remaining < 3) {
            throw std::runtime_error("Bad payload for message");
        }
        const uint8_t* field = data + offset;
        // Bytes 0x15 0x03 give 0x0315, which is tag 789.
        const auto tag = static_cast<field_tags::Tag>(field[0] | field[1] << 8);
        DecodedField decoded = field_tags::convert(field[2], field + 3, remaining - 3);
        // A tag that comes twice keeps its last value.
        message.fields[tag] = std::move(decoded.value);
        // Steps over the three header bytes and the value: a value of 4 bytes moves the offset by
        // 7.
        offset += 3 + decoded.size;
    }
    return message;
}

namespace {

// The reverse of the tag decoding above: 789 becomes 0x15, 0x03.
std::vector<uint8_t> field_header(uint16_t tag, uint8_t type) {
    return {static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8), type};
}

const FieldTypes::String& msgtype_of(const FieldVariant& value) {
    const auto* text = std::get_if<FieldTypes::String>(&value);
    if (text == nullptr) {
        throw unexpected_index();
    }
    return *text;
}

}  // namespace

// A message without a MsgType gets two zero bytes, and a type longer than two characters is cut to
// two.
std::vector<std::vector<uint8_t>> FixSink::MessageToVectors(const Message& message) {
    std::vector<std::vector<uint8_t>> vectors;
    std::vector<uint8_t> msgtype(2, 0);
    const auto type = message.fields.find(field_tags::MsgType);
    if (type != message.fields.end()) {
        const std::string& text = msgtype_of(type->second).value;
        for (size_t i = 0; i < text.size() && i < 2; ++i) {
            msgtype[i] = static_cast<uint8_t>(text[i]);
        }
    }
    vectors.push_back(std::move(msgtype));

    // The core expects MsgSeqNum first, ahead of lower tags.
    const auto sequence = message.fields.find(field_tags::MsgSeqNum);
    // A missing sequence number is left out without an error, but one that is not a UInt throws.
    if (sequence != message.fields.end()) {
        if (!std::holds_alternative<FieldTypes::UInt>(sequence->second)) {
            throw unexpected_index();
        }
        EncodedField encoded = field_tags::convert(field_tags::MsgSeqNum, sequence->second);
        vectors.push_back(field_header(encoded.tag, encoded.type));
        vectors.push_back(std::move(encoded.bytes));
    }
    for (const auto& [tag, value] : message.fields) {
        // Both have been written already and would otherwise go out twice.
        if (tag == field_tags::MsgSeqNum || tag == field_tags::MsgType) {
            continue;
        }
        EncodedField encoded = field_tags::convert(tag, value);
        vectors.push_back(field_header(encoded.tag, encoded.type));
        vectors.push_back(std::move(encoded.bytes));
    }

    // The dump costs more than the encoding: build it only for a kept record.
    if (qorl_log_is_kept(3)) {
        std::vector<uint8_t> whole;
        for (const auto& vector : vectors) {
            whole.insert(whole.end(), vector.begin(), vector.end());
        }
        qorl_log_log(3, __FILE__, __LINE__, __func__, "Sending Binary Message: '%s'",
                     _hexdump(whole.data(), whole.size()).c_str());
    }
    return vectors;
}

}  // namespace qorl::fix
