/*
 * Reads numbers out of whole words, character by character, so that a valid beginning is not
 * enough. A bad word makes hexadecimal throw, quoting it through shown; read_port instead reports
 * a kind, which the caller must check before using value.
 */
#include "checked_values.h"

#include <cstdio>
#include <stdexcept>

namespace qorl::v6::options {

namespace {

// Without the cast, a byte from 0x80 up would be negative where char is signed, and UTF-8 text
// would count as control bytes.
bool is_control(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hexadecimal_digit(char c) {
    if (is_digit(c)) {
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

bool digits_only(std::string const& word, std::size_t from) {
    if (from >= word.size()) {
        return false;
    }
    for (std::size_t i = from; i < word.size(); ++i) {
        if (!is_digit(word[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string shown(std::string const& word) {
    std::string text;
    for (char c : word) {
        if (is_control(c)) {
            // Room for the backslash, the x, two digits and the terminating null.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
            text += escaped;
        } else {
            text += c;
        }
    }
    return text;
}

std::uint64_t hexadecimal(std::string const& word, std::string const& option,
                          std::uint64_t largest) {
    // A bare 0x keeps first at 0 and is then refused at its x; only the empty word makes first
    // equal the size.
    std::size_t const first =
        word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X') ? 2 : 0;
    if (first == word.size()) {
        throw std::runtime_error(option + " '" + shown(word) + "' is not a hexadecimal number");
    }
    std::uint64_t value = 0;
    bool too_large = false;
    for (std::size_t i = first; i < word.size(); ++i) {
        int const digit = hexadecimal_digit(word[i]);
        if (digit < 0) {
            throw std::runtime_error(option + " '" + shown(word) + "' is not a hexadecimal number");
        }
        // Every digit is looked at, so that a long word with a typo at its
        // end says so rather than that it is too large.
        auto const d = static_cast<std::uint64_t>(digit);
        // Tested before multiplying, so that value cannot wrap; d > largest comes first to keep
        // largest - d from wrapping too. With largest 0xff, the word 1ff reaches 31 after two
        // digits, and 31 > (255 - 15) / 16 = 15 marks it too large.
        too_large = too_large || d > largest || value > (largest - d) / 16;
        value = too_large ? value : value * 16 + d;
    }
    if (too_large) {
        throw std::runtime_error(option + " out of range");
    }
    return value;
}

port_word read_port(std::string const& word) {
    port_word result;
    bool control = false;
    for (char c : word) {
        control = control || is_control(c);
    }
    bool const negative = word.size() > 1 && word[0] == '-' && digits_only(word, 1);
    if (!control && (digits_only(word, 0) || negative)) {
        unsigned long value = 0;
        // Stops once past 65535, so that a long run of digits cannot overflow: 99999999 stops at
        // 99999.
        for (std::size_t i = negative ? 1 : 0; i < word.size() && value <= 65535; ++i) {
            value = value * 10 + static_cast<unsigned long>(word[i] - '0');
        }
        if (negative || value < 1 || value > 65535) {
            result.kind = port_word::outside;
            return result;
        }
        result.kind = port_word::port;
        result.value = static_cast<std::uint16_t>(value);
        return result;
    }
    // What std::stoi would read a number from: blanks, a sign, a digit.
    std::size_t at = word.find_first_not_of(' ');
    if (at != std::string::npos && (word[at] == '+' || word[at] == '-')) {
        ++at;
    }
    // An empty or all-blank word leaves at as npos and ends as no_number, like abc; 5xyz and +5
    // end as not_digits.
    bool const number = at < word.size() && is_digit(word[at]);
    result.kind = control || number ? port_word::not_digits : port_word::no_number;
    return result;
}

}  // namespace qorl::v6::options
