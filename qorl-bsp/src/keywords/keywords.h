// Command words read as abbreviations, and the words of an argument vector:
// what the board-support tools that take a prefix of a keyword share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorl::bsp {

// True when word is not empty, not longer than keyword and equals its
// beginning (byte by byte, case-sensitive).
bool matches_prefix(std::string const& keyword, std::string const& word);

// The first keyword, in the list's order, that word begins, in its full form;
// nothing when none does (an empty word matches nothing).
std::optional<std::string> match_keyword(std::vector<std::string> const& keywords,
                                         std::string const& word);

// argv[1] to argv[argc - 1]; a null entry counts as an empty word.
std::vector<std::string_view> argument_words(int argc, char** argv);

}  // namespace qorl::bsp
