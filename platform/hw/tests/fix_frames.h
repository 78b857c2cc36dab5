// FIX frames as the FIX core's tests write them: fields with "|" for SOH,
// the frame's length and checksum made from its body.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qorl::sim::fix_frames {

inline constexpr char soh = '\x01';

// "a|b|" with "|" for SOH.
inline std::string fields(std::string text) {
    for (char& c : text) {
        if (c == '|') {
            c = soh;
        }
    }
    return text;
}

// A frame with the body given (after 9, "|" for SOH), its length and sum.
inline std::string frame_of(const std::string& body, const std::string& begin = "FIX.4.4") {
    const std::string b = fields(body);
    std::string text = "8=" + begin + soh + "9=" + std::to_string(b.size()) + soh + b;
    unsigned sum = 0;
    for (char c : text) {
        sum += static_cast<uint8_t>(c);
    }
    char tail[16];
    std::snprintf(tail, sizeof tail, "10=%03u%c", sum % 256, soh);
    return text + tail;
}

}  // namespace qorl::sim::fix_frames
