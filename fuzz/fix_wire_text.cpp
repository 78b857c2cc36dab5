// The simulated FIX core's tag=value side on any bytes from the loopback,
// with a small dialect (session messages, one order message with a group,
// a currency, validators and timestamps). Frames are cut as the core cuts
// them, each whole one checked and numbered; a message that passes, built
// back into text for the peer, is one whole frame that the peer's side of the
// dialect takes. A first byte chooses between that and building text from
// the input as a binary message from the host.
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "sim/fix_wire/text.h"

namespace {

using namespace qorl::sim::fix_wire;

constexpr uint64_t jan_2024 = 1704067200ull * 1000000;
constexpr uint64_t feb_2024 = 1706745600ull * 1000000;
constexpr uint64_t mar_2024 = 1709251200ull * 1000000;
constexpr size_t held = 8192;

entry e(uint16_t tag, bool mandatory, bool forward = true) {
    entry x;
    x.tag = tag;
    x.mandatory = mandatory;
    x.forward = forward;
    return x;
}

uint16_t type_of(const char* t) {
    return static_cast<uint16_t>(static_cast<uint8_t>(t[0]) |
                                 (t[1] != 0 ? static_cast<uint8_t>(t[1]) << 8 : 0));
}

dictionary dialect(const char* comp_id) {
    dictionary d;
    d.comp_id = comp_id;
    d.tags = {
        {8, string_type},
        {9, uint_type},
        {35, string_type},
        {49, string_type},
        {56, string_type},
        {34, uint_type},
        {52, timestamp_type},
        {43, boolean_type},
        {112, string_type},
        {98, int_type},
        {108, int_type},
        {141, boolean_type},
        {15, currency_type},
        {44, decimal_type, not_zero},
        {54, char_type, accepted_values, 0x3132},
        {38, udecimal_type},
        {55, string_type, max_length, 8},
        {75, date_type},
        {60, timestamp_type},
        {78, uint_type},
        {79, string_type},
        {80, udecimal_type},
        {40, char_type, accepted_ranges, 0x43413331},
    };
    auto in = [&](const char* type, std::vector<entry> list) {
        for (entry x : list) {
            x.msgtype = type_of(type);
            d.templates.push_back(x);
        }
    };
    in("0", {e(112, false)});
    in("1", {e(112, true)});
    in("A", {e(98, true), e(108, true), e(141, false)});
    in("D", {e(55, true), e(54, true), e(38, true), e(44, false, false), e(15, false), e(75, false),
             e(60, false), e(78, false), e(40, false)});
    d.commons = {e(49, true), e(56, true), e(34, true), e(52, true), e(43, false)};
    entry start = e(78, true);
    start.group_start = true;
    entry separator = e(79, true);
    separator.separator = true;
    d.groups = {start, separator, e(80, false)};
    d.currencies = {{'E' | 'U' << 8 | 'R' << 16, 978}, {'U' | 'S' << 8 | 'D' << 16, 840}, {0, 0}};
    d.start_year = 2024;
    d.start_month = 1;
    d.month_starts = {jan_2024, feb_2024, mar_2024};
    return d;
}

const dictionary card = dialect("CARD");
const dictionary peer = dialect("PEER");

// The message the card forwards, sent back as the card's text: the peer
// takes it whole.
void check_round_trip(const std::vector<uint8_t>& message, uint64_t number) {
    session s;
    s.open = true;
    s.peer_comp_id = "PEER";
    s.next_tx = number;
    const auto text = build(card, s, "PEER", message.data(), message.size(), jan_2024);
    QORL_FUZZ_CHECK(text.has_value(), "a forwarded message does not build");
    const frame f = next_frame(text->text, held);
    QORL_FUZZ_CHECK(f.kind == frame::whole && f.size == text->text.size(),
                    "built text is no whole frame (kind %d, code %u, %zu bytes): %s",
                    static_cast<int>(f.kind), unsigned{f.code}, f.size, text->text.c_str());
    session back;
    back.open = true;
    back.peer_comp_id = "CARD";
    back.next_rx = text->sequence;
    const auto events = receive(peer, back, text->text);
    QORL_FUZZ_CHECK(!events.empty() && events.back().type == received_message,
                    "the peer refuses built text (code %u, tag %lu): %s",
                    events.empty() ? 0u : unsigned{events.back().code},
                    events.empty() ? 0ul : static_cast<unsigned long>(events.back().tag),
                    text->text.c_str());
}

void check_stream(std::string_view bytes, bool open) {
    session s;
    s.open = open;
    s.peer_comp_id = "PEER";
    s.next_rx = 7;
    while (!bytes.empty()) {
        const frame f = next_frame(bytes, held);
        if (f.kind == frame::need_more) {
            return;
        }
        QORL_FUZZ_CHECK(f.size > 0 && f.size <= bytes.size(), "a frame of %zu of %zu bytes", f.size,
                        bytes.size());
        if (f.kind == frame::whole) {
            sender_of(bytes.substr(0, f.size));
            const auto events = receive(card, s, bytes.substr(0, f.size));
            QORL_FUZZ_CHECK(!events.empty(), "a whole frame gives no event");
            const event& last = events.back();
            if (last.type == received_message) {
                QORL_FUZZ_CHECK(last.message.has_value(), "a received message without its message");
                check_round_trip(*last.message, last.sequence);
            }
        }
        bytes.remove_prefix(f.size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            check_stream(rest, true);
            break;
        case 1:
            check_stream(rest, false);
            break;
        default: {
            const std::vector<uint8_t> message(rest.begin(), rest.end());
            session s;
            s.open = true;
            s.peer_comp_id = "PEER";
            s.next_tx = 3;
            const auto text = build(card, s, "PEER", message.data(), message.size(), feb_2024);
            if (text) {
                const frame f = next_frame(text->text, held);
                QORL_FUZZ_CHECK(f.kind == frame::whole && f.size == text->text.size(),
                                "built text is no whole frame (kind %d, code %u, %zu bytes): %s",
                                static_cast<int>(f.kind), unsigned{f.code}, f.size,
                                text->text.c_str());
            }
            break;
        }
    }
    return 0;
}
