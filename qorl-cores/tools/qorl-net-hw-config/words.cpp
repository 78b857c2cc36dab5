/*
 * Reads command-line words strictly, turning each into a value or an exception whose text tells
 * the user what was expected. Words are consumed through a begin pointer held by reference, so
 * successive reads advance the caller's position, and ensure_end then refuses whatever remains.
 */
#include "words.h"

#include <stdexcept>

namespace qorl::v6 {

bool is_prefix(char const* word, char const* keyword) {
    return options::names(word, keyword, options::abbreviation::prefix);
}

void ensure_end(char const* const* begin, char const* const* end) {
    if (begin != end) {
        throw std::runtime_error(std::string("Spurious argument '") + *begin + "'");
    }
}

char const* next_word(char const* const*& begin, char const* const* end, char const* expected) {
    if (begin == end) {
        throw std::runtime_error(expected);
    }
    return *begin++;
}

// Returned rather than thrown, so that run_action can hand it to value_or_throw as the error for a
// missing keyword.
std::runtime_error unknown_action(char const* word, std::string const& scope) {
    return std::runtime_error(std::string("Unknown ACTION '") + word +
                              "', try 'qorl-net-hw-config " + scope + " help'");
}

std::runtime_error unknown_attribute(char const* word, std::string const& scope) {
    return std::runtime_error(std::string("Unknown attribute '") + word +
                              "', try 'qorl-net-hw-config " + scope + " help'");
}

bool read_enable(char const* const*& begin, char const* const* end, char const* scope) {
    static keywords<bool> const states{{"enable", true}, {"disable", false}};
    char const* const state = next_word(begin, end, "Expected { enable | disable }");
    return states.value_or_throw(state, [&] { return unknown_attribute(state, scope); });
}

std::uint64_t read_number(char const* word, std::uint64_t max, std::string const& name) {
    auto refuse = [&] {
        return std::runtime_error("Invalid " + name + " (" + word +
                                  "), expected a number from 0 to " + std::to_string(max));
    };
    // The loop below would accept an empty word as 0.
    if (*word == '\0') {
        throw refuse();
    }
    std::uint64_t value = 0;
    for (char const* c = word; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            throw refuse();
        }
        std::uint64_t digit = static_cast<std::uint64_t>(*c - '0');
        // Tests value * 10 + digit > max without computing it, so nothing can overflow. With max
        // 65535 and value 6553, digit 5 passes (65530 / 10 = 6553) but digit 6 is refused (65529 /
        // 10 = 6552). Checking digit > max first keeps the subtraction from wrapping.
        if (digit > max || value > (max - digit) / 10) {
            throw refuse();
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace qorl::v6
