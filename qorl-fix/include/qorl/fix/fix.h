// The "FIX" error category of the engine's error codes, the library's
// exceptions and the FIX SessionRejectReason values.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "qorl/fix/export.h"

namespace qorl::fix {

// Names the 8-bit error codes of the FIX engine core ("FIX").
QORL_FIX_API const std::error_category& fix_category();

class QORL_FIX_API FixError : public std::runtime_error {
  public:
    explicit FixError(const std::string& what);
    explicit FixError(const char* what);
    ~FixError() override;
};

// Refuses a Logon; its text goes into the Logout that answers it.
class QORL_FIX_API RejectLogon : public FixError {
  public:
    explicit RejectLogon(const std::string& what);
    explicit RejectLogon(const char* what);
    ~RejectLogon() override;
};

namespace reject {

// FIX SessionRejectReason (tag 373).
enum class Reason : uint32_t {
    InvalidTagNumber = 0,
    RequiredTagMissing = 1,
    TagNotDefinedForThisMessageType = 2,
    UndefinedTag = 3,
    TagSpecifiedWithoutAValue = 4,
    ValueIsIncorrect = 5,
    IncorrectDataFormatForValue = 6,
    DecryptionProblem = 7,
    SignatureProblem = 8,
    CompIDProblem = 9,
    SendingTimeAccuracyProblem = 10,
    InvalidMsgType = 11,
    XMLValidationError = 12,
    TagAppearsMoreThanOnce = 13,
    TagSpecifiedOutOfRequiredOrder = 14,
    RepeatingGroupFieldsOutOfOrder = 15,
    IncorrectNumInGroupCountForRepeatingGroup = 16,
    NonDataValueIncludesFieldDelimiter = 17,
};

// The reason's standard text; nothing for 12 and for values above 17.
QORL_FIX_API std::ostream& operator<<(std::ostream& out, const Reason& reason);

}  // namespace reject

}  // namespace qorl::fix
