// Reading the words of a control request (model::control).
#pragma once

#include <istream>
#include <optional>
#include <string>

namespace qorl::sim {

// The refusal of the words a handler left unread in its request, or nullopt
// when none is left; a word that failed to read as a number counts as left.
// Every handler asks before it acts, so that a request with a word too many
// (`dwell 5 6`) is refused rather than taken in part.
inline std::optional<std::string> surplus_words(std::istream& words) {
    words.clear();
    std::string rest;
    std::string word;
    while (words >> word) {
        rest += (rest.empty() ? "" : " ") + word;
    }
    if (rest.empty()) {
        return std::nullopt;
    }
    return "error: unexpected words: " + rest + "\n";
}

}  // namespace qorl::sim
