// The FIX binary codec on what the FIX engine core hands the host: a first
// byte choosing a binary message or a whole FIX event (header, error header,
// message). A message that decodes re-encodes to bytes that decode to the same
// bytes again, and to the input itself when the input is in the encoder's
// order (MsgSeqNum first, then ascending tags, each once).
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common.h"
#include "qorl/fix/fix.h"
#include "qorl/fix/transport.h"

namespace {

using qorl::fix::FixSink;
using qorl::fix::FixSource;
using qorl::fix::Message;
using bytes = std::vector<uint8_t>;

bytes encoded(const Message& message) {
    bytes whole;
    for (const bytes& part : FixSink::MessageToVectors(message)) {
        whole.insert(whole.end(), part.begin(), part.end());
    }
    return whole;
}

// Whether the encoder would lay the message out as it stands.
bool in_encoder_order(const uint8_t* data, size_t size) {
    if (data[0] == 0 && data[1] != 0) {
        return false;
    }
    long previous = -1;
    bool first = true;
    for (size_t at = 2; at < size;) {
        const uint16_t tag = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
        const uint8_t type = data[at + 2];
        if (type > 9 || tag == 35 || (tag == 34 && !first) || (tag != 34 && tag <= previous)) {
            return false;
        }
        if (tag != 34) {
            previous = tag;
        }
        first = false;
        at += 3 + qorl::fix::field_tags::convert(type, data + at + 3, size - at - 3).size;
    }
    return true;
}

void check_message(const uint8_t* data, size_t size) {
    Message message;
    try {
        message = FixSource::BinToMessage(data, size);
    } catch (const std::runtime_error&) {
        return;  // refused with its reason
    }
    std::ostringstream printed;
    printed << message;
    bytes once;
    try {
        once = encoded(message);
    } catch (const std::exception&) {
        return;  // a value the encoder cannot carry (a MsgType of another kind, a late time)
    }
    const bytes twice = encoded(FixSource::BinToMessage(once.data(), once.size()));
    QORL_FUZZ_CHECK(once == twice, "a re-encoded message changed on its second round");
    if (in_encoder_order(data, size)) {
        QORL_FUZZ_CHECK(once == bytes(data, data + size),
                        "a message in the encoder's order re-encoded to other bytes");
    }
}

// The payload of an event as the acceptor splits it.
void check_event(const uint8_t* data, size_t size) {
    if (size < sizeof(qorl::fix::FixSourceHeader)) {
        return;
    }
    qorl::fix::FixSourceHeader header{};
    std::memcpy(&header, data, sizeof header);
    data += sizeof header;
    size -= sizeof header;
    if (header.event_type == 2) {
        check_message(data, size);
    } else if (header.event_type >= 3 && header.event_type <= 5 &&
               size >= sizeof(qorl::fix::FixErrHeader)) {
        qorl::fix::FixErrHeader error{};
        std::memcpy(&error, data, sizeof error);
        // The core's codes have names; the codes above them have none.
        QORL_FUZZ_CHECK(qorl::fix::fix_category().message(error.code).empty() == (error.code >= 20),
                        "error code %u named wrong", unsigned{error.code});
        if (header.event_type == 3) {
            check_message(data + sizeof error, size - sizeof error);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qorl::fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // An exact copy, so that the sanitizer sees any read past the end.
    std::vector<uint8_t> exact(data + 1, data + size);
    exact.shrink_to_fit();
    if (data[0] & 1) {
        check_event(exact.data(), exact.size());
    } else {
        check_message(exact.data(), exact.size());
    }
    return 0;
}
