// Values that the tools read from words themselves, checked whole: a word
// that std::stoul or std::stoi would read only in part (5xyz as 5) is
// refused, so that a typo never reaches another register or port.
#pragma once

#include <cstdint>
#include <string>

namespace qorl::v6::options {

// The word with each control byte written as \xNN, so that a refusal shows
// on one line what was given.
std::string shown(std::string const& word);

// The word as a hexadecimal number: digits 0-9, a-f or A-F alone, after an
// optional 0x or 0X. Throws std::runtime_error naming the option for any
// other word and for a number above largest.
std::uint64_t hexadecimal(std::string const& word, std::string const& option,
                          std::uint64_t largest);

// How a word reads as a port: decimal digits alone, from 1 to 65535.
struct port_word {
    enum kind_t {
        port,        // value holds it
        no_number,   // no number at its start, as std::stoi finds none
        outside,     // a number, bare or negative, outside 1..65535
        not_digits,  // anything else: a sign, a blank, a control byte, a trailing text
    };
    kind_t kind = no_number;
    std::uint16_t value = 0;
};
port_word read_port(std::string const& word);

}  // namespace qorl::v6::options
