// What several board-support suites read back and check with: files of the
// source tree and a text replaced in them, the message of a call that
// throws, a core's lines of a register trace file and the clock chip's
// design identifier.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"

namespace qorl::bsp::testing {

using qorl::testing::file_text;

// A file of the source tree, named from its top.
inline std::string source_text(std::string const& relative) {
    return file_text(qorl::testing::source_path(relative));
}

// The first from in text replaced by to; from must be there (a board
// description changed for a test, say).
inline void replace_in(std::string& text, std::string const& from, std::string const& to) {
    std::size_t const at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// What the call throws, "no exception" when it returns; an exception of
// another kind than Error goes on to the test.
template <typename Error = std::exception, typename F>
std::string message_of(F&& call) {
    try {
        call();
    } catch (Error const& error) {
        return error.what();
    }
    return "no exception";
}

// The lines of a trace file that name a core.
inline std::vector<std::string> trace_of(std::string const& path, std::string const& core) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::string kind;
        std::string id;
        words >> kind >> id;
        if (id == core) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The clock chip's design identifier registers (page 2, 0x6B to 0x72), NULs
// dropped.
inline std::string design_id(std::string const& i2c_core) {
    std::string const hex =
        qorl::testing::control(i2c_core, "dump 0 " + std::to_string(2 * 256 + 0x6B) + " 8");
    std::string text;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        char const c = static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        if (c != 0) {
            text += c;
        }
    }
    return text;
}

}  // namespace qorl::bsp::testing
