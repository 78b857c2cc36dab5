// The FIX engine core's text side against hand-written frames: framing and
// resync, each code of the receive checks in their order, numbering,
// timestamps through the month table, currencies through their table, and
// the text built for binary messages.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "fix_frames.h"
#include "fix_wire_dialect.h"
#include "sim/fix_wire/text.h"

namespace qorl::sim::fix_wire {
namespace {

using fix_frames::fields;
using fix_frames::frame_of;
using fix_frames::soh;

using small_dialect::dialect;
using small_dialect::e;
using small_dialect::feb_2024;
using small_dialect::jan_2024;
using small_dialect::mar_2024;
using small_dialect::type_of;

// The fields of a binary message: tag -> (wire type, value bytes).
struct decoded {
    // Empty when the first byte of the binary message is 0, otherwise one or two characters.
    std::string msgtype;
    // Kept in message order with repeats, since the members of a group occur once per repetition.
    // A map by tag would lose both.
    std::vector<std::pair<uint16_t, std::pair<uint8_t, std::vector<uint8_t>>>> fields;

    // Returns the first occurrence, so for a group member it shows only the first repetition. The
    // pointer refers into this object and is null when the tag is absent.
    const std::vector<uint8_t>* value(uint16_t tag) const {
        for (const auto& [t, v] : fields) {
            if (t == tag) {
                return &v.second;
            }
        }
        return nullptr;
    }
    // Reads at most 8 bytes, least significant first: the two bytes 0x48 0x03 give 0x0348, which
    // is 840. An absent tag gives 0 too, so a check against 0 does not prove that the field is
    // there.
    uint64_t number(uint16_t tag) const {
        uint64_t value = 0;
        const auto* bytes = this->value(tag);
        for (size_t i = 0; bytes != nullptr && i < bytes->size() && i < 8; ++i) {
            value |= static_cast<uint64_t>((*bytes)[i]) << (8 * i);
        }
        return value;
    }
    std::vector<uint16_t> tags() const {
        std::vector<uint16_t> out;
        for (const auto& f : fields) {
            out.push_back(f.first);
        }
        return out;
    }
};

// Takes the layout apart: two bytes of MsgType, then for each field the tag (low byte first), one
// byte of wire type and the value. The input must be a complete message with wire types below 10,
// because the type indexes the size table directly.
decoded decode(const std::vector<uint8_t>& m) {
    // Value sizes in bytes, indexed by wire type. A string has no fixed size, so its length is
    // measured at the value itself.
    constexpr size_t sizes[] = {8, 8, 8, 8, 1, 1, 0, 2, 4, 8};
    decoded out;
    // A one-character type is padded with a 0, which ends the loop early: {'3', 0} reads as "3".
    for (size_t i = 0; i < 2 && m[i] != 0; ++i) {
        out.msgtype += static_cast<char>(m[i]);
    }
    for (size_t at = 2; at < m.size();) {
        const uint16_t tag = static_cast<uint16_t>(m[at] | m[at + 1] << 8);
        const uint8_t type = m[at + 2];
        size_t size = sizes[type];
        if (type == string_type) {
            // The terminating 0 counts as part of the value. It stays in the decoded bytes, and
            // the step to the next field depends on it.
            size = std::strlen(reinterpret_cast<const char*>(&m[at + 3])) + 1;
        }
        out.fields.push_back(
            {tag, {type, std::vector<uint8_t>(m.begin() + at + 3, m.begin() + at + 3 + size)}});
        // Three bytes of tag and type plus the value: a one-byte boolean moves on by 4, an 8-byte
        // number by 11.
        at += 3 + size;
    }
    return out;
}

// A logged-on session whose peer is "PEER". To pass, a frame needs 49=PEER, 56=CARD and 34 equal
// to next_rx.
session open_session(uint64_t next_rx = 7) {
    session s;
    s.open = true;
    s.peer_comp_id = "PEER";
    s.next_rx = next_rx;
    s.next_tx = 3;
    return s;
}

// The mandatory common fields except MsgSeqNum, which each test adds itself to choose the number.
// MsgType is left out as well, since it has to come before these fields.
const char* const header = "49=PEER|56=CARD|52=20240115-10:20:30.123|";

TEST(fix_wire_framing, frames_split_joined_and_broken) {
    const std::string one = frame_of("35=0|49=PEER|56=CARD|34=7|52=20240115-10:20:30|");
    // Every cut of a frame waits for the rest.
    for (size_t cut = 0; cut < one.size(); ++cut) {
        // The cuts start at 0, so empty input also counts as an incomplete frame and not as a
        // broken one.
        EXPECT_EQ(next_frame(std::string_view(one).substr(0, cut), 8192).kind, frame::need_more)
            << cut;
    }
    // With two frames in the buffer only the first is reported, and its size tells where the
    // second begins.
    const frame whole = next_frame(one + one, 8192);
    EXPECT_EQ(whole.kind, frame::whole);
    EXPECT_EQ(whole.size, one.size());

    std::string wrong_sum = one;
    // The frame ends in three checksum digits and a separator, so size - 2 is the last digit.
    // Swapping between 0 and 1 leaves it a digit but always a different one.
    wrong_sum[wrong_sum.size() - 2] = wrong_sum[wrong_sum.size() - 2] == '0' ? '1' : '0';
    std::string long_length = one;
    // The real body is 47 bytes long. Although fewer than 99 bytes follow, the frame must be
    // reported as broken and not as waiting for more.
    long_length.replace(long_length.find("9=") + 2, 2, "99");
    const std::string body = fields("35=0|49=PEER|56=CARD|34=7|");
    // The body length is right here, so the only thing missing is the checksum field before the
    // next frame starts.
    const std::string no_sum = "8=FIX.4.4" + std::string(1, soh) +
                               "9=" + std::to_string(body.size()) + std::string(1, soh) + body;

    // The size column is what has to be dropped to resynchronise. "8=FIX.4.4|35=0|10=000|" counts
    // 10 + 5 + 7 = 22 bytes, while the garbage row drops just its 3 stray bytes.
    const struct {
        const char* name;
        std::string bytes;
        uint8_t code;
        uint64_t tag;
        size_t size;  // bytes the broken frame takes
    } rows[] = {
        {"garbage before a frame", "xyz" + one, invalid_fix_hdr, 8, 3},
        {"no 9 after 8", fields("8=FIX.4.4|35=0|10=000|") + one, invalid_fix_hdr, 9, 22},
        {"no 35 after 9", fields("8=FIX.4.4|9=5|34=1|10=000|") + one, invalid_fix_hdr, 35, 26},
        {"a body length that is not the body's", long_length, msg_not_size_of_bodylength, 9,
         one.size()},
        {"no checksum before the next frame", no_sum + one, no_fix_checksum, 10, no_sum.size()},
        {"a wrong checksum", wrong_sum, invalid_fix_checksum, 10, one.size()},
    };
    for (const auto& r : rows) {
        const frame f = next_frame(r.bytes, 8192);
        EXPECT_EQ(f.kind, frame::broken) << r.name;
        EXPECT_EQ(f.code, r.code) << r.name;
        EXPECT_EQ(f.tag, r.tag) << r.name;
        EXPECT_EQ(f.size, r.size) << r.name;
        // After the broken frame, the next one reads whole.
        if (f.size < r.bytes.size()) {
            // Two rows, the wrong length and the wrong checksum, hold nothing after the broken
            // frame and skip this check.
            EXPECT_EQ(next_frame(std::string_view(r.bytes).substr(f.size), 8192).kind, frame::whole)
                << r.name;
        }
    }
    // A length beyond what the core holds is refused at once; so are bytes
    // that fill it without a frame.
    EXPECT_EQ(next_frame(fields("8=FIX.4.4|9=9000|35="), 8192).code, msg_not_size_of_bodylength);
    EXPECT_EQ(next_frame("8=" + std::string(100, 'x'), 64).code, invalid_fix_hdr);
}

// Found by fuzzing: a value holding "8=" (the host's MsgType "8=" below) cut
// the frame there as if a message began, and the peer refused it as
// MSG_NOT_SIZE_OF_BODYLENGTH.
TEST(fix_wire_framing, a_value_holding_8_equals_stays_in_its_frame) {
    // The "8=" stands inside the value of 112, not right after a separator. The frame is doubled
    // below so that a real start follows the false one.
    const std::string one = frame_of("35=1|49=PEER|56=CARD|34=7|52=20240115-10:20:30|112=a8=b|");
    const frame f = next_frame(one + one, 8192);
    EXPECT_EQ(f.kind, frame::whole);
    EXPECT_EQ(f.size, one.size());

    const dictionary d = dialect();
    // The shortest binary message: a MsgType that fills both bytes, and no fields. The dialect has
    // no template for it, yet build is expected to write it.
    const std::vector<uint8_t> m = {'8', '='};
    const auto text = build(d, open_session(), "PEER", m.data(), m.size(), feb_2024);
    ASSERT_TRUE(text);
    const frame built = next_frame(text->text, 8192);
    EXPECT_EQ(built.kind, frame::whole) << text->text;
    EXPECT_EQ(built.size, text->text.size());
}

TEST(fix_wire_receive, a_passing_message_is_numbered_and_forwarded) {
    const dictionary d = dialect();
    session s = open_session(7);
    // Carries one value of nearly every type, a group of two repetitions, and 44, which the
    // template marks as not forwarded.
    const auto events = receive(
        d, s,
        frame_of(std::string("35=D|") + header +
                 "34=7|55=ABC|54=2|38=10.50|44=-1.25|15=EUR|75=20240229|60=20240301-00:00:01.5|"
                 "78=2|79=X|80=1|79=Y|80=2|40=A|"));
    // A passing frame gives two events: first its number without a message, then the message
    // itself.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, received);
    EXPECT_EQ(events[0].sequence, 7u);
    EXPECT_FALSE(events[0].message);
    EXPECT_EQ(events[1].type, received_message);
    EXPECT_EQ(s.next_rx, 8u);

    const decoded m = decode(*events[1].message);
    EXPECT_EQ(m.msgtype, "D");
    // Message order; 44 is not forwarded; never 8, 9, 10 or 35.
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{49, 56, 52, 34, 55, 54, 38, 15, 75, 60, 78, 79, 80,
                                               79, 80, 40}));
    EXPECT_EQ(m.number(34), 7u);
    // The 15th is 14 whole days into the month, 10:20:30 is 37230 seconds, and .123 is 123000
    // microseconds.
    EXPECT_EQ(m.number(52), jan_2024 + (14 * 86400 + 37230) * 1000000ull + 123000);
    // The low four bits hold the count of decimals and the digits sit above them. The trailing
    // zero of 10.50 is kept, so the digits are 1050 and not 105.
    EXPECT_EQ(m.number(38), (1050u << 4) | 2u);  // unsigned decimal, scale 2
    EXPECT_EQ(m.number(15), 978u);               // the currency's number
    // Day, month, then the year low byte first: 0x07e8 is 2024. The value is a leap day, so this
    // also covers the day limit of February.
    EXPECT_EQ(*m.value(75), (std::vector<uint8_t>{29, 2, 0xe8, 0x07}));
    EXPECT_EQ(m.number(60), mar_2024 + 1500000u);
    // A char travels as its text byte '2', not as the number 2.
    EXPECT_EQ(*m.value(54), std::vector<uint8_t>{'2'});
}

TEST(fix_wire_receive, each_check_gives_its_code_in_order) {
    const dictionary d = dialect();
    // Exactly the mandatory fields of "D", so a row that appends one bad field fails for that
    // field alone.
    const std::string order = "55=ABC|54=1|38=1|";
    // Some rows break more than one rule to pin the order. The two wrong CompID rows also carry
    // 34=9, a gap, and must still report the CompID.
    const struct {
        const char* name;
        std::string frame;
        bool open;
        uint8_t code;
        // The tag to blame, or 0 where none is named: for a tag that cannot be read and for a
        // missing mandatory field.
        uint64_t tag;
        // Tells whether the refused frame used up its number. Checks up to and including the
        // numbering leave 7; a failure found after the number was accepted moves on to 8, so the
        // peer's next frame is still in order.
        uint64_t next_rx;  // after the check
    } rows[] = {
        {"another BeginString", frame_of("35=0|49=PEER|56=CARD|34=7|", "FIX.4.2"), true,
         unknown_begin_string, 8, 7},
        {"not a Logon on a closed session", frame_of(std::string("35=0|") + header + "34=7|"),
         false, tcp_session_stalled, 35, 7},
        {"another SenderCompID", frame_of("35=0|49=OTHER|56=CARD|34=9|"), true,
         invalid_sendercompid, 49, 7},
        {"no SenderCompID", frame_of("35=0|56=CARD|34=7|"), true, invalid_sendercompid, 49, 7},
        {"another TargetCompID", frame_of("35=0|49=PEER|56=X|34=9|"), true, invalid_targetcompid,
         56, 7},
        {"no MsgSeqNum", frame_of(std::string("35=0|") + header), true, msgseqnum_missing, 34, 7},
        {"a gap", frame_of(std::string("35=0|") + header + "34=9|"), true, msgseqnum_gap, 34, 7},
        {"a duplicate", frame_of(std::string("35=0|") + header + "34=4|"), true, msgseqnum_dup, 34,
         7},
        {"a tag that does not read", frame_of(std::string("35=0|") + header + "34=7|x1=2|"), true,
         invalid_fix_tag, 0, 8},
        {"an unknown tag", frame_of(std::string("35=0|") + header + "34=7|9999=2|"), true,
         unknown_fix_tag, 9999, 8},
        {"a repeated tag", frame_of(std::string("35=D|") + header + "34=7|" + order + "55=B|"),
         true, duplicated_tag, 55, 8},
        {"a member repeated in one repetition",
         frame_of(std::string("35=D|") + header + "34=7|" + order + "78=1|79=X|80=1|80=2|"), true,
         duplicated_tag, 80, 8},
        {"an Int that is no number", frame_of(std::string("35=A|") + header + "34=7|98=0|108=x|"),
         true, value_conversion, 108, 8},
        {"an unknown currency",
         frame_of(std::string("35=D|") + header + "34=7|" + order + "15=GBP|"), true,
         value_conversion, 15, 8},
        {"a month outside the table",
         frame_of(std::string("35=D|") + header + "34=7|" + order + "60=20240401-00:00:00|"), true,
         value_conversion, 60, 8},
        {"a date that is no day",
         frame_of(std::string("35=D|") + header + "34=7|" + order + "75=20230229|"), true,
         value_conversion, 75, 8},
        {"a negative Qty", frame_of(std::string("35=D|") + header + "34=7|55=A|54=1|38=-1|"), true,
         value_conversion, 38, 8},
        {"an empty value", frame_of(std::string("35=D|") + header + "34=7|55=|54=1|38=1|"), true,
         value_conversion, 55, 8},
        {"a char not accepted", frame_of(std::string("35=D|") + header + "34=7|55=A|54=3|38=1|"),
         true, value_validation, 54, 8},
        {"a char out of both ranges",
         frame_of(std::string("35=D|") + header + "34=7|" + order + "40=D|"), true,
         value_validation, 40, 8},
        {"a String too long",
         frame_of(std::string("35=D|") + header + "34=7|55=ABCDEFGHI|54=1|38=1|"), true,
         value_validation, 55, 8},
        {"a zero refused", frame_of(std::string("35=D|") + header + "34=7|" + order + "44=0.00|"),
         true, value_validation, 44, 8},
        {"an unknown MsgType", frame_of(std::string("35=ZZ|") + header + "34=7|"), true,
         unknown_msgtype, 35, 8},
        {"a tag the template lacks", frame_of(std::string("35=0|") + header + "34=7|55=A|"), true,
         invalid_fix_tag, 55, 8},
        {"a mandatory field missing", frame_of(std::string("35=1|") + header + "34=7|"), true,
         missing_tagvalue_in_msg, 0, 8},
        {"a common mandatory field missing", frame_of("35=0|49=PEER|56=CARD|34=7|"), true,
         missing_tagvalue_in_msg, 0, 8},
    };
    for (const auto& r : rows) {
        // A default session is closed and has its own counter, so next_rx is set afterwards to
        // give both kinds the same start.
        session s = r.open ? open_session(7) : session{};
        s.next_rx = 7;
        const auto events = receive(d, s, r.frame);
        // A refusal is a single event that holds both the code and the message, unlike the two
        // events of a passing frame.
        ASSERT_EQ(events.size(), 1u) << r.name;
        EXPECT_EQ(events[0].type, received_with_error) << r.name;
        // Widened because gtest prints a uint8_t as a character, which would make a failure hard
        // to read.
        EXPECT_EQ(unsigned{events[0].code}, unsigned{r.code}) << r.name;
        EXPECT_EQ(events[0].tag, r.tag) << r.name;
        EXPECT_EQ(s.next_rx, r.next_rx) << r.name;
        ASSERT_TRUE(events[0].message) << r.name;
        // The expected type is cut out of the frame text between "35=" and the next separator. For
        // "35=ZZ" the distance is 5, less 3 for the prefix, which leaves two characters.
        EXPECT_EQ(decode(*events[0].message).msgtype,
                  r.frame.substr(r.frame.find("35=") + 3,
                                 r.frame.find(soh, r.frame.find("35=")) - r.frame.find("35=") - 3))
            << r.name;
    }
}

// The last number has none after it: the counter never wraps to 0.
TEST(fix_wire_receive, the_last_number_is_out_of_range) {
    const dictionary d = dialect();
    const uint64_t last = std::numeric_limits<uint64_t>::max();
    // One below the last number, so a single accepted frame brings the counter to its end.
    session s = open_session(last - 1);
    // Every call goes through the same session, so the counter carries over from one step to the
    // next.
    auto numbered = [&](uint64_t number) {
        return receive(
            d, s, frame_of(std::string("35=0|") + header + "34=" + std::to_string(number) + "|"));
    };
    auto events = numbered(last - 1);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, received);
    EXPECT_EQ(s.next_rx, last);
    // Sent twice to show that the refusal itself leaves the session unchanged. The number equals
    // next_rx, so neither the gap nor the duplicate check would catch it.
    for (int repeat = 0; repeat < 2; ++repeat) {
        events = numbered(last);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, received_with_error);
        EXPECT_EQ(unsigned{events[0].code}, unsigned{value_validation});
        EXPECT_EQ(events[0].tag, 34u);
        EXPECT_EQ(events[0].sequence, last);
        EXPECT_EQ(s.next_rx, last);
    }
    // Had the counter wrapped, 0 or 1 would now be the expected number and would pass.
    for (uint64_t low : {uint64_t{0}, uint64_t{1}}) {
        events = numbered(low);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(unsigned{events[0].code}, unsigned{msgseqnum_dup}) << low;
    }
    EXPECT_EQ(s.next_rx, last);
}

TEST(fix_wire_receive, a_refused_message_carries_what_converts) {
    const dictionary d = dialect();
    session s = open_session(7);
    // Three things are wrong: the number 4 is below 7, 9999 is unknown and 108 is no number. The
    // numbering check comes first and decides the code.
    const auto events =
        receive(d, s, frame_of(std::string("35=0|") + header + "34=4|43=Y|9999=1|108=x|"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, msgseqnum_dup);
    // The number read from the frame, not the 7 that was expected.
    EXPECT_EQ(events[0].sequence, 4u);
    const decoded m = decode(*events[0].message);
    // 43 stands after the MsgSeqNum that was refused and is still carried, so conversion goes on
    // past the failure. 9999 and 108 are left out.
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{49, 56, 52, 34, 43}));
    EXPECT_EQ(m.number(34), 4u);
}

TEST(fix_wire_receive, a_logon_on_a_closed_session_goes_unnumbered) {
    const dictionary d = dialect();
    session s;
    // On an open session 34=1 would be a duplicate against 5. Here the number is reported but
    // neither checked nor counted.
    s.next_rx = 5;
    // Any CompID and number: the host decides.
    const auto events = receive(
        d, s, frame_of("35=A|49=WHOEVER|56=ANY|34=1|52=20240115-10:20:30|98=0|108=30|141=Y|"));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].sequence, 1u);
    EXPECT_EQ(s.next_rx, 5u);
    const decoded m = decode(*events[1].message);
    EXPECT_EQ(m.msgtype, "A");
    EXPECT_EQ(m.number(108), 30u);
    EXPECT_EQ(*m.value(141), std::vector<uint8_t>{'Y'});
    EXPECT_EQ(*m.value(49), (std::vector<uint8_t>{'W', 'H', 'O', 'E', 'V', 'E', 'R', 0}));
}

TEST(fix_wire_receive, timestamps_go_through_the_month_table) {
    dictionary d = dialect();
    // A table that is not the calendar shows that the table is read.
    d.month_starts[1] = feb_2024 + 5000000;
    session s = open_session(7);
    const auto events =
        receive(d, s, frame_of("35=0|49=PEER|56=CARD|34=7|52=20240201-00:00:01.000250999|"));
    ASSERT_EQ(events.size(), 2u);
    // The shifted month start adds 5 seconds. The fraction .000250999 is cut to 250 microseconds,
    // not rounded to 251.
    EXPECT_EQ(decode(*events[1].message).number(52), feb_2024 + 5000000 + 1000250);

    // In turn: a month before the table, hour 24, no seconds, a point without digits, and ten
    // fraction digits where the frame above passes with nine.
    const char* refused[] = {"20231231-23:59:59", "20240101-24:00:00", "20240101-00:00",
                             "20240101-00:00:00.", "20240101-00:00:00.1234567890"};
    for (const char* text : refused) {
        // A fresh session for each text keeps 34=7 the expected number, so only the timestamp can
        // fail.
        session t = open_session(7);
        const auto e =
            receive(d, t, frame_of(std::string("35=0|49=PEER|56=CARD|34=7|52=") + text + "|"));
        EXPECT_EQ(e[0].code, value_conversion) << text;
        EXPECT_EQ(e[0].tag, 52u) << text;
    }
}

TEST(fix_wire_transmit, a_message_becomes_text_numbered_by_the_session) {
    const dictionary d = dialect();
    session s = open_session(7);
    // The message built below has no field 34, so this number must appear in the text.
    s.next_tx = 12;
    // Reject {373 Int 3, 371 Int 55, 58 "Undefined Tag", 15 Currency 840,
    // 44 decimal -1.25, 52 SendingTime}.
    std::vector<uint8_t> m = {'3', 0};
    // Appends one field in the layout that decode reads: tag low byte first, wire type, then the
    // value bytes as given.
    auto put = [&](uint16_t tag, uint8_t type, std::vector<uint8_t> bytes) {
        m.push_back(static_cast<uint8_t>(tag));
        m.push_back(static_cast<uint8_t>(tag >> 8));
        m.push_back(type);
        m.insert(m.end(), bytes.begin(), bytes.end());
    };
    // The 8-byte form of numbers, least significant byte first.
    auto word = [](uint64_t value) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 8; ++i) {
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
        return bytes;
    };
    put(15, currency_type, {0x48, 0x03});
    // -125 with two decimals is -1.25. The cast comes before the shift, so the shift works on an
    // unsigned value and the sign stays in the upper bits.
    put(44, decimal_type, word(static_cast<uint64_t>(-125) << 4 | 2));
    // 1500 microseconds are written as .001, since the text has milliseconds and the rest is cut
    // off.
    put(52, timestamp_type, word(jan_2024 + 1500));
    put(58, string_type, {'U', 'n', 'd', 'e', 'f', 'i', 'n', 'e', 'd', ' ', 'T', 'a', 'g', 0});
    put(371, int_type, word(55));
    put(373, int_type, word(3));

    // The time argument of 0 does not show up in the text, because the message brings its own
    // SendingTime.
    auto text = build(d, s, "PEER", m.data(), m.size(), 0);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->sequence, 12u);
    EXPECT_FALSE(text->own_number);
    // The CompIDs are swapped against a received frame, and 52 moves up into the header although
    // it came third. 58, 371 and 373 are not in the dialect, so the wire type alone has to be
    // enough to write them.
    EXPECT_EQ(text->text,
              frame_of("35=3|49=CARD|56=PEER|34=12|52=20240101-00:00:00.001|15=USD|44=-1.25|"
                       "58=Undefined Tag|371=55|373=3|"));

    // A message's own MsgSeqNum (a gap fill) is kept; a missing SendingTime
    // is the time given; the peer given addresses it.
    std::vector<uint8_t> gap_fill = {'4', 0, 34, 0, uint_type};
    const auto five = word(5);
    gap_fill.insert(gap_fill.end(), five.begin(), five.end());
    // 43 is put after 123 on purpose: the text must still place it with the header fields.
    gap_fill.insert(gap_fill.end(), {123, 0, boolean_type, 'Y', 43, 0, boolean_type, 'Y'});
    // The peer passed in differs from the session's "PEER" and must win. The 999999 microseconds
    // come out as .999, again cut and not rounded.
    text = build(d, s, "STRANGER", gap_fill.data(), gap_fill.size(), feb_2024 + 999999);
    ASSERT_TRUE(text);
    // The message's own 5 is used, not the session's 12.
    EXPECT_EQ(text->sequence, 5u);
    EXPECT_TRUE(text->own_number);
    EXPECT_EQ(text->text,
              frame_of("35=4|49=CARD|56=STRANGER|34=5|52=20240201-00:00:00.999|43=Y|123=Y|"));

    // What does not decode builds nothing.
    const uint8_t cut[] = {'0', 0, 112, 0, string_type, 'T'};
    // The string has no terminating 0 before the end of the input.
    EXPECT_FALSE(build(d, s, "PEER", cut, sizeof cut, 0));
    // One byte is too short even for the two bytes of MsgType.
    EXPECT_FALSE(build(d, s, "PEER", cut, 1, 0));
}

TEST(fix_wire_transmit, what_is_built_reads_back) {
    const dictionary d = dialect();
    session s = open_session(7);
    std::vector<uint8_t> m = {'1', 0, 112, 0, string_type, 'T', 'E', 'S', 'T', 0};
    auto text = build(d, s, "PEER", m.data(), m.size(), jan_2024);
    ASSERT_TRUE(text);
    const frame f = next_frame(text->text, 8192);
    EXPECT_EQ(f.kind, frame::whole);
    EXPECT_EQ(f.size, text->text.size());
    // The peer's side of the same dialect takes it.
    dictionary peer = d;
    // The roles are mirrored: the text goes from CARD to PEER, so the receiver must call itself
    // PEER and expect CARD.
    peer.comp_id = "PEER";
    session back = open_session(12);
    back.peer_comp_id = "CARD";
    // Matches the 12 that the receiving session expects. With the 3 from open_session the frame
    // would be refused as a duplicate.
    s.next_tx = 12;
    text = build(d, s, "PEER", m.data(), m.size(), jan_2024);
    const auto events = receive(peer, back, text->text);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, received_message);
}

}  // namespace
}  // namespace qorl::sim::fix_wire
