/*
 * Compares a word with one keyword under the chosen rule, and takes words from a stream.
 */
#include "word_table.h"

namespace qorl::v6::options {

bool names(std::string_view word, std::string_view keyword, abbreviation rule) {
    switch (rule) {
        case abbreviation::none:
            return word == keyword;
        case abbreviation::prefix:
            // substr stops at the keyword's end, so a word longer than the keyword compares
            // unequal.
            return !word.empty() && keyword.substr(0, word.size()) == word;
        case abbreviation::within:
            return keyword.find(word) != std::string_view::npos;
    }
    return false;
}

std::string read_word(std::istream& in) {
    std::string word;
    in >> word;
    return word;
}

}  // namespace qorl::v6::options
