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
#include "fix_wire_dialect.h"
#include "sim/fix_wire/text.h"

namespace {

using namespace qorl::sim::fix_wire;
using namespace qorl::sim::fix_wire::small_dialect;

constexpr size_t held = 8192;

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
