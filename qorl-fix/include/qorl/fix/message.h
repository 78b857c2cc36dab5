// One FIX message as the library exchanges it with the FIX engine core: tagged
// values in ascending tag order.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <stdexcept>
#include <variant>

#include "qorl/fix/export.h"
#include "qorl/fix/fields.h"

namespace qorl::fix {

namespace field_tags {

// The tags of the standard fields; any other tag number converts to Tag.
enum Tag : uint16_t {
    BeginSeqNo = 7,
    BeginString = 8,
    BodyLength = 9,
    EndSeqNo = 16,
    MsgSeqNum = 34,
    MsgType = 35,
    NewSeqNo = 36,
    PossDupFlag = 43,
    RefSeqNum = 45,
    SenderCompID = 49,
    SenderSubID = 50,
    SendingTime = 52,
    TargetCompID = 56,
    TargetSubID = 57,
    Text = 58,
    PossResend = 97,
    EncryptMethod = 98,
    HeartBtInt = 108,
    TestReqID = 112,
    OnBehalfOfCompID = 115,
    OnBehalfOfSubID = 116,
    OrigSendingTime = 122,
    GapFillFlag = 123,
    DeliverToCompID = 128,
    DeliverToSubID = 129,
    ResetSeqNumFlag = 141,
    SenderLocationID = 142,
    TargetLocationID = 143,
    OnBehalfOfLocationID = 144,
    DeliverToLocationID = 145,
    MessageEncoding = 347,
    LastMsgSeqNumProcessed = 369,
    RefTagID = 371,
    RefMsgType = 372,
    SessionRejectReason = 373,
    MaxMessageSize = 383,
    NoMsgTypes = 384,
    MsgDirection = 385,
    TestMessageIndicator = 464,
    Username = 553,
    Password = 554,
    NoHops = 627,
    HopCompID = 628,
    HopSendingTime = 629,
    HopRefID = 630,
    NextExpectedMsgSeqNum = 789,
};

}  // namespace field_tags

// Thrown when a field holds another kind than the one asked for, and for a
// valueless variant.
class QORL_FIX_API unexpected_index : public std::bad_variant_access {
  public:
    const char* what() const noexcept override;
};

// One value of kind V destined for the tag, so that the tag is checked when
// the program is compiled.
template <field_tags::Tag tag, typename V>
struct FieldValue {
    V value;
};

struct QORL_FIX_API Message {
    std::map<field_tags::Tag, FieldVariant> fields;

    Message() = default;
    // A message holding only its MsgType (35).
    explicit Message(FieldTypes::String msgtype);
    Message(const Message&) = default;
    Message(Message&&) = default;
    Message& operator=(const Message&) = default;
    Message& operator=(Message&&) = default;

    // Copies the value under tag into out: std::runtime_error "Field Not
    // Found" without one, std::bad_variant_access for another kind.
    template <typename T>
    void getField(field_tags::Tag tag, T& out) const {
        auto found = fields.find(tag);
        if (found == fields.end()) {
            throw std::runtime_error("Field Not Found");
        }
        out = held<T>(found->second);
    }

    // As getField, but false (out untouched) when the tag is absent.
    template <typename T>
    bool getFieldIfSet(field_tags::Tag tag, T& out) const {
        auto found = fields.find(tag);
        if (found == fields.end()) {
            return false;
        }
        out = held<T>(found->second);
        return true;
    }

    // Stores the value under its tag, whatever the tag held before.
    template <field_tags::Tag tag, typename V>
    void setField(const FieldValue<tag, V>& value) {
        fields[tag] = value.value;
    }

  private:
    template <typename T>
    static const T& held(const FieldVariant& value) {
        const T* kind = std::get_if<T>(&value);
        if (kind == nullptr) {
            throw unexpected_index();
        }
        return *kind;
    }
};

// The tags in ascending order, "tag=value", separated by SOH.
QORL_FIX_API std::ostream& operator<<(std::ostream& out, const Message& message);

// A session-level message of the MsgType spelt by the characters.
template <char... C>
struct AdminMsg : Message {
    static constexpr char MsgType_[] = {C..., '\0'};
    AdminMsg();
};

extern template struct AdminMsg<'0'>;
extern template struct AdminMsg<'1'>;
extern template struct AdminMsg<'2'>;
extern template struct AdminMsg<'3'>;
extern template struct AdminMsg<'4'>;
extern template struct QORL_FIX_API AdminMsg<'5'>;
extern template struct AdminMsg<'A'>;

}  // namespace qorl::fix
