#include "board/bittware/mac_record.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qorl::bsp::board {

namespace {

constexpr char record_prefix[] = "MAC=";

// Printable ASCII as it is, any other byte as \xNN, so that a damaged record
// cannot send control characters to the terminal.
std::string shown(char const* bytes, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        auto const byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        }
    }
    return text;
}

}  // namespace

mac_addresses_t parse_mac_record(char const (&record)[mac_record_size], std::uint64_t count) {
    std::string const prefix(record, sizeof record_prefix - 1);
    if (prefix != record_prefix) {
        throw std::runtime_error("Unexpected field read from MAC EEPROM: " +
                                 shown(record, mac_record_size));
    }
    std::string const address(record + prefix.size(), mac_record_size - prefix.size());
    // The parser reads a C text: a zero byte would end it early, and the
    // record's bytes after it would go unread.
    if (address.find('\0') != std::string::npos) {
        throw std::system_error(EINVAL, std::generic_category(), "mac_address::mac_address()");
    }
    return {qorl::v6::mac_address(address), count};
}

}  // namespace qorl::bsp::board
