// The FIX engine core's tag=value side: what it parses, checks and numbers
// when text arrives on a session's TCP connection, and the text it builds for
// a binary message from the host. Plain data in, events and text out, so the
// checks are tested against hand-written frames without a card.
//
// Receive, the first failure giving its code:
// 1. framing: 8, 9 and 35 first (else INVALID_FIX_HDR and a resync at the
//    next "8="), the body as long as 9 says, a 10 after it, its sum;
// 2. the BeginString of the board;
// 3. a closed FIX session takes only a Logon, without CompID or number
//    checks (anything else: TCP_SESSION_STALLED); an open one checks
//    SenderCompID against the peer CompID, TargetCompID against the local
//    one, then MsgSeqNum: missing, a gap (next rx kept), a duplicate, else
//    next rx + 1;
// 4. each field by the tag table: a tag that does not read, an unknown tag,
//    a tag repeated outside a group, the value's conversion by its value
//    type (timestamps through the month table, currencies through their
//    table), its validator;
// 5. the templates: an unknown MsgType, a tag in neither the template, its
//    groups nor the common fields, a missing mandatory field.
// A message that passes gives a received-message event (its MsgSeqNum) and
// the message with its forwarded fields (never 8, 9, 10); a failure gives one
// error event, with the message when the frame was whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorl::sim::fix_wire {

// Error codes of the core.
enum code : uint8_t {
    success = 0,
    tcp_session_stalled = 1,
    duplicated_tag = 2,
    value_validation = 3,
    value_conversion = 4,
    unknown_fix_tag = 5,
    missing_tagvalue_in_msg = 6,
    unknown_msgtype = 7,
    invalid_fix_tag = 8,
    msgseqnum_dup = 9,
    msgseqnum_gap = 10,
    invalid_sendercompid = 11,
    invalid_targetcompid = 12,
    msgseqnum_missing = 13,
    unknown_begin_string = 14,
    invalid_fix_checksum = 15,
    no_fix_checksum = 16,
    msg_not_size_of_bodylength = 17,
    invalid_fix_hdr = 18,
};

// Event types of the a2c stream.
enum event_type : uint8_t {
    transmitted = 0,
    received = 1,
    received_message = 2,
    received_with_error = 3,
    receive_error = 4,
    transmit_error = 5,
};

// Value types of the tag table (the binary wire types).
enum value_type : uint8_t {
    int_type = 0,
    uint_type = 1,
    decimal_type = 2,
    udecimal_type = 3,
    char_type = 4,
    boolean_type = 5,
    string_type = 6,
    currency_type = 7,
    date_type = 8,
    timestamp_type = 9,
};

// Validation types of the tag table.
enum validation : uint8_t {
    no_validation = 0,
    accepted_values = 1,
    accepted_ranges = 2,
    max_length = 3,
    not_zero = 4,
};

struct tag_rule {
    uint16_t tag = 0;
    uint8_t type = 0;
    uint8_t validation = 0;
    uint32_t value = 0;
};

// An entry of the templates, the common fields or the groups, in add order.
struct entry {
    uint16_t tag = 0;
    uint16_t msgtype = 0;  // templates: first character in bits 0 to 7
    bool group_start = false;
    bool separator = false;
    bool mandatory = false;
    bool forward = false;
};

struct currency {
    uint32_t code = 0;  // three characters, the first in bits 0 to 7; 0: empty slot
    uint16_t value = 0;
};

// What the core was programmed with.
struct dictionary {
    std::string begin_string = "FIX.4.4";
    std::string comp_id;
    std::vector<tag_rule> tags;
    std::vector<entry> templates;
    std::vector<entry> groups;
    std::vector<entry> commons;
    std::vector<currency> currencies;
    uint16_t start_year = 0;
    uint8_t start_month = 0;
    std::vector<uint64_t> month_starts;  // microseconds since the epoch, one a slot
};

// One FIX session as the core holds it.
struct session {
    bool open = false;
    std::string peer_comp_id;
    uint64_t next_rx = 1;
    uint64_t next_tx = 1;
};

// One event of the a2c stream, before its record is laid out.
struct event {
    uint8_t type = 0;
    uint64_t sequence = 0;
    uint8_t code = 0;
    uint64_t tag = 0;
    std::optional<std::vector<uint8_t>> message;  // binary message
};

// The record of an event on the a2c stream: the kind byte 1, the 13-byte
// header {type, FIX session, sequence id}, then the payload ({code, tag} for
// the error types, then the binary message).
std::vector<uint8_t> record(uint32_t fix_session, const event& e);

// ---- Receiving ----

// The next frame at the front of the bytes received.
struct frame {
    enum kind_t { need_more, whole, broken } kind = need_more;
    size_t size = 0;   // bytes it takes from the front (whole or broken)
    uint8_t code = 0;  // broken: why
    uint64_t tag = 0;  // broken: the tag at fault
};
// held: how many bytes the core can hold for one connection; a frame that
// cannot fit is broken.
frame next_frame(std::string_view bytes, size_t held);

// The SenderCompID of a whole frame, if it has one.
std::optional<std::string> sender_of(std::string_view text);

// Checks one whole frame received for a FIX session and numbers it: one
// error event, or the received-message event and the message. s is updated
// (next rx) when the message's number is taken.
std::vector<event> receive(const dictionary& d, session& s, std::string_view text);

// ---- Transmitting ----

struct built {
    std::string text;
    uint64_t sequence = 0;    // the MsgSeqNum it carries
    bool own_number = false;  // the message had its own MsgSeqNum (next tx left alone)
};
// The text of one binary message for a session; nullopt when the message
// does not decode. peer: the TargetCompID (the peer CompID, or while that is
// empty the last SenderCompID the connection received, if a CompID that the
// acceptor would take); an empty one leaves the field out. now_us: SendingTime
// when the message has none.
std::optional<built> build(const dictionary& d, const session& s, std::string_view peer,
                           const uint8_t* message, size_t size, uint64_t now_us);

// Timestamp text with milliseconds, "YYYYMMDD-HH:MM:SS.sss", of microseconds
// since the epoch.
std::string timestamp_text(uint64_t microseconds);

}  // namespace qorl::sim::fix_wire
