// Printers and accessors of field values and messages, the "FIX" category and
// the reject reasons.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <system_error>

#include "compare.h"
#include "qorl/fix/fix.h"
#include "qorl/fix/message.h"

namespace {

using namespace fix_test;

// Checks the text forms and accessors of field values and messages, then the error category, the
// reject reasons and the exception types. Values are printed through their stream operator and
// compared with literal text. The accessor test also checks what a failed read leaves behind, in
// the caller's variable and in the message.
std::string printed(const FieldVariant& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// A decimal is its mantissa divided by ten to the power of its scale, shown with six places:
// -12345 with scale 2 gives -123.450000. A Char prints as a number, 'A' as 65, while a Boolean
// prints as its character. Second -1 falls on the last second of 1969, and a time too far out for
// the calendar prints a marker instead of throwing.
TEST(field_values, printed_forms) {
    const struct {
        FieldVariant value;
        std::string text;
    } cases[] = {
        {Int{-42}, "-42"},
        {Int{INT64_MIN}, "-9223372036854775808"},
        {UInt{UINT64_MAX}, "18446744073709551615"},
        {AnyDecimal<FixedPointDecimal>{{-12345, 2}}, "-123.450000"},
        {AnyDecimal<FixedPointDecimal>{{7, 0}}, "7.000000"},
        {AnyDecimal<FixedPointUDecimal>{{5, 1}}, "0.500000"},
        {Char{'A'}, "65"},
        {Char{'\xe9'}, "-23"},
        {Boolean{'Y'}, "Y"},
        {String{"abc def"}, "abc def"},
        {Currency{826}, "826"},
        {Currency{65535}, "65535"},
        {UTCDateOnly{5, 1, 2024}, "202415"},
        {UTCDateOnly{25, 12, 2024}, "20241225"},
        {UTCTimestamp{0, 5}, "19700101-00:00:00.000000005"},
        {UTCTimestamp{1700000000, 123456789}, "20231114-22:13:20.123456789"},
        {UTCTimestamp{-1, 0}, "19691231-23:59:59.000000000"},
        {UTCTimestamp{INT64_MAX, 0}, "<invalid-time>"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(printed(row.value), row.text) << row.text;
    }
    // str() gives the same text as the stream operator, and the lowest possible second is out of
    // range like the highest.
    EXPECT_EQ(UTCDateOnly({5, 1, 2024}).str(), "202415");
    EXPECT_EQ(UTCTimestamp({INT64_MIN, 0}).str(), "<invalid-time>");
}

// A variant left without a value by a failed assignment.
FieldVariant valueless() {
    struct bomb {
        operator String() const { throw std::runtime_error("no text"); }
    };
    FieldVariant value = UInt{1};
    try {
        // emplace destroys the UInt before it builds the String, so the exception from the
        // conversion leaves nothing in the variant.
        value.emplace<String>(bomb{});
    } catch (const std::runtime_error&) {
    }
    // Moving or copying a variant without a value gives another one without a value, so the state
    // reaches the caller.
    return value;
}

TEST(field_values, valueless_variant_is_unexpected_index) {
    const FieldVariant value = valueless();
    ASSERT_TRUE(value.valueless_by_exception());
    try {
        printed(value);
        ADD_FAILURE() << "printed";
    } catch (const std::bad_variant_access& error) {
        EXPECT_STREQ(error.what(), "Unexpected index");
    }
}

// getField throws when the tag is absent, while getFieldIfSet returns false; both throw when the
// tag holds another kind. setField adds a field or replaces the one that is there.
TEST(messages, accessors) {
    Message message(String{"D"});
    message.fields[field_tags::MsgSeqNum] = UInt{7};
    message.fields[field_tags::PossDupFlag] = Boolean{'Y'};

    UInt number{0};
    message.getField(field_tags::MsgSeqNum, number);
    EXPECT_EQ(number.value, 7u);
    // The starting text shows whether a read wrote to the variable: here it must be overwritten,
    // and further down it must survive a lookup that finds nothing.
    String text{"kept"};
    message.getField(field_tags::MsgType, text);
    EXPECT_EQ(text.value, "D");

    try {
        message.getField(field_tags::BeginSeqNo, number);
        ADD_FAILURE() << "absent tag found";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Field Not Found");
    }
    try {
        message.getField(field_tags::MsgType, number);
        ADD_FAILURE() << "String read as UInt";
    } catch (const std::bad_variant_access& error) {
        EXPECT_STREQ(error.what(), "Unexpected index");
    }
    // Neither of the two failed reads touched the output, which still holds the sequence number
    // read first.
    EXPECT_EQ(number.value, 7u);

    text.value = "kept";
    EXPECT_FALSE(message.getFieldIfSet(field_tags::Text, text));
    EXPECT_EQ(text.value, "kept");
    Boolean flag{'N'};
    EXPECT_TRUE(message.getFieldIfSet(field_tags::PossDupFlag, flag));
    EXPECT_EQ(flag.value, 'Y');
    // A field of another kind is an error here too, not the same as an absent one, so callers
    // cannot rely on a false result for it.
    EXPECT_THROW(message.getFieldIfSet(field_tags::MsgSeqNum, text), std::bad_variant_access);
    // Any tag number converts to Tag.
    EXPECT_FALSE(message.getFieldIfSet(static_cast<field_tags::Tag>(9999), text));

    // Tag 58 first holds a UInt, so the setField below has to change the kind of the field and not
    // just its value.
    message.fields[field_tags::Text] = UInt{3};
    message.setField(FieldValue<field_tags::Text, String>{String{"why"}});
    ASSERT_TRUE(message.getFieldIfSet(field_tags::Text, text));
    EXPECT_EQ(text.value, "why");
    message.setField(FieldValue<field_tags::Text, String>{String{"again"}});
    message.getField(field_tags::Text, text);
    EXPECT_EQ(text.value, "again");
    // The four are MsgType, MsgSeqNum, PossDupFlag and Text. Setting Text twice added nothing, and
    // neither did the lookups of absent tags.
    EXPECT_EQ(message.fields.size(), 4u);

    // The copy has its own fields: changing its Text leaves the first message at "again".
    Message copy = message;
    copy.setField(FieldValue<field_tags::Text, String>{String{"copy"}});
    message.getField(field_tags::Text, text);
    EXPECT_EQ(text.value, "again");
}

TEST(messages, printed_in_tag_order_with_soh) {
    Message message(String{"A"});
    message.fields[field_tags::MsgSeqNum] = UInt{1};
    std::ostringstream out;
    out << message;
    // The literal is split after \x01 because a hex escape takes all the hex digits that follow,
    // so "\x0135" would be read as one character. SOH stands between fields, with none after the
    // last.
    EXPECT_EQ(out.str(),
              "34=1\x01"
              "35=A");

    // Fields print by tag number and not in the order they were added: 60000 goes in before 7 but
    // prints last. Tag 7 takes a decimal here, as a message does not tie a tag to a kind.
    message.fields[static_cast<field_tags::Tag>(60000)] = Char{'x'};
    message.fields[field_tags::BeginSeqNo] = AnyDecimal<FixedPointDecimal>{{-5, 3}};
    std::ostringstream more;
    more << message;
    EXPECT_EQ(more.str(),
              "7=-0.005000\x01"
              "34=1\x01"
              "35=A\x01"
              "60000=120");

    std::ostringstream empty;
    empty << Message{};
    EXPECT_EQ(empty.str(), "");
}

TEST(messages, admin_messages_hold_their_msgtype) {
    const AdminMsg<'5'> logout;
    ASSERT_EQ(logout.fields.size(), 1u);
    String type;
    logout.getField(field_tags::MsgType, type);
    EXPECT_EQ(type.value, "5");
    // The array holds the one character and its terminating NUL, which lets it be used as a C
    // string below.
    EXPECT_EQ(sizeof AdminMsg<'5'>::MsgType_, 2u);
    EXPECT_STREQ(AdminMsg<'A'>::MsgType_, "A");
    EXPECT_STREQ(AdminMsg<'0'>::MsgType_, "0");
    const AdminMsg<'A'> logon;
    logon.getField(field_tags::MsgType, type);
    EXPECT_EQ(type.value, "A");
}

// Error categories are compared by address, so fix_category must return the same object each time
// for two codes made from it to be equal.
TEST(fix_category, names_the_engine_codes) {
    const std::error_category& category = qorl::fix::fix_category();
    EXPECT_STREQ(category.name(), "FIX");
    EXPECT_EQ(&category, &qorl::fix::fix_category());
    const char* const names[] = {
        "SUCCESS",
        "TCP_SESSION_STALLED",
        "DUPLICATED_TAG",
        "VALUE_VALIDATION",
        "VALUE_CONVERSION",
        "UNKNOWN_FIX_TAG",
        "MISSING_TAGVALUE_IN_MSG",
        "UNKNOWN_MSGTYPE",
        "INVALID_FIX_TAG",
        "MSGSEQNUM_DUP",
        "MSGSEQNUM_GAP",
        "INVALID_SENDERCOMPID",
        "INVALID_TARGETCOMPID",
        "MSGSEQNUM_MISSING",
        "UNKNOWN_BEGIN_STRING",
        "INVALID_FIX_CHECKSUM",
        "NO_FIX_CHECKSUM",
        "MSG_NOT_SIZE_OF_BODYLENGTH",
        "INVALID_FIX_HDR",
        "INVALID_FCS",
    };
    // The position in the table is the code, so a name inserted or moved shifts all the codes
    // after it.
    for (int code = 0; code < 20; ++code) {
        EXPECT_EQ(category.message(code), names[code]) << code;
    }
    EXPECT_EQ(category.message(20), "");
    EXPECT_EQ(category.message(255), "");
    // Only the low eight bits of the code count: 256 becomes 0, which is SUCCESS, and -1 becomes
    // 255, which has no name.
    EXPECT_EQ(category.message(256), "SUCCESS");
    EXPECT_EQ(category.message(-1), "");

    const std::error_code code(10, category);
    EXPECT_EQ(code, std::error_code(10, qorl::fix::fix_category()));
    // The same number in another category is a different error, since equality needs both the
    // value and the category to match.
    EXPECT_NE(code, std::error_code(10, std::generic_category()));
    EXPECT_EQ(code.message(), "MSGSEQNUM_GAP");
}

TEST(reject_reasons, printed_texts) {
    using qorl::fix::reject::Reason;
    // Indexed by the numeric reason. The empty texts at 12 and 18 are values that print nothing,
    // as does the largest 32-bit value checked after the loop.
    const char* const texts[] = {
        "Invalid tag number",
        "Required tag missing",
        "Tag not defined for this message type",
        "Undefined Tag",
        "Tag specified without a value",
        "Value is incorrect (out of range) for this tag",
        "Incorrect data format for value",
        "Decryption problem",
        "Signature problem",
        "CompID problem",
        "SendingTime accuracy problem",
        "Invalid MsgType",
        "",
        "Tag appears more than once",
        "Tag specified out of required order",
        "Repeating group fields out of order",
        "Incorrect NumInGroup count for repeating group",
        "Non 'data' value includes field delimiter (SOH character)",
        "",
    };
    for (uint32_t value = 0; value <= 18; ++value) {
        std::ostringstream out;
        out << static_cast<Reason>(value);
        EXPECT_EQ(out.str(), texts[value]) << value;
    }
    std::ostringstream out;
    out << static_cast<Reason>(UINT32_MAX);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(static_cast<uint32_t>(Reason::CompIDProblem), 9u);
}

// RejectLogon can be caught as FixError and as std::runtime_error, and is built from a literal or
// a std::string. A plain FixError must not match RejectLogon, so that handler comes first in the
// last block: after the std::runtime_error one it could never be reached.
TEST(fix_exceptions, keep_their_text) {
    try {
        throw qorl::fix::RejectLogon("Bad credentials");
    } catch (const qorl::fix::FixError& error) {
        EXPECT_STREQ(error.what(), "Bad credentials");
    }
    try {
        throw qorl::fix::RejectLogon(std::string("Unknown peer"));
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unknown peer");
    }
    try {
        throw qorl::fix::FixError("plain");
    } catch (const qorl::fix::RejectLogon&) {
        ADD_FAILURE() << "a FixError caught as RejectLogon";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "plain");
    }
}

}  // namespace
