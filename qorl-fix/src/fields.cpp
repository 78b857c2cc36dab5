/*
 * Prints FIX field values and converts them to and from their byte form. The encoding convert
 * stores the variant's index as the type code and the decoding convert switches on such a code, so
 * the order of the alternatives in FieldVariant has to agree with the case numbers. Integers
 * travel least significant byte first through put and get, whatever the host's byte order. Both
 * directions throw when a value does not fit the format or the data is too short.
 */
#include "qorl/fix/fields.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "qorl/fix/message.h"
#include "qorl/fix/transport.h"

namespace qorl::fix {

namespace FieldTypes {

std::string UTCDateOnly::str() const {
    return std::to_string(year) + std::to_string(month) + std::to_string(day);
}

std::string UTCTimestamp::str() const {
    const time_t time = static_cast<time_t>(seconds);
    std::tm calendar{};
    // gmtime_r fails when the year does not fit in tm_year; a marker text is returned then, so
    // printing a far-off time does not throw.
    if (gmtime_r(&time, &calendar) == nullptr) {
        return "<invalid-time>";
    }
    char text[64];
    const size_t length = std::strftime(text, sizeof text, "%Y%m%d-%H:%M:%S", &calendar);
    if (length == 0) {
        return "<invalid-time>";
    }
    // The fraction is padded to nine digits, so 5000 ns prints as .000005000.
    std::snprintf(text + length, sizeof text - length, ".%09" PRId64, nanoseconds);
    return text;
}

namespace {

// The value is mantissa * 10^-scale: 12345 with scale 2 is 123.45. std::to_string prints six
// decimals, here 123.450000, and the step through double limits the precision, so the text is for
// reading and not for converting back.
template <typename D>
std::string decimal_text(const D& decimal) {
    return std::to_string(static_cast<double>(decimal.mantissa) *
                          std::pow(10.0, -static_cast<double>(decimal.scale)));
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const FieldVariant& value) {
    // std::visit would throw std::bad_variant_access for such a value; this test gives the caller
    // unexpected_index instead.
    if (value.valueless_by_exception()) {
        throw unexpected_index();
    }
    std::visit(
        [&out](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, Int>) {
                out << std::to_string(static_cast<long>(kind.value));
            } else if constexpr (std::is_same_v<K, UInt>) {
                out << std::to_string(static_cast<unsigned long>(kind.value));
            } else if constexpr (std::is_same_v<K, AnyDecimal<FixedPointDecimal>> ||
                                 std::is_same_v<K, AnyDecimal<FixedPointUDecimal>>) {
                out << decimal_text(kind);
            } else if constexpr (std::is_same_v<K, Char>) {
                // A Char prints as its character code: 'A' appears as 65.
                out << std::to_string(static_cast<int>(kind.value));
            } else if constexpr (std::is_same_v<K, Boolean>) {
                out << kind.value;
            } else if constexpr (std::is_same_v<K, String>) {
                out << kind.value;
            } else if constexpr (std::is_same_v<K, Currency>) {
                out << std::to_string(static_cast<int>(kind.value));
            } else {
                out << kind.str();
            }
        },
        value);
    return out;
}

}  // namespace FieldTypes

const char* unexpected_index::what() const noexcept {
    return "Unexpected index";
}

namespace field_tags {

namespace {

using namespace FieldTypes;

// Signed mantissas from -2^59 to 2^59 - 1, unsigned ones below 2^60, scales
// 0 to 15: what the 64-bit word holds beside the 4-bit scale.
constexpr int64_t signed_mantissa_limit = int64_t{1} << 59;
constexpr uint64_t unsigned_mantissa_limit = uint64_t{1} << 60;
constexpr uint8_t max_scale = 15;

// Common exit for values that the format cannot hold. As it does not return, the checks that call
// it need no else branch.
[[noreturn]] void refuse(const std::string& what) {
    throw std::runtime_error("Could not serialize field value: " + what);
}

// Appends the value least significant byte first: a uint16_t of 0x0102 becomes 02 01. The shifts
// work on the unsigned form, which keeps the two's complement pattern of a negative value.
template <typename T>
void put(std::vector<uint8_t>& bytes, T value) {
    using U = std::make_unsigned_t<T>;
    const U bits = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i) {
        bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
}

template <typename T>
T get(const uint8_t* data) {
    using U = std::make_unsigned_t<T>;
    U bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        // For a type narrower than int the shift yields an int, hence the outer cast back to U.
        // The caller has to make sure beforehand, through need, that sizeof(T) bytes are there.
        bits |= static_cast<U>(static_cast<U>(data[i]) << (8 * i));
    }
    return static_cast<T>(bits);
}

// The mantissa arrives shifted left by four, which leaves the low four bits free for the scale:
// mantissa 5 with scale 2 gives 5 * 16 + 2 = 82.
uint64_t pack_scale(uint64_t shifted_mantissa, uint8_t scale) {
    if (scale > max_scale) {
        refuse("Scale above 15 (" + std::to_string(scale) + ")");
    }
    return shifted_mantissa | scale;
}

// Nanoseconds below a whole microsecond are dropped: 1 s and 500000999 ns give 1500000.
uint64_t microseconds(const UTCTimestamp& time) {
    int64_t whole = 0;
    // Both builtins return true when the exact result does not fit in int64_t, so such a time is
    // refused and not sent wrapped around.
    if (__builtin_mul_overflow(time.seconds, int64_t{1000000}, &whole) ||
        __builtin_add_overflow(whole, time.nanoseconds / 1000, &whole)) {
        refuse("Time out of range (" + std::to_string(time.seconds) + " s)");
    }
    // The count travels unsigned, so a negative one would be decoded as a time far in the future.
    if (whole < 0) {
        refuse("Time before 1970 (" + std::to_string(time.seconds) + " s)");
    }
    return static_cast<uint64_t>(whole);
}

// Has to come before each fixed-width read in the decoder. Surplus bytes are accepted, as they may
// belong to what follows the value.
void need(size_t available, size_t needed) {
    if (available < needed) {
        throw std::runtime_error("Could not deserialize field value: Data too small (" +
                                 std::to_string(available) + " < " + std::to_string(needed) + ")");
    }
}

}  // namespace

EncodedField convert(uint16_t tag, const FieldVariant& value) {
    if (value.valueless_by_exception()) {
        throw unexpected_index();
    }
    EncodedField encoded{{}, tag, static_cast<uint8_t>(value.index())};
    std::vector<uint8_t>& bytes = encoded.bytes;
    std::visit(
        [&bytes](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, Int> || std::is_same_v<K, UInt> ||
                          std::is_same_v<K, Currency>) {
                put(bytes, kind.value);
            } else if constexpr (std::is_same_v<K, AnyDecimal<FixedPointDecimal>>) {
                if (kind.mantissa < -signed_mantissa_limit ||
                    kind.mantissa >= signed_mantissa_limit) {
                    refuse("Mantissa outside 60 bits (" + std::to_string(kind.mantissa) + ")");
                }
                // The range check makes the four bits shifted out mere copies of the sign bit, so
                // nothing is lost: -1 with scale 0 becomes 0xFFFFFFFFFFFFFFF0, and the decoder's
                // shift right by four gives -1 again.
                put(bytes, pack_scale(static_cast<uint64_t>(kind.mantissa) << 4, kind.scale));
            } else if constexpr (std::is_same_v<K, AnyDecimal<FixedPointUDecimal>>) {
                if (kind.mantissa >= unsigned_mantissa_limit) {
                    refuse("Mantissa outside 60 bits (" + std::to_string(kind.mantissa) + ")");
                }
                put(bytes, pack_scale(kind.mantissa << 4, kind.scale));
            } else if constexpr (std::is_same_v<K, Char> || std::is_same_v<K, Boolean>) {
                bytes.push_back(static_cast<uint8_t>(kind.value));
            } else if constexpr (std::is_same_v<K, String>) {
                // The NUL ends the text on the wire; one inside would cut it.
                if (kind.value.find('\0') != std::string::npos) {
                    refuse("String contains a NUL character");
                }
                bytes.assign(kind.value.begin(), kind.value.end());
                bytes.push_back(0);
            } else if constexpr (std::is_same_v<K, UTCDateOnly>) {
                // Day and month take one byte each and the year two, low byte first: 9 March 2024
                // becomes 09 03 E8 07.
                bytes.push_back(kind.day);
                bytes.push_back(kind.month);
                put(bytes, kind.year);
            } else {
                // A new alternative in FieldVariant without a branch of its own stops the
                // compilation here instead of being encoded as a time.
                static_assert(std::is_same_v<K, UTCTimestamp>);
                put(bytes, microseconds(kind));
            }
        },
        value);
    return encoded;
}

// Returns the number of bytes used together with the value, so that the caller can step over it.
DecodedField convert(uint16_t type, const uint8_t* data, size_t size) {
    switch (type) {
        case 0:
            need(size, 8);
            return {8, Int{get<int64_t>(data)}};
        case 1:
            need(size, 8);
            return {8, UInt{get<uint64_t>(data)}};
        case 2: {
            need(size, 8);
            const int64_t word = get<int64_t>(data);
            // The shift of the signed word keeps the sign, and the mask takes the low four bits:
            // 82 gives mantissa 5 and scale 2.
            return {8, AnyDecimal<FixedPointDecimal>{
                           {word >> 4, static_cast<uint8_t>(word & max_scale)}}};
        }
        case 3: {
            need(size, 8);
            const uint64_t word = get<uint64_t>(data);
            return {8, AnyDecimal<FixedPointUDecimal>{
                           {word >> 4, static_cast<uint8_t>(word & max_scale)}}};
        }
        case 4:
            need(size, 1);
            return {1, Char{static_cast<char>(data[0])}};
        case 5:
            need(size, 1);
            return {1, Boolean{static_cast<char>(data[0])}};
        case 7:
            need(size, 2);
            return {2, Currency{get<uint16_t>(data)}};
        case 8:
            need(size, 4);
            return {4, UTCDateOnly{data[0], data[1], get<uint16_t>(data + 2)}};
        case 9: {
            need(size, 8);
            const uint64_t count = get<uint64_t>(data);
            // 1500000 becomes 1 s and 500000000 ns. Dividing first brings even the largest 64-bit
            // count into the range of int64_t.
            return {8, UTCTimestamp{static_cast<int64_t>(count / 1000000),
                                    static_cast<int64_t>(count % 1000000) * 1000}};
        }
        default: {
            // 6, and what only a faulty peer sends: a text up to its NUL.
            const void* end = size == 0 ? nullptr : std::memchr(data, 0, size);
            if (end == nullptr) {
                throw std::runtime_error(
                    "Could not deserialize field value: String not terminated");
            }
            const size_t length = static_cast<const uint8_t*>(end) - data;
            // The NUL counts as used but is not part of the string, so an empty text still takes
            // one byte.
            return {length + 1, String{std::string(reinterpret_cast<const char*>(data), length)}};
        }
    }
}

}  // namespace field_tags

}  // namespace qorl::fix
