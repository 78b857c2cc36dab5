/*
 * Checks how an abbreviated word finds its keyword in a table and how the arguments of main become
 * a list of words.
 */
#include "keywords/keywords.h"
#include "word_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The rule of the tools that take a beginning of a keyword.
TEST(keywords, first_keyword_the_word_begins) {
    // The order of the keywords decides between candidates: "r" begins three of them and gives
    // "register", the first, while "reset-a" leaves only "reset-application".
    auto const commands = qorl::v6::options::keyword_table(
        qorl::v6::options::abbreviation::prefix,
        {"show", "list", "register", "reset-core", "reset-application"});
    struct {
        std::string word;
        std::optional<std::string> keyword;
    } const cases[] = {
        {"s", "show"},
        {"show", "show"},
        {"shows", std::nullopt},  // longer than its keyword
        {"Show", std::nullopt},   // case counts
        {"r", "register"},
        {"re", "register"},
        {"res", "reset-core"},
        {"reset-", "reset-core"},
        {"reset-a", "reset-application"},
        {"reset-application", "reset-application"},
        {"", std::nullopt},
        {"x", std::nullopt},
    };
    for (auto const& c : cases) {
        auto const found = commands.value_of(c.word);
        EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, c.keyword) << c.word;
    }
}

TEST(keywords, argument_words_skip_the_program_and_read_null_as_empty) {
    char program[] = "tool";
    char first[] = "show";
    // The count of 3 used below takes in the first null pointer, which has to become an empty
    // word; the second null is the usual end mark.
    char* argv[] = {program, first, nullptr, nullptr};
    auto const words = qorl::bsp::argument_words(3, argv);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], "show");
    EXPECT_EQ(words[1], "");
    EXPECT_TRUE(qorl::bsp::argument_words(1, argv).empty());
}

}  // namespace
