// Matching of the tool's keywords and reading of its numeric words.
#pragma once

#include <cstdint>
#include <string>

namespace qorl::v6 {

// True when word is a non-empty prefix of keyword (or equal to it).
bool is_prefix(char const* word, char const* keyword);

// Refuses any word left over.
void ensure_end(char const* const* begin, char const* const* end);

// The next word, begin moved past it. Without one, the error is the text
// saying what was expected ("Expected IP_ADDR").
char const* next_word(char const* const*& begin, char const* const* end, char const* expected);

// "enable" (true) or "disable" (false) as the next word. A missing word is
// "Expected { enable | disable }"; another word is an unknown attribute of the
// scope whose help it names ("arp", "icmp", "ethernet_filter").
bool read_enable(char const* const*& begin, char const* const* end, char const* scope);

// A whole decimal number from 0 to max. Anything else (a sign, other
// characters, a value that does not fit) is refused rather than cut, so a
// mistyped word never reaches the card as another number.
std::uint64_t read_number(char const* word, std::uint64_t max, std::string const& name);

}  // namespace qorl::v6
