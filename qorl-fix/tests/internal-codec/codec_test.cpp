// The binary message codec: one table of byte vectors against messages, read
// both ways, the refusals, and the decoder fed random and cut-short input.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compare.h"
#include "qorl/fix/transport.h"
#include "qorl/testing/log_capture.h"

namespace {

using namespace fix_test;
using bytes = std::vector<uint8_t>;

// Builds messages from tag and value pairs and holds the codec to exact bytes, exact error texts
// and round trips. The table test sends each row through FixSink::MessageToVectors,
// FixSource::BinToMessage or both, joining the encoder's vectors first and decoding from a buffer
// with no slack. Later tests look at the split into vectors, the log record, the refusals on both
// sides and variants of the wrong kind or with no value. The last test feeds the decoder random
// messages, whole and damaged, drawn so that the encoder accepts every one of them.
Message make(std::initializer_list<std::pair<const uint16_t, FieldVariant>> fields) {
    Message message;
    for (const auto& [tag, value] : fields) {
        message.fields[static_cast<field_tags::Tag>(tag)] = value;
    }
    return message;
}

// The encoder returns a message in pieces, while the decoder takes one run of bytes. Joining them
// in order gives that run, so most tests do not depend on where the pieces are split.
bytes joined(const std::vector<bytes>& vectors) {
    bytes whole;
    for (const bytes& vector : vectors) {
        whole.insert(whole.end(), vector.begin(), vector.end());
    }
    return whole;
}

// Decodes from a buffer of exactly the message's size, so that the sanitizer
// sees any read past its end.
Message decode(const bytes& message) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[message.size()]);
    // An empty vector may return a null data pointer, which memcpy must not be given even for a
    // length of zero. The zero-length array itself is fine and still yields a pointer to pass on.
    if (!message.empty()) {
        std::memcpy(exact.get(), message.data(), message.size());
    }
    return FixSource::BinToMessage(exact.get(), message.size());
}

std::string hex(const bytes& data) {
    return _hexdump(data.data(), data.size());
}

// A row is one-way when the other way would not give the same thing back. Encoding may drop
// detail, as when "ABC" becomes "AB", and the decoder accepts bytes the encoder does not write,
// such as a repeated tag.
enum direction { both, encode_only, decode_only };

// A message is two MsgType bytes padded with NUL, then for each field a two-byte tag, a type byte
// and the value, numbers being little-endian: tag 1000 is 0x03e8, written e8 03. A decimal packs
// its mantissa above a four-bit scale, so mantissa -5 with scale 3 gives -5 * 16 + 3 = -77, whose
// low byte is b3. A timestamp is a count of microseconds: 1 s and 1000 ns make 1000001, or
// 0x0f4241.
TEST(fix_codec, messages_and_their_bytes) {
    const struct {
        const char* name;
        Message message;
        bytes binary;
        direction way;
    } cases[] = {
        {"one-character MsgType", make({{35, String{"A"}}}), {'A', 0}, both},
        {"empty MsgType", make({{35, String{""}}}), {0, 0}, both},
        {"two-character MsgType", make({{35, String{"AB"}}}), {'A', 'B'}, both},
        {"no MsgType", Message{}, {0, 0}, encode_only},
        {"longer MsgType keeps two characters",
         make({{35, String{"ABC"}}}),
         {'A', 'B'},
         encode_only},
        {"Int",
         make({{35, String{"D"}}, {1000, Int{-2}}}),
         {'D', 0, 0xe8, 0x03, 0, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
         both},
        {"UInt",
         make({{35, String{"D"}}, {9, UInt{0x0102030405060708}}}),
         {'D', 0, 9, 0, 1, 8, 7, 6, 5, 4, 3, 2, 1},
         both},
        {"signed decimal",
         make({{35, String{"D"}}, {44, AnyDecimal<FixedPointDecimal>{{-5, 3}}}}),
         {'D', 0, 44, 0, 2, 0xb3, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
         both},
        {"signed decimal at the 60-bit limits",
         make({{35, String{"D"}},
               {1, AnyDecimal<FixedPointDecimal>{{-(int64_t{1} << 59), 15}}},
               {2, AnyDecimal<FixedPointDecimal>{{(int64_t{1} << 59) - 1, 0}}}}),
         {'D',  0, 1, 0, 2,    0x0f, 0,    0,    0,    0,    0,    0,
          0x80, 2, 0, 2, 0xf0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
         both},
        {"unsigned decimal",
         make({{35, String{"D"}},
               {38, AnyDecimal<FixedPointUDecimal>{{(uint64_t{1} << 60) - 1, 4}}}}),
         {'D', 0, 38, 0, 3, 0xf4, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
         both},
        {"Char and Boolean",
         make({{35, String{"D"}}, {43, Boolean{'Y'}}, {54, Char{'\xe9'}}}),
         {'D', 0, 43, 0, 5, 'Y', 54, 0, 4, 0xe9},
         both},
        {"String",
         make({{35, String{"D"}}, {58, String{"hi"}}, {59, String{""}}}),
         {'D', 0, 58, 0, 6, 'h', 'i', 0, 59, 0, 6, 0},
         both},
        {"Currency",
         make({{35, String{"D"}}, {15, Currency{826}}}),
         {'D', 0, 15, 0, 7, 0x3a, 0x03},
         both},
        {"UTCDateOnly",
         make({{35, String{"D"}}, {75, UTCDateOnly{25, 12, 2024}}}),
         {'D', 0, 75, 0, 8, 25, 12, 0xe8, 0x07},
         both},
        {"UTCTimestamp",
         make({{35, String{"D"}}, {52, UTCTimestamp{1700000000, 123456000}}}),
         {'D', 0, 52, 0, 9, 0x40, 0x22, 0x20, 0x18, 0x24, 0x0a, 0x06, 0x00},
         both},
        {"1999 ns is one microsecond",
         make({{35, String{"0"}}, {52, UTCTimestamp{0, 1999}}}),
         {'0', 0, 52, 0, 9, 1, 0, 0, 0, 0, 0, 0, 0},
         encode_only},
        {"microseconds decode to whole thousands of nanoseconds",
         make({{35, String{"0"}}, {52, UTCTimestamp{1, 1000}}}),
         {'0', 0, 52, 0, 9, 0x41, 0x42, 0x0f, 0, 0, 0, 0, 0},
         both},
        {"MsgSeqNum before lower tags",
         make({{7, UInt{5}}, {34, UInt{1}}, {35, String{"2"}}, {36, UInt{9}}}),
         {'2', 0, 34, 0, 1, 1, 0,  0, 0, 0, 0, 0, 0, 7, 0, 1, 5, 0,
          0,   0, 0,  0, 0, 0, 36, 0, 1, 9, 0, 0, 0, 0, 0, 0, 0},
         both},
        {"tag above 255",
         make({{35, String{"D"}}, {0xfffe, Char{'z'}}}),
         {'D', 0, 0xfe, 0xff, 4, 'z'},
         both},
        {"the last of repeated tags wins",
         make({{35, String{"D"}}, {58, String{"b"}}}),
         {'D', 0, 58, 0, 6, 'a', 0, 58, 0, 6, 'b', 0},
         decode_only},
        {"field 35 in the payload replaces the MsgType",
         make({{35, String{"AB"}}}),
         {'D', 0, 35, 0, 6, 'A', 'B', 0},
         decode_only},
        {"MsgType read up to its NUL", make({{35, String{""}}}), {0, 'A'}, decode_only},
        {"wire types above 9 read as String",
         make({{35, String{"D"}}, {58, String{"x"}}}),
         {'D', 0, 58, 0, 200, 'x', 0},
         decode_only},
    };
    for (const auto& row : cases) {
        if (row.way != decode_only) {
            // Both sides are compared as hex text, so a failure prints the bytes themselves beside
            // the row's name.
            EXPECT_EQ(hex(joined(FixSink::MessageToVectors(row.message))), hex(row.binary))
                << row.name;
        }
        if (row.way != encode_only) {
            const Message decoded = decode(row.binary);
            EXPECT_TRUE(same(decoded, row.message))
                << row.name << ": " << describe(decoded) << " is not " << describe(row.message);
        }
    }
}

TEST(fix_codec, vectors_are_headers_then_values) {
    const Message message = make({{7, UInt{5}}, {34, UInt{1}}, {35, String{"2"}}});
    const std::vector<bytes> vectors = FixSink::MessageToVectors(message);
    // One vector for the MsgType, then a header and a value for each of the two other fields. Tag
    // 34 (0x22) comes ahead of tag 7 although the map holds 7 first.
    ASSERT_EQ(vectors.size(), 5u);
    EXPECT_EQ(hex(vectors[0]), "3200");
    EXPECT_EQ(hex(vectors[1]), "220001");
    EXPECT_EQ(hex(vectors[2]), "0100000000000000");
    EXPECT_EQ(hex(vectors[3]), "070001");
    EXPECT_EQ(hex(vectors[4]), "0500000000000000");

    // convert has two overloads: tag and value give an encoded field, while wire type and raw
    // bytes give a decoded one. Currency 826 is 0x033a, hence the bytes 3a 03 under type 7.
    const EncodedField currency = field_tags::convert(15, Currency{826});
    EXPECT_EQ(currency.tag, 15);
    EXPECT_EQ(currency.type, 7);
    EXPECT_EQ(hex(currency.bytes), "3a03");
    const EncodedField unsigned_decimal =
        field_tags::convert(38, AnyDecimal<FixedPointUDecimal>{{3, 2}});
    EXPECT_EQ(unsigned_decimal.type, 3);
    const bytes value{0x3a, 0x03};
    const DecodedField decoded = field_tags::convert(7, value.data(), value.size());
    // A Currency takes two bytes on the wire, and the decoded field reports that size next to the
    // value.
    EXPECT_EQ(decoded.size, 2u);
    EXPECT_TRUE(same(decoded.value, Currency{826}));
}

// The whole message makes a single record, not one for each vector. Its text reads as 4100 for the
// MsgType, 220001 for the header of tag 34 and eight bytes holding 2.
TEST(fix_codec, encoding_is_logged_at_level_3) {
    qorl::testing::log_capture log;
    FixSink::MessageToVectors(make({{35, String{"A"}}, {34, UInt{2}}}));
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, 3);
    EXPECT_EQ(log.records()[0].message, "Sending Binary Message: '41002200010200000000000000'");
}

TEST(fix_codec, encoding_record_skipped_when_level_3_is_dropped) {
    qorl::testing::log_capture log;
    // A level is kept while it is not above the threshold, so 2 drops the encoder's level 3 record
    // and still keeps level 2.
    qorl_log_set_threshold(2);
    EXPECT_FALSE(qorl_log_is_kept(3));
    EXPECT_TRUE(qorl_log_is_kept(2));
    FixSink::MessageToVectors(make({{35, String{"A"}}, {34, UInt{2}}}));
    // The threshold goes back to 3 before the checks. The capture is empty because the record was
    // skipped during the encoding, not because level 3 is still off.
    qorl_log_set_threshold(3);
    EXPECT_TRUE(log.records().empty());
    EXPECT_TRUE(qorl_log_is_kept(3));  // kept again once asked for
}

// Each byte becomes two lower-case digits, leading zero included, and the length argument alone
// sets where the dump ends: the zero byte appears only when three bytes are asked for. A null
// pointer is accepted with length 0.
TEST(fix_codec, hexdump) {
    const bytes data{0x0a, 0xff, 0x00};
    EXPECT_EQ(_hexdump(data.data(), 2), "0aff");
    EXPECT_EQ(_hexdump(data.data(), 3), "0aff00");
    EXPECT_EQ(_hexdump(nullptr, 0), "");
}

// Fewer than two bytes cannot hold a MsgType, and a rest shorter than the three bytes of tag and
// type is a bad payload, even after a good field: the fifth row has a complete UInt followed by
// one stray byte. In "Data too small (7 < 8)" the first number is what was left and the second
// what the type needs. Type 10 is read as a String, so it fails for its missing NUL.
TEST(fix_codec, decoder_refusals) {
    const struct {
        bytes binary;
        std::string text;
    } cases[] = {
        {{}, "Bad fix message"},
        {{'A'}, "Bad fix message"},
        {{'A', 0, 1}, "Bad payload for message"},
        {{'A', 0, 1, 0}, "Bad payload for message"},
        {{'A', 0, 7, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 8}, "Bad payload for message"},
        {{'A', 0, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7},
         "Could not deserialize field value: Data too small (7 < 8)"},
        {{'A', 0, 1, 0, 1}, "Could not deserialize field value: Data too small (0 < 8)"},
        {{'A', 0, 1, 0, 2, 1}, "Could not deserialize field value: Data too small (1 < 8)"},
        {{'A', 0, 1, 0, 3, 1, 2}, "Could not deserialize field value: Data too small (2 < 8)"},
        {{'A', 0, 1, 0, 4}, "Could not deserialize field value: Data too small (0 < 1)"},
        {{'A', 0, 1, 0, 5}, "Could not deserialize field value: Data too small (0 < 1)"},
        {{'A', 0, 1, 0, 7, 1}, "Could not deserialize field value: Data too small (1 < 2)"},
        {{'A', 0, 1, 0, 8, 1, 2, 3}, "Could not deserialize field value: Data too small (3 < 4)"},
        {{'A', 0, 1, 0, 9, 1, 2, 3, 4, 5},
         "Could not deserialize field value: Data too small (5 < 8)"},
        {{'A', 0, 1, 0, 6, 'a', 'b'}, "Could not deserialize field value: String not terminated"},
        {{'A', 0, 1, 0, 6}, "Could not deserialize field value: String not terminated"},
        {{'A', 0, 1, 0, 10, 'a'}, "Could not deserialize field value: String not terminated"},
    };
    for (const auto& row : cases) {
        try {
            decode(row.binary);
            ADD_FAILURE() << hex(row.binary) << " decoded";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), row.text) << hex(row.binary);
        }
    }
}

// Values the format cannot carry are refused whole, not cut or or-ed into the
// neighbouring bits.
TEST(fix_codec, encoder_refusals) {
    // The limits follow from packing a decimal into 64 bits: four bits of scale allow 0 to 15, and
    // 60 bits of mantissa allow -2^59 to 2^59 - 1 signed, or up to 2^60 - 1 unsigned. The mantissa
    // rows sit exactly one step outside. A time of 0 s and -1000 ns is one microsecond before the
    // epoch, so it is refused although its seconds are zero.
    const struct {
        FieldVariant value;
        std::string text;
    } cases[] = {
        {String{std::string("a\0b", 3)},
         "Could not serialize field value: String contains a NUL character"},
        {AnyDecimal<FixedPointDecimal>{{1, 16}},
         "Could not serialize field value: Scale above 15 (16)"},
        {AnyDecimal<FixedPointUDecimal>{{1, 255}},
         "Could not serialize field value: Scale above 15 (255)"},
        {AnyDecimal<FixedPointDecimal>{{int64_t{1} << 59, 0}},
         "Could not serialize field value: Mantissa outside 60 bits (576460752303423488)"},
        {AnyDecimal<FixedPointDecimal>{{-(int64_t{1} << 59) - 1, 0}},
         "Could not serialize field value: Mantissa outside 60 bits (-576460752303423489)"},
        {AnyDecimal<FixedPointUDecimal>{{uint64_t{1} << 60, 0}},
         "Could not serialize field value: Mantissa outside 60 bits (1152921504606846976)"},
        {UTCTimestamp{-1, 0}, "Could not serialize field value: Time before 1970 (-1 s)"},
        {UTCTimestamp{0, -1000}, "Could not serialize field value: Time before 1970 (0 s)"},
        {UTCTimestamp{INT64_MAX, 0},
         "Could not serialize field value: Time out of range (9223372036854775807 s)"},
    };
    for (const auto& row : cases) {
        try {
            FixSink::MessageToVectors(make({{35, String{"D"}}, {100, row.value}}));
            ADD_FAILURE() << row.text << ": encoded";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), row.text);
        }
    }
    // Sub-microsecond negative parts that truncate to zero stay at the epoch.
    EXPECT_EQ(hex(field_tags::convert(52, UTCTimestamp{0, -999}).bytes), "0000000000000000");
}

// The encoder wants a String in tag 35 and a UInt in tag 34 and converts nothing: Int 1 is refused
// as a sequence number although its value would fit.
TEST(fix_codec, msgtype_and_msgseqnum_kinds) {
    for (const Message& message :
         {make({{35, UInt{1}}}), make({{35, String{"0"}}, {34, String{"1"}}}),
          make({{35, String{"0"}}, {34, Int{1}}})}) {
        try {
            FixSink::MessageToVectors(message);
            ADD_FAILURE() << describe(message) << " encoded";
        } catch (const std::bad_variant_access& error) {
            EXPECT_STREQ(error.what(), "Unexpected index");
        }
    }
    // The conversion throws while emplace is building the String, after the UInt has been
    // destroyed, and that leaves the variant with no value.
    struct bomb {
        operator String() const { throw std::runtime_error("no text"); }
    };
    FieldVariant valueless = UInt{1};
    try {
        valueless.emplace<String>(bomb{});
    } catch (const std::runtime_error&) {
    }
    // The standard only says that a failed emplace might leave the variant empty, so this is
    // confirmed before the next check relies on it.
    ASSERT_TRUE(valueless.valueless_by_exception());
    EXPECT_THROW(field_tags::convert(58, valueless), std::bad_variant_access);
}

// Draws one of the ten kinds, the case numbers matching the wire types 0 to 9. Values stay within
// what the format can carry, because the caller expects the encoder to accept them and the decoder
// to return them unchanged.
FieldVariant random_value(std::mt19937_64& random) {
    const uint64_t bits = random();
    switch (random() % 10) {
        case 0:
            return Int{static_cast<int64_t>(bits)};
        case 1:
            return UInt{bits};
        case 2:
            // Shifting the signed number right by four keeps its sign and leaves a mantissa of 60
            // bits. The remainder by 16 keeps the scale within 0 to 15.
            return AnyDecimal<FixedPointDecimal>{
                {static_cast<int64_t>(bits) >> 4, static_cast<uint8_t>(random() % 16)}};
        case 3:
            return AnyDecimal<FixedPointUDecimal>{{bits >> 4, static_cast<uint8_t>(random() % 16)}};
        case 4:
            return Char{static_cast<char>(bits)};
        case 5:
            return Boolean{bits & 1 ? 'Y' : 'N'};
        case 6: {
            std::string text(random() % 12, 'x');
            for (char& c : text) {
                // Gives 1 to 255. A zero byte would be refused by the encoder, since NUL ends a
                // String on the wire.
                c = static_cast<char>(1 + random() % 255);
            }
            return String{text};
        }
        case 7:
            return Currency{static_cast<uint16_t>(bits)};
        case 8:
            return UTCDateOnly{static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                               static_cast<uint16_t>(bits >> 16)};
        // Seconds are never negative, and nanoseconds are whole thousands below one second. A
        // finer part would be lost in the microseconds on the wire and fail the comparison.
        default:
            return UTCTimestamp{static_cast<int64_t>(bits % 4000000000),
                                static_cast<int64_t>(1000 * (bits % 1000000))};
    }
}

// Valid messages come back whole; cut short, with bytes changed or as pure
// noise the decoder throws or returns, and never reads past the end.
TEST(fix_codec, random_and_cut_short_messages) {
    // The fixed seed gives the same numbers on each run, so a failing round can be reproduced.
    std::mt19937_64 random(20261215);
    int decoded = 0;
    for (int round = 0; round < 100000; ++round) {
        bytes binary;
        Message message;
        // The remainder of the round picks the input: 0 is a whole message to be compared, 1 is
        // cut short, 2 has one byte overwritten and 3 is noise of 0 to 39 bytes.
        if (round % 4 == 3) {
            binary.resize(random() % 40);
            for (uint8_t& byte : binary) {
                byte = static_cast<uint8_t>(random());
            }
        } else {
            const int count = static_cast<int>(random() % 6);
            for (int i = 0; i < count; ++i) {
                message.fields[static_cast<field_tags::Tag>(random() % 1000)] =
                    random_value(random);
            }
            // A random tag may land on 34 with a kind the encoder refuses there, so the value is
            // replaced with a UInt. Tag 35 is overwritten below for the same reason, and also so
            // that it is always present.
            if (message.fields.count(field_tags::MsgSeqNum) != 0) {
                message.fields[field_tags::MsgSeqNum] = UInt{random()};
            }
            // The MsgType travels as two characters at most.
            message.fields[field_tags::MsgType] = String{std::string(1 + random() % 2, 'A')};
            binary = joined(FixSink::MessageToVectors(message));
            if (round % 4 == 0) {
                const Message back = decode(binary);
                ASSERT_TRUE(same(back, message))
                    << describe(back) << " is not " << describe(message);
                // Whole messages leave here and are not counted in decoded, which covers damaged
                // and random input only.
                continue;
            }
            if (round % 4 == 1) {
                // The new length runs from 0 up to the full size, so a few messages stay uncut and
                // some end exactly between two fields.
                binary.resize(random() % (binary.size() + 1));
            } else {
                // The two MsgType bytes are always there, so the size is never zero in this
                // remainder. The new byte may equal the old one.
                binary[random() % binary.size()] = static_cast<uint8_t>(random());
            }
        }
        // Either outcome is accepted, but only a std::runtime_error counts as a refusal. Any other
        // exception leaves the test body and fails it.
        try {
            decode(binary);
            ++decoded;
        } catch (const std::runtime_error&) {
        }
    }
    // Without this check a decoder that refused all damaged and random input would pass unnoticed.
    EXPECT_GT(decoded, 0);
}

}  // namespace
