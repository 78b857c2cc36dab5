// The words of an argument vector, as the board-support tools read them (their
// keywords are matched by the tools' shared word tables).
#pragma once

#include <string_view>
#include <vector>

namespace qorl::bsp {

// argv[1] to argv[argc - 1]; a null entry counts as an empty word.
std::vector<std::string_view> argument_words(int argc, char** argv);

}  // namespace qorl::bsp
