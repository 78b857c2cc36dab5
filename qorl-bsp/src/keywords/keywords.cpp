#include "keywords/keywords.h"

namespace qorl::bsp {

bool matches_prefix(std::string const& keyword, std::string const& word) {
    return !word.empty() && word.size() <= keyword.size() &&
           keyword.compare(0, word.size(), word) == 0;
}

std::optional<std::string> match_keyword(std::vector<std::string> const& keywords,
                                         std::string const& word) {
    for (std::string const& keyword : keywords) {
        if (matches_prefix(keyword, word)) {
            return keyword;
        }
    }
    return std::nullopt;
}

std::vector<std::string_view> argument_words(int argc, char** argv) {
    std::vector<std::string_view> words;
    for (int i = 1; i < argc; ++i) {
        words.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    return words;
}

}  // namespace qorl::bsp
