// Words that the tools take from their command lines, each naming a value,
// and the one rule by which a word names an entry: the first entry, in the
// table's order, that the word names wins, so that where two keywords share
// a beginning the one listed first is taken.
#pragma once

#include <initializer_list>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorl::v6::options {

// How much of a keyword a word must give.
enum class abbreviation {
    none,    // the whole keyword, byte by byte
    prefix,  // any non-empty beginning of it, or the whole of it
    within,  // any part of it (the empty word is in every keyword)
};

// True when word names keyword under the rule; always case-sensitive.
bool names(std::string_view word, std::string_view keyword, abbreviation rule);

// One word as >> reads a string: leading white space skipped, the word ended
// by white space; empty, with failbit set, when the stream holds none.
std::string read_word(std::istream& in);

template <typename Value>
class word_table {
  public:
    struct entry {
        char const* word;
        Value value;
    };

    word_table(abbreviation rule, std::vector<entry> entries)
        : rule_(rule), entries_(std::move(entries)) {}

    // The first entry that word names; null when none does. The rule may be
    // given, for a word that an earlier step has already made whole.
    entry const* find(std::string_view word) const { return find(word, rule_); }
    entry const* find(std::string_view word, abbreviation rule) const {
        for (entry const& candidate : entries_) {
            if (names(word, candidate.word, rule)) {
                return &candidate;
            }
        }
        return nullptr;
    }

    // The value of the first entry that word names.
    std::optional<Value> value_of(std::string_view word) const {
        if (entry const* const found = find(word)) {
            return found->value;
        }
        return std::nullopt;
    }

    // The value of the first entry that word names; what refusal() makes is
    // thrown when none does.
    template <typename Refusal>
    Value value_or_throw(std::string_view word, Refusal refusal) const {
        return value_or_throw(word, rule_, refusal);
    }
    template <typename Refusal>
    Value value_or_throw(std::string_view word, abbreviation rule, Refusal refusal) const {
        if (entry const* const found = find(word, rule)) {
            return found->value;
        }
        throw refusal();
    }

    // The keyword of the first entry holding value; empty when none does.
    std::string_view word_of(Value const& value) const {
        for (entry const& candidate : entries_) {
            if (candidate.value == value) {
                return candidate.word;
            }
        }
        return {};
    }

  private:
    abbreviation rule_;
    std::vector<entry> entries_;
};

// A table of keywords alone, each entry's value its own word.
inline word_table<std::string_view> keyword_table(abbreviation rule,
                                                  std::initializer_list<char const*> words) {
    std::vector<word_table<std::string_view>::entry> entries;
    for (char const* word : words) {
        entries.push_back({word, word});
    }
    return word_table<std::string_view>(rule, entries);
}

}  // namespace qorl::v6::options
