// The receiving side of text.h: framing, the checks of a whole frame and its
// binary message, and the records of the a2c stream.
#include "sim/fix_wire/text.h"

#include <algorithm>
#include <limits>
#include <set>

#include "sim/fix_wire/text_internal.h"

namespace qorl::sim::fix_wire {

using namespace text_internal;

namespace {

// The binary format's decimals: a 60-bit mantissa, a 4-bit scale.
constexpr int64_t largest_mantissa = (int64_t{1} << 59) - 1;
// An unsigned decimal uses all 60 bits of the mantissa, a signed one gives one of them to the
// sign, so the signed limit is 2^59 - 1 and a negative value may go one further, to -2^59.
constexpr uint64_t largest_umantissa = (uint64_t{1} << 60) - 1;
// The largest value four bits can hold. convert ORs the scale in below the mantissa, so a larger
// one would spill into the mantissa's lowest bit.
constexpr unsigned largest_scale = 15;

// ---- Bytes ----

void put(std::vector<uint8_t>& out, uint64_t value, size_t bytes) {
    // Lowest byte first, the order get reads back. bytes must not exceed 8, as a shift by 64 or
    // more is undefined.
    for (size_t i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// ---- Numbers in text ----

std::optional<uint64_t> digits(std::string_view text) {
    // The largest uint64_t, 18446744073709551615, has 20 digits. Leading zeros count too, so a
    // zero-padded number of 21 characters is refused.
    if (text.empty() || text.size() > 20) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before the multiplication, so the value cannot wrap. After 1844674407370955161 a
        // digit of 5 still passes and gives the largest uint64_t, while a 6 is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Takes an optional minus and hands the rest to digits, so a lone "-" fails as empty and a leading
// "+" fails as a non-digit. "-0" reads as 0.
std::optional<int64_t> signed_digits(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    auto magnitude = digits(negative ? text.substr(1) : text);
    if (!magnitude) {
        return std::nullopt;
    }
    // Two's complement reaches one further below zero than above it, so -9223372036854775808 is
    // accepted and +9223372036854775808 is not.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (*magnitude > limit) {
        return std::nullopt;
    }
    // Negated as an unsigned number: a magnitude of 2^63 has no positive int64_t, and negating it
    // after the cast would overflow.
    return negative ? static_cast<int64_t>(~*magnitude + 1) : static_cast<int64_t>(*magnitude);
}

// The value is mantissa / 10^scale with the sign kept apart: "-1.25" is negative, 125, 2. The
// mantissa is not yet held to 60 bits here; convert does that, since the limit depends on the
// field's type.
struct decimal {
    bool negative = false;
    uint64_t mantissa = 0;
    unsigned scale = 0;
};

// [-]DIGITS[.DIGITS], digits on at least one side of the point; trailing
// zeros of the fraction go when the scale would not fit.
std::optional<decimal> decimal_of(std::string_view text) {
    decimal d;
    if (!text.empty() && text.front() == '-') {
        d.negative = true;
        text.remove_prefix(1);
    }
    const size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
    if (whole.empty() && fraction.empty()) {
        return std::nullopt;
    }
    // Zeros go only while there are more than 15 digits, so "1.50" keeps its scale of 2 and its
    // mantissa of 150.
    while (fraction.size() > largest_scale && fraction.back() == '0') {
        fraction.remove_suffix(1);
    }
    if (fraction.size() > largest_scale) {
        return std::nullopt;
    }
    // Both sides of the point are read as one integer: "12.50" becomes "1250", mantissa 1250 and
    // scale 2. The 20-digit limit of digits therefore holds for the two together, and a second
    // point, left in the fraction, makes it fail.
    const std::string all = std::string(whole) + std::string(fraction);
    auto value = digits(all.empty() ? "0" : std::string_view(all));
    if (!value || (point != std::string_view::npos && fraction.empty() && whole.empty())) {
        return std::nullopt;
    }
    for (char c : fraction) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    d.mantissa = *value;
    d.scale = static_cast<unsigned>(fraction.size());
    return d;
}

// ---- The calendar ----

bool leap(unsigned year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, as it indexes the table directly.
unsigned days_in(unsigned year, unsigned month) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

// YYYYMMDD.
std::optional<date> date_of(std::string_view text) {
    // With all eight characters known to be digits, the three results below can be dereferenced
    // without a test of their own.
    if (text.size() != 8 || !digits(text)) {
        return std::nullopt;
    }
    date d{static_cast<unsigned>(*digits(text.substr(0, 4))),
           static_cast<unsigned>(*digits(text.substr(4, 2))),
           static_cast<unsigned>(*digits(text.substr(6, 2)))};
    // The month is tested before the day because days_in indexes its table with it; the short
    // circuit keeps a month of 0 or 13 away from the table.
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in(d.year, d.month)) {
        return std::nullopt;
    }
    return d;
}

// YYYYMMDD-HH:MM:SS[.fraction], through the month table: the microseconds
// since the epoch, the fraction cut to microseconds.
std::optional<uint64_t> timestamp_of(const dictionary& dict, std::string_view text) {
    // 17 is the length of YYYYMMDD-HH:MM:SS. The size is tested first, so the separators are read
    // only where they exist.
    if (text.size() < 17 || text[8] != '-' || text[11] != ':' || text[14] != ':') {
        return std::nullopt;
    }
    auto day = date_of(text.substr(0, 8));
    auto hours = digits(text.substr(9, 2));
    auto minutes = digits(text.substr(12, 2));
    auto seconds = digits(text.substr(15, 2));
    // A second of 60 is let through for leap seconds. It comes out as the first second of the next
    // minute, so 23:59:60 equals 00:00:00 of the following day.
    if (!day || !hours || !minutes || !seconds || *hours > 23 || *minutes > 59 || *seconds > 60) {
        return std::nullopt;
    }
    uint64_t fraction_us = 0;
    if (text.size() > 17) {
        // With more than 17 characters, position 18 is at most the end of the text, so substr
        // cannot throw; a lone "." gives an empty fraction, which is refused.
        std::string_view fraction = text.substr(18);
        if (text[17] != '.' || fraction.empty() || fraction.size() > 9 || !digits(fraction)) {
            return std::nullopt;
        }
        // Cut or padded on the right to six digits, which are then microseconds: ".5" becomes
        // "500000" and ".123456789" becomes "123456".
        std::string micro(fraction.substr(0, 6));
        micro.resize(6, '0');
        fraction_us = *digits(micro);
    }
    // The month's index in the table, counted from its first month. For a table that starts in
    // 2024-11, 2025-02 is 1 * 12 + (2 - 11) = 3. Signed arithmetic lets an earlier month come out
    // negative and be refused below.
    const int64_t slot = (static_cast<int64_t>(day->year) - dict.start_year) * 12 +
                         (static_cast<int64_t>(day->month) - dict.start_month);
    if (dict.start_month == 0 || slot < 0 ||
        slot >= static_cast<int64_t>(dict.month_starts.size())) {
        return std::nullopt;  // a month the table does not hold
    }
    // The day counts from 1 and the table entry already stands for the first of the month, hence
    // day - 1.
    const uint64_t in_month = (day->day - 1) * microseconds_a_day +
                              ((*hours * 60 + *minutes) * 60 + *seconds) * uint64_t{1000000} +
                              fraction_us;
    return dict.month_starts[static_cast<size_t>(slot)] + in_month;
}

// Packs three characters, the first in the lowest byte: "USD" gives 0x445355. The text must have
// at least three characters; convert checks this before the call.
uint32_t code_of(std::string_view text) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16;
}

// ---- Fields of a frame ----

struct field {
    int32_t tag = -1;  // -1: the tag does not read
    std::string_view value;
};

// A tag goes into the binary message as two bytes, so only 1 to 65535 is accepted, without leading
// zeros. Anything else, "65536" or "08" for example, becomes -1, which each_field refuses and
// binary skips.
int32_t tag_of(std::string_view text) {
    if (text.empty() || text.size() > 5 || text.front() == '0') {
        return -1;
    }
    auto value = digits(text);
    return value && *value <= 0xffff ? static_cast<int32_t>(*value) : -1;
}

// Every field of a whole frame, 8 first and 10 last.
std::vector<field> fields_of(std::string_view text) {
    // The values are views into text, so the list must not be used after the frame's bytes are
    // gone or moved.
    std::vector<field> out;
    while (!text.empty()) {
        const size_t end = text.find(soh);
        const std::string_view token = text.substr(0, end);
        // Only the first '=' splits the field, so a value may hold more of them: "58=a=b" is tag
        // 58 with the value "a=b".
        const size_t equals = token.find('=');
        if (equals == std::string_view::npos) {
            out.push_back({-1, {}});
        } else {
            out.push_back({tag_of(token.substr(0, equals)), token.substr(equals + 1)});
        }
        if (end == std::string_view::npos) {
            break;
        }
        // Removing the separator along with its field leaves nothing after the last SOH, so a
        // whole frame yields no empty field at its end. Two separators in a row do yield one, with
        // tag -1.
        text.remove_prefix(end + 1);
    }
    return out;
}

// Gives the first field with the tag, or null. The pointer leads into the vector and lasts only as
// long as the vector is unchanged.
const field* find(const std::vector<field>& fields, int32_t tag) {
    for (const field& f : fields) {
        if (f.tag == tag) {
            return &f;
        }
    }
    return nullptr;
}

const tag_rule* rule_of(const dictionary& d, int32_t tag) {
    for (const tag_rule& r : d.tags) {
        if (r.tag == tag) {
            return &r;
        }
    }
    return nullptr;
}

// The first character is the low byte: "A" gives 0x0041 and "AE" gives 0x4541. Characters after
// the second are ignored, so templates checks the length of the type itself.
uint16_t msgtype_code(std::string_view type) {
    uint16_t code = 0;
    for (size_t i = 0; i < std::min<size_t>(type.size(), 2); ++i) {
        code |= static_cast<uint16_t>(static_cast<uint8_t>(type[i]) << (8 * i));
    }
    return code;
}

// The members of a group opened by its NumInGroup tag: the entries that
// follow its start entry in the group table.
std::vector<entry> members_of(const dictionary& d, uint16_t tag) {
    std::vector<entry> members;
    for (size_t i = 0; i < d.groups.size(); ++i) {
        if (d.groups[i].group_start && d.groups[i].tag == tag) {
            for (size_t j = i + 1; j < d.groups.size() && !d.groups[j].group_start; ++j) {
                members.push_back(d.groups[j]);
            }
            break;
        }
    }
    // Empty when the tag opens no group; each_field uses that to tell a group's count from a plain
    // number.
    return members;
}

bool is_member(const std::vector<entry>& members, int32_t tag) {
    return std::any_of(members.begin(), members.end(),
                       [&](const entry& e) { return e.tag == tag; });
}

// The value bytes of a field by its value type; nullopt when it does not
// convert.
std::optional<std::vector<uint8_t>> convert(const dictionary& d, const tag_rule& rule,
                                            std::string_view text) {
    std::vector<uint8_t> out;
    // An empty value fails for every type, strings included.
    if (text.empty()) {
        return std::nullopt;
    }
    switch (rule.type) {
        case int_type: {
            auto value = signed_digits(text);
            if (!value) {
                return std::nullopt;
            }
            put(out, static_cast<uint64_t>(*value), 8);
            return out;
        }
        case uint_type: {
            auto value = digits(text);
            if (!value) {
                return std::nullopt;
            }
            put(out, *value, 8);
            return out;
        }
        case decimal_type:
        case udecimal_type: {
            auto value = decimal_of(text);
            if (!value) {
                return std::nullopt;
            }
            if (rule.type == udecimal_type) {
                // "-0" is accepted, since a zero mantissa needs no sign; every other negative
                // value is refused.
                if ((value->negative && value->mantissa != 0) ||
                    value->mantissa > largest_umantissa) {
                    return std::nullopt;
                }
                // The scale sits in the low four bits: "1.25" is 125 << 4 | 2 = 2002.
                put(out, value->mantissa << 4 | value->scale, 8);
                return out;
            }
            // negative adds 1 to the limit, as -2^59 still fits a 60-bit two's complement mantissa
            // and +2^59 does not.
            if (value->mantissa > static_cast<uint64_t>(largest_mantissa) + value->negative) {
                return std::nullopt;
            }
            const int64_t mantissa = value->negative ? -static_cast<int64_t>(value->mantissa)
                                                     : static_cast<int64_t>(value->mantissa);
            // Shifted as an unsigned number, so the spare sign bits fall off the top and the low
            // 60 bits of the mantissa stay. "-1.5" is -15 * 16 + 1 = -239 in two's complement.
            put(out, static_cast<uint64_t>(mantissa) << 4 | value->scale, 8);
            return out;
        }
        case char_type:
            if (text.size() != 1) {
                return std::nullopt;
            }
            out.push_back(static_cast<uint8_t>(text[0]));
            return out;
        case boolean_type:
            if (text != "Y" && text != "N") {
                return std::nullopt;
            }
            // Goes on as the character 'Y' or 'N', not as 1 or 0.
            out.push_back(static_cast<uint8_t>(text[0]));
            return out;
        case currency_type: {
            if (text.size() != 3) {
                return std::nullopt;
            }
            const uint32_t code = code_of(text);
            for (const currency& c : d.currencies) {
                // An entry with code 0 is an empty slot and matches nothing. The comparison is
                // exact, so lower-case codes are not found unless the table holds them.
                if (c.code != 0 && c.code == code) {
                    put(out, c.value, 2);
                    return out;
                }
            }
            return std::nullopt;
        }
        case date_type: {
            auto day = date_of(text);
            if (!day) {
                return std::nullopt;
            }
            // Day, month, then the year low byte first: 20250314 becomes 14, 3, 0xE9, 0x07.
            out.push_back(static_cast<uint8_t>(day->day));
            out.push_back(static_cast<uint8_t>(day->month));
            put(out, day->year, 2);
            return out;
        }
        case timestamp_type: {
            auto value = timestamp_of(d, text);
            if (!value) {
                return std::nullopt;
            }
            put(out, *value, 8);
            return out;
        }
        default:  // String, and value types the table should not hold
            out.assign(text.begin(), text.end());
            // append_field writes no length, so the zero byte marks where a string ends.
            out.push_back(0);
            return out;
    }
}

// Whether a converted value passes the tag's validator.
bool valid(const tag_rule& rule, std::string_view text, const std::vector<uint8_t>& bytes) {
    switch (rule.validation) {
        case accepted_values: {
            if (rule.type != char_type) {
                return true;
            }
            for (unsigned i = 0; i < 4; ++i) {
                // Up to four accepted characters are packed into the rule's value, low byte first,
                // and a zero byte is an unused place. 0x3231 accepts '1' and '2'.
                const uint8_t accepted = static_cast<uint8_t>(rule.value >> (8 * i));
                if (accepted != 0 && accepted == static_cast<uint8_t>(text[0])) {
                    return true;
                }
            }
            return false;
        }
        case accepted_ranges: {
            if (rule.type != char_type) {
                return true;
            }
            const uint8_t c = static_cast<uint8_t>(text[0]);
            const auto byte = [&](unsigned i) {
                return static_cast<uint8_t>(rule.value >> (8 * i));
            };
            // Two inclusive ranges, each as a low and a high byte: 0x5A413930 accepts '0' to '9'
            // and 'A' to 'Z'.
            return (byte(0) <= c && c <= byte(1)) || (byte(2) <= c && c <= byte(3));
        }
        case max_length:
            // The length is that of the text, without the zero byte convert adds.
            return rule.type != string_type || text.size() <= rule.value;
        case not_zero: {
            const uint64_t word = get(bytes.data(), std::min<size_t>(bytes.size(), 8));
            switch (rule.type) {
                case int_type:
                case uint_type:
                    return word != 0;
                case decimal_type:
                case udecimal_type:
                    // The scale is shifted out first: "0.00" converts to the word 2, which is not
                    // zero although the number is.
                    return (word >> 4) != 0;
                default:
                    return true;
            }
        }
        default:
            return true;
    }
}

// Writes the tag, the type and the value with no length between them, so a reader must learn a
// value's size from its type.
void append_field(std::vector<uint8_t>& message, uint16_t tag, uint8_t type,
                  const std::vector<uint8_t>& bytes) {
    put(message, tag, 2);
    message.push_back(type);
    message.insert(message.end(), bytes.begin(), bytes.end());
}

// Always two bytes, with a zero second byte for a one-character type. These are the bytes of
// msgtype_code, low byte first.
std::vector<uint8_t> message_head(std::string_view msgtype) {
    std::vector<uint8_t> message(2, 0);
    for (size_t i = 0; i < std::min<size_t>(msgtype.size(), 2); ++i) {
        message[i] = static_cast<uint8_t>(msgtype[i]);
    }
    return message;
}

// Whether a field of the body goes up to the host with a passing message:
// the template's flag, else the common field's, else its group's.
bool forwarded(const dictionary& d, uint16_t msgtype, uint16_t tag) {
    // The template is matched on message type and tag, so one tag can go up with one type of
    // message and stay behind with another. The first matching entry decides.
    for (const entry& e : d.templates) {
        if (e.msgtype == msgtype && e.tag == tag) {
            return e.forward;
        }
    }
    for (const entry& e : d.commons) {
        if (e.tag == tag) {
            return e.forward;
        }
    }
    for (const entry& e : d.groups) {
        if (!e.group_start && e.tag == tag) {
            return e.forward;
        }
    }
    return true;
}

// Checks one frame: the constructor splits it, run decides, and the first check that fails ends
// the run. The fields are views and the dictionary is a reference, so both the text and the
// dictionary must outlive the checker. Call run once, as it may move the session's next_rx.
class checker {
  public:
    checker(const dictionary& d, std::string_view text) : d_(d), fields_(fields_of(text)) {
        // The body is what lies between the first three fields (8, 9 and 35) and the last (10).
        // With exactly four fields it is empty; with fewer, run refuses the frame before using it.
        if (fields_.size() >= 4) {
            body_.assign(fields_.begin() + 3, fields_.end() - 1);
        }
        msgtype_ = fields_.size() > 2 ? fields_[2].value : std::string_view{};
        // Read ahead of all checks so that a refusal, whatever its cause, can name the message's
        // number. It is 0 when the number is missing or unreadable.
        if (const field* number = find(body_, 34)) {
            sequence_ = digits(number->value).value_or(0);
        }
    }

    std::vector<event> run(session& s) {
        if (fields_.size() < 4) {
            return {event{receive_error, 0, invalid_fix_hdr, 0, std::nullopt}};
        }
        if (fields_[0].value != d_.begin_string) {
            return fail(unknown_begin_string, 8);
        }
        // Before the session is open only type "A" passes, and it skips numbered: its CompIDs and
        // number are not compared and next_rx stays as it is.
        if (!s.open) {
            if (msgtype_ != "A") {
                return fail(tcp_session_stalled, 35);
            }
        } else if (auto refused = numbered(s)) {
            return *refused;
        }
        // On an open session numbered has already counted the message, so one refused from here on
        // still uses up its number. Moving these checks ahead of it would change which numbers the
        // session expects.
        if (auto refused = each_field()) {
            return *refused;
        }
        if (auto refused = templates()) {
            return *refused;
        }
        // A passing message gives two events, in this order: the bare receipt, then the message
        // with its forwarded fields.
        event passed{received, sequence_, 0, 0, std::nullopt};
        event message{received_message, sequence_, 0, 0, binary(true)};
        return {passed, message};
    }

  private:
    // A refusal is a single event that still carries the fields of the body that convert, whether
    // or not they would be forwarded.
    std::vector<event> fail(uint8_t code, uint64_t tag) {
        return {event{received_with_error, sequence_, code, tag, binary(false)}};
    }

    // The CompIDs and the number of a message on an open session.
    std::optional<std::vector<event>> numbered(session& s) {
        const field* sender = find(body_, 49);
        if (sender == nullptr || sender->value != s.peer_comp_id) {
            return fail(invalid_sendercompid, 49);
        }
        const field* target = find(body_, 56);
        if (target == nullptr || target->value != d_.comp_id) {
            return fail(invalid_targetcompid, 56);
        }
        const field* number = find(body_, 34);
        if (number == nullptr) {
            return fail(msgseqnum_missing, 34);
        }
        auto value = digits(number->value);
        if (!value) {
            return fail(value_conversion, 34);
        }
        // Only the expected number goes on. With next_rx at 5, a 7 is a gap and a 4 a duplicate;
        // neither moves next_rx, so message 5 can still arrive.
        if (*value > s.next_rx) {
            return fail(msgseqnum_gap, 34);
        }
        if (*value < s.next_rx) {
            return fail(msgseqnum_dup, 34);
        }
        // No number follows the last one: counting on would wrap to 0.
        if (s.next_rx == std::numeric_limits<uint64_t>::max()) {
            return fail(value_validation, 34);
        }
        ++s.next_rx;
        return std::nullopt;
    }

    std::optional<std::vector<event>> each_field() {
        // seen holds tags outside a group, which may come once in a message. in_repetition holds
        // those of the current repetition, which may come again in the next one.
        std::set<int32_t> seen;
        std::set<int32_t> in_repetition;
        std::vector<entry> group;  // members of the group being read
        for (const field& f : body_) {
            if (f.tag < 0) {
                return fail(invalid_fix_tag, 0);
            }
            const tag_rule* rule = rule_of(d_, f.tag);
            if (rule == nullptr) {
                return fail(unknown_fix_tag, static_cast<uint64_t>(f.tag));
            }
            if (!group.empty() && is_member(group, f.tag)) {
                // The group's first member in the table is its separator. With members a and b,
                // the order a b a b passes as two repetitions, while a b b is refused as a
                // duplicate.
                if (f.tag == group.front().tag) {
                    in_repetition.clear();  // the separator opens a repetition
                }
                if (!in_repetition.insert(f.tag).second) {
                    return fail(duplicated_tag, static_cast<uint64_t>(f.tag));
                }
            } else {
                // A tag that is no member ends the group. Member tags that come after it count as
                // plain fields.
                group.clear();
                if (!seen.insert(f.tag).second) {
                    return fail(duplicated_tag, static_cast<uint64_t>(f.tag));
                }
            }
            // The bytes serve only the checks here; binary converts each field again when it
            // builds the message.
            auto bytes = convert(d_, *rule, f.value);
            if (!bytes) {
                return fail(value_conversion, static_cast<uint64_t>(f.tag));
            }
            if (!valid(*rule, f.value, *bytes)) {
                return fail(value_validation, static_cast<uint64_t>(f.tag));
            }
            if (rule->type == uint_type) {
                // A number whose tag has members in the group table opens a group, and the fields
                // after it are read against those members.
                auto members = members_of(d_, static_cast<uint16_t>(f.tag));
                if (!members.empty()) {
                    group = std::move(members);
                    in_repetition.clear();
                }
            }
        }
        return std::nullopt;
    }

    std::optional<std::vector<event>> templates() {
        const uint16_t type = msgtype_code(msgtype_);
        std::set<int32_t> allowed;
        std::set<int32_t> mandatory;
        bool known = false;
        for (const entry& e : d_.templates) {
            if (e.msgtype == type) {
                known = true;
                allowed.insert(e.tag);
                if (e.mandatory) {
                    mandatory.insert(e.tag);
                }
            }
        }
        // The length is tested as well because msgtype_code looks at two characters only: "ABC"
        // would otherwise pass as "AB".
        if (!known || msgtype_.empty() || msgtype_.size() > 2) {
            return fail(unknown_msgtype, 35);
        }
        for (const entry& e : d_.commons) {
            allowed.insert(e.tag);
            if (e.mandatory) {
                mandatory.insert(e.tag);
            }
        }
        // Runs over a copy because the loop adds to allowed. Members added here are not expanded
        // in turn, so a group inside a group opens only if its tag is allowed by a template or a
        // common entry.
        for (int32_t tag : std::set<int32_t>(allowed)) {
            for (const entry& member : members_of(d_, static_cast<uint16_t>(tag))) {
                allowed.insert(member.tag);
            }
        }
        for (const field& f : body_) {
            if (allowed.count(f.tag) == 0) {
                return fail(invalid_fix_tag, static_cast<uint64_t>(f.tag));
            }
        }
        for (int32_t tag : mandatory) {
            // Only the body is searched, so the tables must not mark 8, 9, 35 or 10 as mandatory:
            // such a message type could never pass. The event gives tag 0, not the missing tag.
            if (find(body_, tag) == nullptr) {
                return fail(missing_tagvalue_in_msg, 0);
            }
        }
        return std::nullopt;
    }

    // The message for the host: every field of the body that converts (a
    // refused message), or those forwarded (a passing one).
    std::vector<uint8_t> binary(bool passing) const {
        std::vector<uint8_t> message = message_head(msgtype_);
        const uint16_t type = msgtype_code(msgtype_);
        for (const field& f : body_) {
            const tag_rule* rule = f.tag < 0 ? nullptr : rule_of(d_, f.tag);
            if (rule == nullptr) {
                continue;
            }
            if (passing && !forwarded(d_, type, static_cast<uint16_t>(f.tag))) {
                continue;
            }
            // A field that does not convert is left out without an error. That happens in refused
            // messages only, since each_field has converted every field of a passing one.
            if (auto bytes = convert(d_, *rule, f.value)) {
                // Types above timestamp_type go out marked as strings, matching the
                // zero-terminated text that convert's default branch makes for them.
                const uint8_t wire =
                    rule->type <= timestamp_type ? rule->type : uint8_t{string_type};
                append_field(message, static_cast<uint16_t>(f.tag), wire, *bytes);
            }
        }
        return message;
    }

    const dictionary& d_;
    std::vector<field> fields_;
    std::vector<field> body_;
    std::string_view msgtype_;
    uint64_t sequence_ = 0;
};

// Where a resync finds the next message: an "8=" that starts a field (after
// a SOH or anything but a digit), from position from on.
size_t next_start(std::string_view bytes, size_t from) {
    for (size_t at = bytes.find("8=", from); at != std::string_view::npos;
         at = bytes.find("8=", at + 1)) {
        // A digit before "8=" means it is the tail of a longer tag: in "38=100" it belongs to tag
        // 38.
        if (at == 0 || bytes[at - 1] < '0' || bytes[at - 1] > '9') {
            return at;
        }
    }
    return std::string_view::npos;
}

// Drops bytes up to the next possible message. Callers pass a from of 1, so the start that has
// just failed is not found again and at least one byte goes each time.
frame broken_until(std::string_view bytes, size_t from, uint8_t code, uint64_t tag) {
    const size_t at = next_start(bytes, from);
    if (at == std::string_view::npos) {
        // A last '8' may begin the next message.
        const size_t keep = !bytes.empty() && bytes.back() == '8' && bytes.size() > 1 ? 1 : 0;
        // The kept '8' waits for a '=' that may come with the next bytes: "ab8" drops two bytes. A
        // lone '8' is not kept, so the count dropped is never 0 for non-empty input.
        return {frame::broken, bytes.size() - keep, code, tag};
    }
    return {frame::broken, at, code, tag};
}

// The frame whose "10=" is at at and whose checksum field ends at end.
frame checked_sum(std::string_view bytes, size_t at, size_t end) {
    const std::string_view sum_text = bytes.substr(at + 3, end - at - 3);
    auto sum = sum_text.size() <= 3 ? digits(sum_text) : std::nullopt;
    unsigned computed = 0;
    // The sum covers every byte before "10=", the SOH in front of it included, modulo 256: a total
    // of 1300 must be written as 020.
    for (size_t i = 0; i < at; ++i) {
        computed += static_cast<uint8_t>(bytes[i]);
    }
    if (!sum || *sum != computed % 256) {
        // The whole frame is dropped, its last SOH included, so reading goes on right after it.
        return {frame::broken, end + 1, invalid_fix_checksum, 10};
    }
    return {frame::whole, end + 1, 0, 0};
}

}  // namespace

// The fixed part is 14 bytes: 1, type, session and sequence. The three error types add a code and
// a tag, 9 bytes more. The message comes last and has no length of its own, so the record's end
// marks its end.
std::vector<uint8_t> record(uint32_t fix_session, const event& e) {
    std::vector<uint8_t> out;
    out.push_back(1);
    out.push_back(e.type);
    put(out, fix_session, 4);
    put(out, e.sequence, 8);
    if (e.type == received_with_error || e.type == receive_error || e.type == transmit_error) {
        out.push_back(e.code);
        put(out, e.tag, 8);
    }
    if (e.message) {
        out.insert(out.end(), e.message->begin(), e.message->end());
    }
    return out;
}

// Judges only the front of bytes and returns a default frame while more input could still complete
// a message; call it again with the same bytes and what has arrived since. held is the most bytes
// that can be waited for, so a message that cannot fit is broken rather than awaited forever.
frame next_frame(std::string_view bytes, size_t held) {
    if (bytes.empty() || (bytes.size() == 1 && bytes[0] == '8')) {
        return {};
    }
    if (bytes.substr(0, 2) != "8=") {
        return broken_until(bytes, 1, invalid_fix_hdr, 8);
    }
    const size_t begin_end = bytes.find(soh, 2);
    if (begin_end == std::string_view::npos) {
        // Without a separator in held bytes the first field can never end, so waiting longer would
        // stall the stream.
        if (bytes.size() >= held) {
            return broken_until(bytes, 1, invalid_fix_hdr, 8);
        }
        return {};
    }
    const size_t length_at = begin_end + 1;
    if (bytes.size() < length_at + 2) {
        return {};
    }
    if (bytes.substr(length_at, 2) != "9=") {
        return broken_until(bytes, 1, invalid_fix_hdr, 9);
    }
    const size_t length_end = bytes.find(soh, length_at + 2);
    if (length_end == std::string_view::npos) {
        // "9=" and the 20 digits that digits allows make 22 bytes; more than that without a SOH
        // cannot become a length.
        if (bytes.size() - length_at > 22) {
            return broken_until(bytes, 1, invalid_fix_hdr, 9);
        }
        return {};
    }
    auto length = digits(bytes.substr(length_at + 2, length_end - length_at - 2));
    if (!length) {
        return broken_until(bytes, 1, invalid_fix_hdr, 9);
    }
    const size_t body = length_end + 1;
    // The 7 is "10=", three digits and a SOH. The length is compared alone first, so a huge one
    // cannot wrap the sum and slip under held.
    if (*length > held || body + *length + 7 > held) {
        return broken_until(bytes, 1, msg_not_size_of_bodylength, 9);
    }
    if (bytes.size() < body + 3) {
        return {};
    }
    if (bytes.substr(body, 3) != "35=") {
        return broken_until(bytes, 1, invalid_fix_hdr, 35);
    }
    // With | for SOH, in "8=X|9=5|35=A|10=" the body starts at 8 and 8 + 5 = 13 is where "10="
    // stands.
    const size_t expected = body + static_cast<size_t>(*length);  // where "10=" belongs
    // A body that ends where its length says is one frame, even when a value
    // in it holds "8=": that begins no message there.
    if (bytes.size() >= expected + 3 && bytes[expected - 1] == soh &&
        bytes.substr(expected, 3) == "10=") {
        const size_t end = bytes.find(soh, expected + 3);
        if (end == std::string_view::npos) {
            // A checksum field takes 7 bytes with its SOH. Once more than 8 have come without one,
            // it is malformed and all bytes at hand are dropped.
            if (bytes.size() - expected > 8) {
                return {frame::broken, bytes.size(), invalid_fix_checksum, 10};
            }
            return {};
        }
        return checked_sum(bytes, expected, end);
    }
    // The literal is split because a hex escape takes every hex digit that follows: "\x0110="
    // would not be a SOH and "10=".
    const size_t checksum_soh = bytes.find(
        "\x01"
        "10=",
        body);
    const size_t next = next_start(bytes, body);
    // Whichever comes first decides: a checksum ends this message, while a new start means that
    // this one was cut short.
    const bool checksum_first = checksum_soh != std::string_view::npos &&
                                (next == std::string_view::npos || checksum_soh < next);
    if (checksum_first) {
        const size_t at = checksum_soh + 1;
        const size_t end = bytes.find(soh, at + 3);
        if (end == std::string_view::npos) {
            if (bytes.size() - at > 8) {
                return {frame::broken, bytes.size(), invalid_fix_checksum, 10};
            }
            return {};
        }
        // The message does end in a checksum field, but not where its length says, so the length
        // is reported and the message dropped through that field.
        if (at != expected) {
            return {frame::broken, end + 1, msg_not_size_of_bodylength, 9};
        }
        return checked_sum(bytes, at, end);
    }
    if (next != std::string_view::npos) {
        // The next message begins before any checksum.
        const uint8_t why = expected == next ? no_fix_checksum : msg_not_size_of_bodylength;
        // If the next message starts exactly where "10=" belonged, the length was right and only
        // the checksum is missing; otherwise the length is at fault. Dropping stops at the new
        // start, so that message is kept.
        return {frame::broken, next, why, why == no_fix_checksum ? 10u : 9u};
    }
    // The buffer is full and holds neither a checksum nor a new start, so everything goes.
    if (bytes.size() >= held) {
        return {frame::broken, bytes.size(), no_fix_checksum, 10};
    }
    return {};
}

// Searches all fields and checks nothing else, so it also works on a message that receive would
// refuse. The result is a copy and may outlive text.
std::optional<std::string> sender_of(std::string_view text) {
    const auto fields = fields_of(text);
    if (const field* sender = find(fields, 49)) {
        return std::string(sender->value);
    }
    return std::nullopt;
}

// text must be one whole frame as next_frame cuts it: the checksum and the body length are not
// tested again here. Of the session, only next_rx is changed.
std::vector<event> receive(const dictionary& d, session& s, std::string_view text) {
    checker check(d, text);
    return check.run(s);
}

}  // namespace qorl::sim::fix_wire
