// Runs a built hardware test utility against the test's simulated card.
#pragma once

#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "qorl/hw/sim.h"
#include "qorl/testing/sim_access.h"
#include "qorl/testing/testing.h"

namespace qorl::hw_testers_test {

using qorl::testing::program_result;

class tool_test : public qorl::testing::sim_test {
  protected:
    program_result run(std::string const& program, std::vector<std::string> const& arguments,
                       std::map<std::string, std::string> extra = {}) const {
        std::map<std::string, std::string> variables = sim_.variables();
        variables.insert(extra.begin(), extra.end());
        return qorl::testing::run_program(qorl::testing::program_path(program), arguments,
                                          variables);
    }
    std::string file(std::string const& name, std::string const& bytes) const {
        return sim_.folder().write(name, bytes);
    }
    std::string path(std::string const& name) const { return sim_.folder().path() + "/" + name; }
};

// A command line and what the program must answer.
struct answer_case {
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int status;
};

inline void PrintTo(answer_case const& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.arguments);
}

inline std::string contents(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes 0, 1, ... 250, 0, ... of that length: a pattern in which a shifted
// or cut range shows.
inline std::string pattern(std::size_t size, unsigned seed = 0) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i + seed) % 251);
    }
    return bytes;
}

inline std::string errno_text(int error) {
    return std::strerror(error);
}

}  // namespace qorl::hw_testers_test
