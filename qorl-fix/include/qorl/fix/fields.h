// The typed values that the fields of a FIX message carry. The index of a kind
// in FieldVariant is also its wire type and the engine's value-type code, so
// the order of the kinds must not change.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <variant>

#include "qorl/fix/export.h"

namespace qorl::fix::FieldTypes {

struct Int {
    int64_t value;
};

struct UInt {
    uint64_t value;
};

// value = mantissa x 10^(-scale)
struct FixedPointDecimal {
    int64_t mantissa;
    uint8_t scale;
};

struct FixedPointUDecimal {
    uint64_t mantissa;
    uint8_t scale;
};

template <typename T>
struct AnyDecimal : T {};

struct Char {
    char value;
};

// The FIX Boolean text form as carried: 'Y' or 'N'.
struct Boolean {
    char value;
};

struct String {
    std::string value;
};

// The number that the model's currency table gives a currency code.
struct Currency {
    uint16_t value;
};

struct QORL_FIX_API UTCDateOnly {
    uint8_t day;
    uint8_t month;
    uint16_t year;

    // Year, month and day run together, without padding.
    std::string str() const;
};

struct QORL_FIX_API UTCTimestamp {
    int64_t seconds;      // since the Unix epoch, UTC
    int64_t nanoseconds;  // within that second

    // "%Y%m%d-%H:%M:%S.nnnnnnnnn", or "<invalid-time>".
    std::string str() const;
};

}  // namespace qorl::fix::FieldTypes

namespace qorl::fix {

using FieldVariant = std::variant<
    FieldTypes::Int, FieldTypes::UInt, FieldTypes::AnyDecimal<FieldTypes::FixedPointDecimal>,
    FieldTypes::AnyDecimal<FieldTypes::FixedPointUDecimal>, FieldTypes::Char, FieldTypes::Boolean,
    FieldTypes::String, FieldTypes::Currency, FieldTypes::UTCDateOnly, FieldTypes::UTCTimestamp>;

}  // namespace qorl::fix

namespace qorl::fix::FieldTypes {

// Writes one value as the log lines show it; a valueless variant throws
// std::bad_variant_access. Declared here so that argument lookup finds it.
QORL_FIX_API std::ostream& operator<<(std::ostream& out, const FieldVariant& value);

}  // namespace qorl::fix::FieldTypes
