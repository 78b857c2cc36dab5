/*
 * Converts MAC addresses, IPv4 addresses and IPv4 endpoints between text, bytes and integers. The
 * parsers move a text pointer through small field readers, build the result in a local, and copy
 * it out only once the whole text has been accepted, so a failed parse leaves the caller's object
 * unchanged. The printers hand back snprintf's result. No state is kept between calls apart from
 * errno, so the functions can be called in any order.
 */
#include "qorl/cores_c/address.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frame.h"

using qorl::cores::fail;

namespace {

bool is_decimal(char c) {
    return c >= '0' && c <= '9';
}

// Returns -1 for anything else, including the terminator, which is what stops a field at the end
// of the text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads one hexadecimal field of one or two digits at text; advances text.
bool read_hex_byte(const char*& text, uint8_t& byte) {
    unsigned value = 0;
    int digits = 0;
    // The digit limit is tested before the character is read. "a" gives 10 and "1f" gives 31; for
    // "1ff" the last f stays unread and then fails the caller's separator or end check.
    for (int digit; digits < 2 && (digit = hex_value(*text)) >= 0; ++digits, ++text) {
        value = value * 16 + static_cast<unsigned>(digit);
    }
    byte = static_cast<uint8_t>(value);
    // An empty field, as in "00::11", is an error and not a zero.
    return digits > 0;
}

// Reads a decimal field of 1 to max_digits digits (0 for no limit) whose value
// is at most max_value; advances text. Values are never wrapped.
bool read_decimal(const char*& text, int max_digits, unsigned max_value, unsigned& value) {
    value = 0;
    int digits = 0;
    for (; is_decimal(*text) && (max_digits == 0 || digits < max_digits); ++digits, ++text) {
        value = value * 10 + static_cast<unsigned>(*text - '0');
        // Checking after every digit keeps the arithmetic from overflowing: with a limit of 65535
        // the next step reaches at most 655359. "99999999" is rejected at its fifth digit.
        if (value > max_value) {
            return false;
        }
    }
    return digits > 0;
}

// Parses a whole IPv4 text into bytes; false on any deviation.
bool parse_ipv4(const char* text, uint8_t (&bytes)[4]) {
    for (int i = 0; i < 4; ++i) {
        // The separator is expected only before the second to fourth fields. A text that ends
        // early fails here on its terminator, so nothing beyond it is read.
        if (i > 0 && *text++ != '.') {
            return false;
        }
        unsigned value;
        // Leading zeros are decimal, so "010" is 10. A fourth digit is left unread and fails the
        // next check.
        if (!read_decimal(text, 3, 255, value)) {
            return false;
        }
        bytes[i] = static_cast<uint8_t>(value);
    }
    // Trailing characters, spaces included, make the text invalid.
    return *text == '\0';
}

// snprintf tolerates a NULL buffer only when it may write nothing.
bool bad_buffer(const char* buffer, size_t size) {
    return buffer == nullptr && size != 0;
}

// Integer forms: the first byte is the most significant.
template <typename Address>
int address_from_int(uint64_t value, Address* address) {
    if (address == nullptr) {
        return fail(EINVAL);
    }
    // Fills from the last byte backwards: 0xC0A80001 stores 1, 0, 168, 192 and reads as
    // 192.168.0.1. Bits beyond the address width are dropped, so a MAC address ignores the top 16
    // of its 64 bits.
    for (size_t i = sizeof address->bytes; i-- > 0;) {
        address->bytes[i] = static_cast<uint8_t>(value & 0xff);
        value >>= 8;
    }
    return 0;
}

template <typename Integer, typename Address>
Integer address_to_int(const Address* address) {
    if (address == nullptr) {
        // Zero is also the value of an all-zero address, and success does not clear errno, so a
        // caller who needs to tell them apart must reset errno beforehand.
        errno = EINVAL;
        return 0;
    }
    Integer value = 0;
    for (uint8_t byte : address->bytes) {
        value = static_cast<Integer>((value << 8) | byte);
    }
    return value;
}

}  // namespace

extern "C" int qorl_parse_mac_address(const char* text, qorl_mac_address* address) {
    if (text == nullptr || address == nullptr) {
        return fail(EINVAL);
    }
    qorl_mac_address parsed;
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && *text++ != ':') {
            return fail(EINVAL);
        }
        if (!read_hex_byte(text, parsed.bytes[i])) {
            return fail(EINVAL);
        }
    }
    if (*text != '\0') {
        return fail(EINVAL);
    }
    *address = parsed;
    return 0;
}

extern "C" int qorl_parse_ipv4_address(const char* text, qorl_ipv4_address* address) {
    if (text == nullptr || address == nullptr) {
        return fail(EINVAL);
    }
    qorl_ipv4_address parsed;
    if (!parse_ipv4(text, parsed.bytes)) {
        return fail(EINVAL);
    }
    *address = parsed;
    return 0;
}

extern "C" int qorl_parse_ipv4_endpoint(const char* text, qorl_ipv4_endpoint* endpoint) {
    if (text == nullptr || endpoint == nullptr) {
        return fail(EINVAL);
    }
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) {
        return fail(EINVAL);
    }
    // The address part must fit the 16-byte text of an IPv4 address.
    const size_t address_length = static_cast<size_t>(colon - text);
    if (address_length >= 16) {
        return fail(EINVAL);
    }
    char address_text[16];
    std::memcpy(address_text, text, address_length);
    address_text[address_length] = '\0';
    qorl_ipv4_endpoint parsed;
    if (!parse_ipv4(address_text, parsed.address.bytes)) {
        return fail(EINVAL);
    }
    const char* port_text = colon + 1;
    unsigned port;
    // No digit limit applies, so "00080" is port 80. An empty port, a value above 65535 or a
    // second colon is rejected; port 0 is accepted.
    if (!read_decimal(port_text, 0, 65535, port) || *port_text != '\0') {
        return fail(EINVAL);
    }
    parsed.port = static_cast<uint16_t>(port);
    *endpoint = parsed;
    return 0;
}

extern "C" int qorl_print_mac_address(const qorl_mac_address* address, char* buffer, size_t size) {
    if (address == nullptr || bad_buffer(buffer, size)) {
        return fail(EINVAL);
    }
    const uint8_t* b = address->bytes;
    // The result is the full length without the terminator, 17 here, even if the buffer was too
    // small; a result of size or more means truncation. A null buffer with size 0 just measures.
    return std::snprintf(buffer, size, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3],
                         b[4], b[5]);
}

extern "C" int qorl_print_ipv4_address(const qorl_ipv4_address* address, char* buffer,
                                       size_t size) {
    if (address == nullptr || bad_buffer(buffer, size)) {
        return fail(EINVAL);
    }
    const uint8_t* b = address->bytes;
    return std::snprintf(buffer, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

extern "C" int qorl_print_ipv4_endpoint(const qorl_ipv4_endpoint* endpoint, char* buffer,
                                        size_t size) {
    if (endpoint == nullptr || bad_buffer(buffer, size)) {
        return fail(EINVAL);
    }
    // Sized for the longest texts, 15 and 5 characters plus terminators, so neither intermediate
    // print is cut short.
    char address[16];
    char port[6];
    qorl_print_ipv4_address(&endpoint->address, address, sizeof address);
    std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(endpoint->port));
    return std::snprintf(buffer, size, "%s:%s", address, port);
}

extern "C" int qorl_mac_address_from_int(uint64_t value, qorl_mac_address* address) {
    return address_from_int(value, address);
}

extern "C" uint64_t qorl_mac_address_to_int(const qorl_mac_address* address) {
    return address_to_int<uint64_t>(address);
}

extern "C" int qorl_ipv4_address_from_int(uint32_t value, qorl_ipv4_address* address) {
    return address_from_int(value, address);
}

extern "C" uint32_t qorl_ipv4_address_to_int(const qorl_ipv4_address* address) {
    return address_to_int<uint32_t>(address);
}
