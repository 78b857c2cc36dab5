// The rules by which a word names a keyword of a table, the first keyword
// named winning, and the reading of one word from a stream.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "word_table.h"

namespace qorl::v6::options {
namespace {

// Keywords where one begins another and several share letters, so that a
// wrong rule or a wrong order picks another entry.
enum class kind { tcp_std, tcp, udp, ten_g, one_g };

// The order is part of the test: "tcp_std" stands ahead of "tcp" and "10G" ahead of "1G", so an
// abbreviation that fits both must yield the longer one.
word_table<kind> table(abbreviation rule) {
    return word_table<kind>(rule, {{"tcp_std", kind::tcp_std},
                                   {"tcp", kind::tcp},
                                   {"udp", kind::udp},
                                   {"10G", kind::ten_g},
                                   {"1G", kind::one_g}});
}

// Each row is checked through find, value_of and names, which have to agree on whether the word is
// taken.
TEST(word_table, each_rule_takes_the_first_keyword_it_names) {
    struct {
        abbreviation rule;
        std::string word;
        char const* keyword;  // null: no keyword
    } const cases[] = {
        {abbreviation::none, "tcp", "tcp"},
        {abbreviation::none, "tcp_std", "tcp_std"},
        {abbreviation::none, "tc", nullptr},
        {abbreviation::none, "TCP", nullptr},
        {abbreviation::none, "tcp ", nullptr},
        {abbreviation::none, std::string("tcp\0x", 5), nullptr},
        {abbreviation::none, "", nullptr},
        // A keyword that begins a keyword listed before it is reached only
        // through that one.
        {abbreviation::prefix, "tcp", "tcp_std"},
        {abbreviation::prefix, "t", "tcp_std"},
        {abbreviation::prefix, "u", "udp"},
        {abbreviation::prefix, "1", "10G"},
        {abbreviation::prefix, "1G", "1G"},
        {abbreviation::prefix, "udpx", nullptr},
        {abbreviation::prefix, "Udp", nullptr},
        {abbreviation::prefix, std::string("udp\0", 4), nullptr},
        {abbreviation::prefix, "", nullptr},
        {abbreviation::within, "G", "10G"},
        {abbreviation::within, "0", "10G"},
        {abbreviation::within, "_s", "tcp_std"},
        {abbreviation::within, "dp", "udp"},
        {abbreviation::within, "", "tcp_std"},
        {abbreviation::within, "g", nullptr},
        {abbreviation::within, "tcpx", nullptr},
    };
    for (auto const& c : cases) {
        auto const words = table(c.rule);
        auto const* const found = words.find(c.word);
        std::string const shown = "'" + c.word + "' rule " + std::to_string(int(c.rule));
        if (c.keyword == nullptr) {
            // The message is evaluated only when the comparison has failed, so found is not null
            // where its word is read.
            EXPECT_EQ(found, nullptr) << shown << " took " << found->word;
            EXPECT_FALSE(words.value_of(c.word).has_value()) << shown;
        } else {
            // This must end the test on null, because the next checks read through found.
            ASSERT_NE(found, nullptr) << shown;
            EXPECT_STREQ(found->word, c.keyword) << shown;
            EXPECT_EQ(words.value_of(c.word), found->value) << shown;
        }
        // names judges a single keyword without a table. It can be compared with the table's
        // answer because "tcp_std" is the first entry: whenever it fits, it is also the one found.
        // For "tcp" that is true under prefix and false under none.
        EXPECT_EQ(names(c.word, "tcp_std", c.rule),
                  c.keyword != nullptr && std::string(c.keyword) == "tcp_std")
            << shown;
    }
}

TEST(word_table, a_whole_keyword_may_be_asked_of_an_abbreviating_table) {
    auto const words = table(abbreviation::within);
    // The table's own rule takes 10G for G; taken whole, G is no keyword.
    EXPECT_EQ(words.find("G")->value, kind::ten_g);
    EXPECT_EQ(words.find("G", abbreviation::none), nullptr);
    ASSERT_NE(words.find("1G", abbreviation::none), nullptr);
    EXPECT_EQ(words.find("1G", abbreviation::none)->value, kind::one_g);
    // The rule given here overrides the table's own, under which "tcp" would stop at "tcp_std",
    // since that contains it and comes first.
    EXPECT_EQ(words.value_or_throw("tcp", abbreviation::none,
                                   [] { return std::runtime_error("unused"); }),
              kind::tcp);
}

TEST(word_table, a_refused_word_throws_what_the_caller_makes) {
    auto const words = table(abbreviation::prefix);
    EXPECT_EQ(words.value_or_throw("ud", [] { return std::runtime_error("unused"); }), kind::udp);
    try {
        words.value_or_throw("x", [] { return std::runtime_error("Unknown word 'x'"); });
        // Reached only if nothing was thrown, so a word wrongly accepted cannot pass unnoticed.
        FAIL() << "x was taken";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "Unknown word 'x'");
    }
}

TEST(word_table, a_value_is_written_as_its_first_keyword) {
    // Two keywords share the value 1, and the one listed first is written. A value with no
    // keyword, such as 3, gives an empty text.
    word_table<int> const words(abbreviation::prefix,
                                {{"--accelerator-id", 1}, {"--accelerator-index", 1}, {"-a", 2}});
    EXPECT_EQ(words.word_of(1), "--accelerator-id");
    EXPECT_EQ(words.word_of(2), "-a");
    EXPECT_EQ(words.word_of(3), "");

    // Here a keyword's value is its own text. "se" begins both "set" and "setup" and takes the
    // earlier; "setu" fits "setup" alone.
    auto const keywords = keyword_table(abbreviation::prefix, {"show", "set", "setup"});
    EXPECT_EQ(keywords.value_of("se"), "set");
    EXPECT_EQ(keywords.value_of("setu"), "setup");
}

TEST(read_word, one_word_after_blanks_or_none) {
    std::istringstream two(" \ttcp udp");
    EXPECT_EQ(read_word(two), "tcp");
    EXPECT_TRUE(two);
    EXPECT_EQ(read_word(two), "udp");
    // An empty result comes with a failed stream, which is how a caller can tell that no word was
    // left.
    std::istringstream blank("  ");
    EXPECT_EQ(read_word(blank), "");
    EXPECT_TRUE(blank.fail());
}

}  // namespace
}  // namespace qorl::v6::options
