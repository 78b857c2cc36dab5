// The transmitting side of text.h: the text of a binary message from the host.
#include "sim/fix_wire/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/fix_wire/text_internal.h"

namespace qorl::sim::fix_wire {

using namespace text_internal;

namespace {

// The civil date of a count of days since 1970-01-01.
date civil_from_days(int64_t z) {
    // Counts days from 0000-03-01 instead, so that a leap day falls at the end of its year and
    // month lengths follow one formula. Day 0 becomes 719468: era 4, day 135080 of the era, year
    // 369 of it, day 306 of that year, mp 10, which gives 1970-01-01.
    z += 719468;
    // An era is 400 years, always 146097 days. Division truncates towards zero, so a negative z is
    // shifted first to round down and keep doe from going negative.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the year that began in March, so they belong to the next civil
    // year.
    return {static_cast<unsigned>(y + (m <= 2)), m, d};
}

std::string decimal_text(bool negative, uint64_t magnitude, unsigned scale) {
    std::string text = std::to_string(magnitude);
    if (scale > 0) {
        // Pads with zeros until one digit stands before the point: magnitude 5 with scale 2
        // becomes "005", then "0.05".
        if (text.size() <= scale) {
            text.insert(0, scale + 1 - text.size(), '0');
        }
        text.insert(text.size() - scale, 1, '.');
    }
    // Zero never carries a sign.
    return negative && magnitude != 0 ? "-" + text : text;
}

// One value of a binary message as text; taken: the bytes it used, 0 when it
// does not decode.
std::string value_text(const dictionary& d, uint8_t type, const uint8_t* data, size_t size,
                       size_t& taken) {
    // Bytes of each value, indexed by value_type. The 0 is for strings, which return before the
    // table is read, as do types past its end.
    constexpr size_t sizes[] = {8, 8, 8, 8, 1, 1, 0, 2, 4, 8};
    taken = 0;
    // A type beyond the known ones is read as a string too. The terminator counts as taken, so an
    // empty string takes 1 byte and is not mistaken for a failure.
    if (type == string_type || type > timestamp_type) {
        const void* end = std::memchr(data, 0, size);
        if (end == nullptr) {
            return {};
        }
        const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(end) - data);
        taken = length + 1;
        return std::string(reinterpret_cast<const char*>(data), length);
    }
    if (size < sizes[type]) {
        return {};
    }
    taken = sizes[type];
    const uint64_t word = get(data, sizes[type]);
    switch (type) {
        case int_type:
            return std::to_string(static_cast<int64_t>(word));
        case decimal_type: {
            // The low four bits are the scale and the upper 60 the signed mantissa; the shift
            // keeps the sign. A word of -19742 is mantissa -1234 with scale 2, giving "-12.34".
            const int64_t mantissa = static_cast<int64_t>(word) >> 4;
            const uint64_t magnitude = mantissa < 0 ? ~static_cast<uint64_t>(mantissa) + 1
                                                    : static_cast<uint64_t>(mantissa);
            return decimal_text(mantissa < 0, magnitude, word & 0xf);
        }
        case udecimal_type:
            return decimal_text(false, word >> 4, word & 0xf);
        case char_type:
        case boolean_type:
            return std::string(1, static_cast<char>(data[0]));
        case currency_type:
            // Looks the table up backwards, from value to code. Slots with code 0 are empty and
            // skipped, and a value found nowhere is written as its number.
            for (const currency& c : d.currencies) {
                if (c.code != 0 && c.value == word) {
                    std::string code;
                    for (unsigned i = 0; i < 3; ++i) {
                        // The first character sits in the lowest byte: 0x525545 gives "EUR".
                        code += static_cast<char>(c.code >> (8 * i));
                    }
                    return code;
                }
            }
            return std::to_string(word);
        case date_type: {
            char text[16];
            // The day comes first in the bytes, then the month, then two bytes of year; the text
            // puts them the other way round.
            std::snprintf(text, sizeof text, "%04u%02u%02u",
                          static_cast<unsigned>(get(data + 2, 2)), unsigned{data[1]},
                          unsigned{data[0]});
            return text;
        }
        case timestamp_type:
            return timestamp_text(word);
        default:  // UInt
            return std::to_string(word);
    }
}

}  // namespace

std::string timestamp_text(uint64_t microseconds) {
    const uint64_t days = microseconds / microseconds_a_day;
    const uint64_t in_day = microseconds % microseconds_a_day;
    const date day = civil_from_days(static_cast<int64_t>(days));
    const uint64_t seconds = in_day / 1000000;
    char text[32];
    // The part below a millisecond is cut off, not rounded, so 999999 microseconds print as .999
    // and never carry into the seconds.
    std::snprintf(text, sizeof text, "%04u%02u%02u-%02u:%02u:%02u.%03u", day.year, day.month,
                  day.day, static_cast<unsigned>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60),
                  static_cast<unsigned>(in_day % 1000000 / 1000));
    return text;
}

std::optional<built> build(const dictionary& d, const session& s, std::string_view peer,
                           const uint8_t* message, size_t size, uint64_t now_us) {
    if (size < 2) {
        return std::nullopt;
    }
    std::string msgtype;
    // The type takes two bytes whatever its length; a type of one character has a zero in the
    // second.
    for (size_t i = 0; i < 2 && message[i] != 0; ++i) {
        msgtype += static_cast<char>(message[i]);
    }
    built out;
    // The session is not changed here: next_tx is only read, and own_number tells the caller
    // whether this number came from it.
    out.sequence = s.next_tx;
    uint64_t sending_time = now_us;
    std::string header_fields;
    std::string others;
    // Each field is a two-byte tag, a type byte and its value. value_text never takes more than it
    // is given, so at stops exactly at size, and a field cut short fails the whole message.
    for (size_t at = 2; at < size;) {
        if (size - at < 3) {
            return std::nullopt;
        }
        const uint16_t tag = static_cast<uint16_t>(get(message + at, 2));
        const uint8_t type = message[at + 2];
        size_t taken = 0;
        std::string text = value_text(d, type, message + at + 3, size - at - 3, taken);
        if (taken == 0) {
            return std::nullopt;
        }
        // The raw value, for the tags below that need a number rather than text.
        const uint64_t word = type <= timestamp_type && type != string_type
                                  ? get(message + at + 3, std::min<size_t>(taken, 8))
                                  : 0;
        at += 3 + taken;
        switch (tag) {
            case 34:  // the message's own number, as in a gap fill
                out.sequence = word;
                out.own_number = true;
                break;
            case 52:
                // With any other type the value is dropped and now_us stands.
                if (type == timestamp_type) {
                    sending_time = word;
                }
                break;
            // These are written below from the session, the dictionary and the finished text;
            // passing the host's copies on would repeat the tags.
            case 8:
            case 9:
            case 10:
            case 35:
            case 49:
            case 56:
                break;  // the core's own
            // Both strings keep the message's order and its repeated tags, so the entries of a
            // group stay in sequence.
            default: {
                // Header fields before the body, as a peer reads them.
                const bool in_header = std::any_of(d.commons.begin(), d.commons.end(),
                                                   [&](const entry& e) { return e.tag == tag; });
                (in_header ? header_fields : others) += std::to_string(tag) + "=" + text + soh;
            }
        }
    }
    // No TargetCompID rather than an empty one, which no peer takes.
    const std::string target = peer.empty() ? "" : "56=" + std::string(peer) + soh;
    // Built before the fields ahead of it because tag 9 states its size, counted from "35="
    // through the last separator before tag 10.
    std::string body = "35=" + msgtype + soh + "49=" + d.comp_id + soh + target +
                       "34=" + std::to_string(out.sequence) + soh +
                       "52=" + timestamp_text(sending_time) + soh + header_fields + others;
    std::string text =
        "8=" + d.begin_string + soh + "9=" + std::to_string(body.size()) + soh + body;
    unsigned sum = 0;
    for (char c : text) {
        // Without the cast a byte above 127 would be added as a negative number where char is
        // signed.
        sum += static_cast<uint8_t>(c);
    }
    char checksum[16];
    // The sum covers everything before "10=", separator included, modulo 256 and always in three
    // digits: a sum of 2570 gives "10=010".
    std::snprintf(checksum, sizeof checksum, "10=%03u%c", sum % 256, soh);
    out.text = text + checksum;
    return out;
}

}  // namespace qorl::sim::fix_wire
