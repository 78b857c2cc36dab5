/*
 * Collects the arguments as views into argv's own strings, which must outlive the result.
 */
#include "keywords/keywords.h"

namespace qorl::bsp {

std::vector<std::string_view> argument_words(int argc, char** argv) {
    std::vector<std::string_view> words;
    for (int i = 1; i < argc; ++i) {
        words.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    return words;
}

}  // namespace qorl::bsp
