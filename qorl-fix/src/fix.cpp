/*
 * Gives error codes, exceptions and reject reasons their texts. Core codes go through one
 * std::error_category and reject reasons through a stream operator; both use the number as an
 * index into a table, so an entry inserted in the middle would rename the ones after it.
 */
#include "qorl/fix/fix.h"

namespace qorl::fix {

namespace {

class FixCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "FIX"; }

    std::string message(int code) const override {
        static const char* const texts[] = {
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
        // The core's codes are 8 bits wide.
        const unsigned low = static_cast<unsigned>(code) & 0xff;
        // The low byte alone selects the text: 0x102 reads as 2, DUPLICATED_TAG. Low bytes from 20
        // up give an empty text.
        return low < std::size(texts) ? texts[low] : "";
    }
};

}  // namespace

const std::error_category& fix_category() {
    // Error categories compare by address, so all callers have to get this one object. The local
    // static is built once, on first use, even when threads race for it.
    static const FixCategory category;
    return category;
}

FixError::FixError(const std::string& what) : std::runtime_error(what) {}
FixError::FixError(const char* what) : std::runtime_error(what) {}
FixError::~FixError() = default;

// A handler for FixError catches this type too, so a handler for RejectLogon has to stand before
// it.
RejectLogon::RejectLogon(const std::string& what) : FixError(what) {}
RejectLogon::RejectLogon(const char* what) : FixError(what) {}
RejectLogon::~RejectLogon() = default;

namespace reject {

std::ostream& operator<<(std::ostream& out, const Reason& reason) {
    // The empty entry at 12 keeps the later texts at their numbers: 13 is "Tag appears more than
    // once".
    static const char* const texts[] = {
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
    };
    const auto value = static_cast<uint32_t>(reason);
    // A reason past the end of the table prints nothing and leaves the stream's state alone.
    if (value < std::size(texts)) {
        out << texts[value];
    }
    return out;
}

}  // namespace reject

}  // namespace qorl::fix
