/*
 * Builds reply text for control requests, returning an empty string when given no lines or no
 * bytes.
 */
#include "sim/models/requests.h"

#include <cstdio>

namespace qorl::sim {

std::string status_text(std::initializer_list<status_line> lines) {
    std::string text;
    for (const status_line& line : lines) {
        text += std::string(line.name) + " " + line.value + "\n";
    }
    return text;
}

std::string hex_text(const uint8_t* bytes, size_t size, const char* separator) {
    std::string text;
    char digits[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        // The separator precedes every byte but the first: 0x0a, 0xff with ":" gives "0a:ff".
        text += (i == 0 ? "" : separator) + std::string(digits);
    }
    return text;
}

}  // namespace qorl::sim
