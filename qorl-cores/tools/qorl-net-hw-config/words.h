// Matching of the tool's keywords and reading of its numeric words.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "word_table.h"

namespace qorl::v6 {

// True when word is a non-empty prefix of keyword (or equal to it).
bool is_prefix(char const* word, char const* keyword);

// Refuses any word left over.
void ensure_end(char const* const* begin, char const* const* end);

// The next word, begin moved past it. Without one, the error is the text
// saying what was expected ("Expected IP_ADDR").
char const* next_word(char const* const*& begin, char const* const* end, char const* expected);

// The refusals of a word at a level of the scope whose help they name ("arp",
// "interface ip").
std::runtime_error unknown_action(char const* word, std::string const& scope);
std::runtime_error unknown_attribute(char const* word, std::string const& scope);

// "enable" (true) or "disable" (false) as the next word. A missing word is
// "Expected { enable | disable }"; another word is an unknown attribute of the
// scope whose help it names ("arp", "icmp", "ethernet_filter").
bool read_enable(char const* const*& begin, char const* const* end, char const* scope);

// A whole decimal number from 0 to max. Anything else (a sign, other
// characters, a value that does not fit) is refused rather than cut, so a
// mistyped word never reaches the card as another number.
std::uint64_t read_number(char const* word, std::uint64_t max, std::string const& name);

// The keywords of one level of the command line, each taken by any
// non-empty abbreviation, the one listed first winning.
template <typename Value>
struct keywords : options::word_table<Value> {
    keywords(std::initializer_list<typename options::word_table<Value>::entry> entries)
        : options::word_table<Value>(options::abbreviation::prefix, entries) {}
};

// What an action word of a scope runs, given the words after it.
template <typename Target>
using action = void (*)(char const* const* begin, char const* const* end, Target& target);

// The action that writes a usage text, whatever words follow.
template <typename Target, void (*usage)()>
void usage_action(char const* const*, char const* const*, Target&) {
    usage();
}

// The action that shows the target, whatever words follow.
template <typename Target, void (*show)(Target&)>
void show_action(char const* const*, char const* const*, Target& target) {
    show(target);
}

// The action that turns the target on (or off) and takes no further word.
template <typename Target, bool on>
void switch_action(char const* const* begin, char const* const* end, Target& target) {
    ensure_end(begin, end);
    (on ? target.enable() : target.disable()).access_value_or_throw();
}

// Runs the action that the first word names, "help" when there is none; a
// word that names none is an unknown action of the scope whose help it
// names ("arp", "interface ip").
template <typename Target>
void run_action(keywords<action<Target>> const& actions, char const* scope,
                char const* const* begin, char const* const* end, Target& target) {
    char const* const word = begin == end ? "help" : *begin++;
    action<Target> const run =
        actions.value_or_throw(word, [&] { return unknown_action(word, scope); });
    run(begin, end, target);
}

}  // namespace qorl::v6
