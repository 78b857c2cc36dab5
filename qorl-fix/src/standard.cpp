/*
 * Builds the predefined field table, the common field list and the admin messages as constants
 * while the program starts. The field table comes first, with the members of its repeating groups
 * looked up in the table itself. The two other constants are then written as lists of names, which
 * are turned into field entries by looking them up in the finished table. A name the table lacks
 * throws std::logic_error, which nothing here catches, so a misspelt name stops the program as it
 * starts.
 */
#include "standard.h"

#include <stdexcept>
#include <string>

namespace qorl::fix::model {

namespace {

using enum field_type;

// The result refers to an element of the vector passed in, so it holds only while that vector
// lives and does not reallocate. The search is linear and exact, case included.
const field_def& named(const std::vector<field_def>& fields, const std::string& name) {
    for (const field_def& definition : fields) {
        if (definition.name == name) {
            return definition;
        }
    }
    throw std::logic_error("no standard field " + name);
}

std::vector<field_def> make_standard_fields() {
    // Name, tag number and type come first. The groups of the counting fields are filled in
    // further down, once all their members can be found.
    std::vector<field_def> fields{
        {"BeginString", 8, String, {}, {}},
        {"BodyLength", 9, Length, {}, {}},
        {"MsgType", 35, String, {}, {}},
        {"SenderCompID", 49, String, {}, {}},
        {"TargetCompID", 56, String, {}, {}},
        {"OnBehalfOfCompID", 115, String, {}, {}},
        {"DeliverToCompID", 128, String, {}, {}},
        {"MsgSeqNum", 34, SeqNum, {}, {}},
        {"SenderSubID", 50, String, {}, {}},
        {"SenderLocationID", 142, String, {}, {}},
        {"TargetSubID", 57, String, {}, {}},
        {"TargetLocationID", 143, String, {}, {}},
        {"OnBehalfOfSubID", 116, String, {}, {}},
        {"OnBehalfOfLocationID", 144, String, {}, {}},
        {"DeliverToSubID", 129, String, {}, {}},
        {"DeliverToLocationID", 145, String, {}, {}},
        {"PossDupFlag", 43, Boolean, {}, {}},
        {"PossResend", 97, Boolean, {}, {}},
        {"SendingTime", 52, UTCTimestamp, {}, {}},
        {"OrigSendingTime", 122, UTCTimestamp, {}, {}},
        {"MessageEncoding", 347, String, {}, {}},
        {"LastMsgSeqNumProcessed", 369, SeqNum, {}, {}},
        {"HopCompID", 628, String, {}, {}},
        {"HopSendingTime", 629, UTCTimestamp, {}, {}},
        {"HopRefID", 630, SeqNum, {}, {}},
        {"NoHops", 627, NumInGroup, {}, {}},
        {"TestReqID", 112, String, {}, {}},
        {"BeginSeqNo", 7, SeqNum, {}, {}},
        {"EndSeqNo", 16, SeqNum, {}, {}},
        {"RefSeqNum", 45, SeqNum, {}, {}},
        {"RefTagID", 371, int_, {}, {}},
        {"RefMsgType", 372, String, {}, {}},
        {"SessionRejectReason", 373, int_, {}, {}},
        {"Text", 58, String, {}, {}},
        {"GapFillFlag", 123, Boolean, {}, {}},
        {"NewSeqNo", 36, SeqNum, {}, {}},
        {"EncryptMethod", 98, int_, {}, {}},
        {"HeartBtInt", 108, int_, {}, {}},
        {"ResetSeqNumFlag", 141, Boolean, {}, {}},
        {"NextExpectedMsgSeqNum", 789, SeqNum, {}, {}},
        {"MaxMessageSize", 383, Length, {}, {}},
        {"MsgDirection", 385, char_, {}, {}},
        {"NoMsgTypes", 384, NumInGroup, {}, {}},
        {"TestMessageIndicator", 464, Boolean, {}, {}},
        {"Username", 553, String, {}, {}},
        {"Password", 554, String, {}, {}},
    };
    // The groups refer to the vector's own elements, which stay where they are
    // when the vector is returned.
    auto find = [&fields](const std::string& name) -> const field_def& {
        // The explicit return type matters: without it the lambda would return a copy instead of
        // the table's own element.
        return named(fields, name);
    };
    // The separator is the field that starts each entry of the group. It must be listed among the
    // members too, since it is not added to them here.
    auto group = [&find](const char* separator, std::vector<std::pair<const char*, bool>> members) {
        repeatable_group made{find(separator), {}};
        for (const auto& [name, mandatory] : members) {
            made.fields.push_back({find(name), mandatory, true});
        }
        return made;
    };
    // No element may be added to the vector from here on: growth could move the elements that the
    // groups refer to. The two names matched are the table's NumInGroup fields, and a further one
    // would need its own branch to get a group.
    for (field_def& definition : fields) {
        if (definition.name == "NoHops") {
            definition.repeatable_group = group(
                "HopCompID", {{"HopCompID", true}, {"HopSendingTime", false}, {"HopRefID", false}});
        } else if (definition.name == "NoMsgTypes") {
            definition.repeatable_group =
                group("RefMsgType", {{"RefMsgType", true}, {"MsgDirection", false}});
        }
    }
    return fields;
}

}  // namespace

// Must stay above the constants below: within one file they are initialised in order of
// definition, and standard() reads this table while they are built. Static initialisers in other
// files cannot count on it being ready.
const std::vector<field_def> standard_fields = make_standard_fields();

namespace {

const field_def& standard(const std::string& name) {
    return named(standard_fields, name);
}

// "Name" or "Name*" for a mandatory field; every one forwards.
std::vector<field> standard_list(std::initializer_list<std::string> names) {
    std::vector<field> list;
    for (const std::string& name : names) {
        // "MsgSeqNum*" has 10 characters, so the first 9 are looked up and the field is mandatory;
        // "Text" is looked up whole and is optional. A name must not be empty, because back()
        // needs a last character.
        const bool mandatory = name.back() == '*';
        list.push_back(
            {standard(mandatory ? name.substr(0, name.size() - 1) : name), mandatory, true});
    }
    return list;
}

}  // namespace

// BeginString, BodyLength and MsgType are in the field table but not in this list. The Hop fields
// stand here by themselves as well as inside the NoHops group.
const std::vector<field> standard_common_fields = standard_list({
    "SenderCompID*",
    "TargetCompID*",
    "OnBehalfOfCompID",
    "DeliverToCompID",
    "MsgSeqNum*",
    "SenderSubID",
    "SenderLocationID",
    "TargetSubID",
    "TargetLocationID",
    "OnBehalfOfSubID",
    "OnBehalfOfLocationID",
    "DeliverToSubID",
    "DeliverToLocationID",
    "PossDupFlag",
    "PossResend",
    "SendingTime*",
    "OrigSendingTime",
    "MessageEncoding",
    "LastMsgSeqNumProcessed",
    "HopCompID",
    "HopSendingTime",
    "HopRefID",
    "NoHops",
});

// Message name, MsgType value and the message's own fields; the common fields are not repeated.
// The MsgType values are the same seven that message.cpp instantiates AdminMsg for.
const std::vector<message> admin_messages{
    {"Heartbeat", "0", standard_list({"TestReqID"})},
    {"TestRequest", "1", standard_list({"TestReqID*"})},
    {"ResendRequest", "2", standard_list({"BeginSeqNo*", "EndSeqNo*"})},
    {"Reject", "3",
     standard_list({"RefSeqNum*", "RefTagID", "RefMsgType", "SessionRejectReason", "Text"})},
    {"SequenceReset", "4", standard_list({"GapFillFlag", "NewSeqNo*"})},
    {"Logout", "5", standard_list({"Text"})},
    {"Logon", "A",
     standard_list({"EncryptMethod*", "HeartBtInt*", "ResetSeqNumFlag", "NextExpectedMsgSeqNum",
                    "MaxMessageSize", "NoMsgTypes", "TestMessageIndicator", "Username",
                    "Password"})},
};

}  // namespace qorl::fix::model
