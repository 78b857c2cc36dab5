// Field values and messages compared member by member: the kinds have no
// comparison of their own.
#pragma once

#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

#include "qorl/fix/message.h"

namespace fix_test {

using namespace qorl::fix;
using namespace qorl::fix::FieldTypes;

// Tells whether two field values or two messages are equal, and prints a message for failure
// texts. Messages are compared field by field through the comparison of values, which wants the
// same kind first and then equal members. Decimals are compared as stored, so 10 with scale 1
// differs from 100 with scale 2. Two variants without a value have equal indexes, and std::visit
// then throws std::bad_variant_access.
inline bool same(const FieldVariant& a, const FieldVariant& b) {
    if (a.index() != b.index()) {
        return false;
    }
    return std::visit(
        [&b](const auto& left) {
            using K = std::decay_t<decltype(left)>;
            // Cannot throw, since the indexes were found equal above.
            const K& right = std::get<K>(b);
            if constexpr (std::is_same_v<K, AnyDecimal<FixedPointDecimal>> ||
                          std::is_same_v<K, AnyDecimal<FixedPointUDecimal>>) {
                return left.mantissa == right.mantissa && left.scale == right.scale;
            } else if constexpr (std::is_same_v<K, UTCDateOnly>) {
                return left.day == right.day && left.month == right.month &&
                       left.year == right.year;
            } else if constexpr (std::is_same_v<K, UTCTimestamp>) {
                return left.seconds == right.seconds && left.nanoseconds == right.nanoseconds;
            } else {
                return left.value == right.value;
            }
        },
        a);
}

inline bool same(const Message& a, const Message& b) {
    if (a.fields.size() != b.fields.size()) {
        return false;
    }
    // One end check serves both iterators because the sizes are equal. Fields are kept in tag
    // order, so equal messages line up pair by pair.
    for (auto left = a.fields.begin(), right = b.fields.begin(); left != a.fields.end();
         ++left, ++right) {
        if (left->first != right->first || !same(left->second, right->second)) {
            return false;
        }
    }
    return true;
}

// Each field as tag:index=value, so that a failure shows the kinds too.
inline std::string describe(const Message& message) {
    std::ostringstream out;
    for (const auto& [tag, value] : message.fields) {
        out << '[' << tag << ':' << value.index() << '=' << value << ']';
    }
    return out.str();
}

}  // namespace fix_test
