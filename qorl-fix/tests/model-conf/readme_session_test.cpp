// The operator's session of the FIX README's "Loading a model into the card" runs as it is shown.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qorl/testing/testing.h"

namespace {

std::string between(const std::string& text, size_t from, const std::string& open) {
    const size_t begin = text.find(open, from);
    EXPECT_NE(begin, std::string::npos) << open;
    const size_t end = text.find("```", begin + open.size());
    return text.substr(begin + open.size(), end - begin - open.size());
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

TEST(readme_session, runs_as_shown) {
    const std::string readme =
        qorl::testing::file_text(qorl::testing::source_path("qorl-fix/README.md"));
    const size_t models = readme.find("## FIX models");
    const size_t loading = readme.find("### Loading a model into the card");
    ASSERT_NE(models, std::string::npos);
    ASSERT_NE(loading, std::string::npos);

    qorl::testing::sim_environment sim;
    std::string model = between(readme, models, "```yaml\n");
    std::string refused = model;
    refused.replace(refused.find("msgtype: D\n"), 11, "msgtype: DDD\n");
    const std::string folder = sim.folder().path();
    sim.folder().write("model.yaml", model);
    sim.folder().write("refused.yaml", refused);

    // Each command of the system with the lines it shows, its comment left
    // out; the month lines depend on the day, and a line "..." stands for
    // those left out. The shell's own commands (the sed that writes
    // refused.yaml) are the test's to do.
    std::vector<std::pair<std::string, std::vector<std::string>>> session;
    bool ours = false;
    for (const std::string& line : lines(between(readme, loading, "```console\n"))) {
        if (line.rfind("$ ", 0) == 0) {
            ours = line.rfind("$ qorl-", 0) == 0;
            if (ours) {
                session.push_back({line.substr(2, line.find(" #") - 2), {}});
            }
        } else if (ours && line.rfind("month", 0) != 0 && line != "...") {
            session.back().second.push_back(line);
        }
    }
    ASSERT_EQ(session.size(), 4u);
    for (const auto& [command, shown] : session) {
        std::istringstream words(command);
        std::string program;
        words >> program;
        std::vector<std::string> arguments;
        for (std::string word; words >> word;) {
            arguments.push_back(word.find(".yaml") != std::string::npos ? folder + "/" + word
                                                                        : word);
        }
        const auto result = qorl::testing::run_program(qorl::testing::program_path(program),
                                                       arguments, sim.variables());
        // The tool writes on standard error, qorl-sim on standard output.
        std::vector<std::string> written = lines(result.out + result.err);
        size_t at = 0;
        for (const std::string& line : shown) {
            while (at < written.size() && written[at] != line) {
                ++at;
            }
            EXPECT_LT(at, written.size()) << command << ": " << line;
        }
    }
}

}  // namespace
