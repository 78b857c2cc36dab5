/*
 * Builds report trees and calls the text helpers inside the test process, without printing
 * anything. The trees are filled through the chained add calls and then read back from the variant
 * items, which shows value text, order and depth directly. References to child nodes are kept over
 * many later appends, so the containers must not move what they store. The other tests cover
 * counting and repairing UTF-8, table borders and colour maps, including the exceptions for bad
 * input.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <locale>
#include <stdexcept>
#include <string>

#include "output/output.h"
#include "output/section.h"

namespace {

using qorl::bsp::color;
using qorl::bsp::section;

// The byte 65 must come out as "65" and not as the letter A, and a null pointer as an empty value.
// The name "text" is used twice: both stats stay, in the order added.
TEST(report_sections, add_stat_writes_values_as_text) {
    section report("Board");
    char const* missing = nullptr;
    report.add_stat("max", 18446744073709551615ul)
        .add_stat("zero", 0u)
        .add_stat("null", missing)
        .add_stat("text", std::string("xilinx_u50"), color::orange)
        .add_stat("byte", std::uint8_t{65})
        .add_stat("half", std::uint16_t{65535})
        .add_stat("text", "again");
    std::vector<std::pair<std::string, std::string>> seen;
    for (auto const& item : report.items) {
        auto const& stat = std::get<section::stat_t>(item);
        seen.emplace_back(stat.name, stat.value);
    }
    EXPECT_EQ(seen,
              (std::vector<std::pair<std::string, std::string>>{{"max", "18446744073709551615"},
                                                                {"zero", "0"},
                                                                {"null", ""},
                                                                {"text", "xilinx_u50"},
                                                                {"byte", "65"},
                                                                {"half", "65535"},
                                                                {"text", "again"}}));
    // Index 3 is the first "text", after max, zero and null.
    EXPECT_EQ(std::get<section::stat_t>(*std::next(report.items.begin(), 3)).color, color::orange);

    section::stat_t prepared{"Board serial", "", color::blue};
    EXPECT_EQ(prepared.set_value(std::string("1234")).value, "1234");
}

TEST(report_sections, depths_and_stable_references) {
    section root("root");
    EXPECT_EQ(root.depth, 0);
    EXPECT_FALSE(root.key);
    section& child = root.add_section("child");
    section::list& list = child.add_list("list");
    EXPECT_EQ(child.depth, 1);
    EXPECT_EQ(list.depth, 2);
    // In a vector this many appends would move the elements and leave child and list dangling.
    for (int i = 0; i < 1000; ++i) {
        root.add_stat("filler", unsigned(i));
        child.add_section("more");
    }
    // Still the stored nodes after many appends.
    child.add_stat("late", "yes");
    // A list takes the element's depth from the caller: 7 here, though the list is at 2. The empty
    // key counts as present, unlike root's missing one.
    section& element = list.add_section("sim0", "", 7);
    EXPECT_EQ(element.depth, 7);
    ASSERT_TRUE(element.key);
    EXPECT_EQ(*element.key, "");
    // Read through the tree, not through the reference, which proves that child is the stored node
    // and no copy.
    EXPECT_EQ(std::get<section::stat_t>(std::get<section>(root.items.front()).items.back()).name,
              "late");

    section::caption_list caption("Caption", 3);
    section& first = caption.add_section("a", "Name", 4);
    EXPECT_EQ(first.name, "a");
    EXPECT_EQ(caption.depth, 3);
    root.items.emplace_back(caption);
    EXPECT_TRUE(std::holds_alternative<section::caption_list>(root.items.back()));
}

TEST(report_sections, strlen_utf8_counts_code_points) {
    EXPECT_EQ(qorl::bsp::strlen_utf8(""), 0u);
    EXPECT_EQ(qorl::bsp::strlen_utf8("fan"), 3u);
    EXPECT_EQ(qorl::bsp::strlen_utf8("45\xc2\xb0"), 3u);
    EXPECT_EQ(qorl::bsp::strlen_utf8("\xe2\x94\x80\xf0\x9f\x98\x80"), 2u);
    // In order: a byte that is never valid, a cut sequence, an overlong form, a surrogate, a value
    // above U+10FFFF and another cut sequence. Each must throw instead of giving a count.
    for (std::string const bad :
         {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"}) {
        try {
            qorl::bsp::strlen_utf8(bad);
            ADD_FAILURE() << "accepted " << ::testing::PrintToString(bad);
        } catch (std::range_error const& error) {
            EXPECT_STREQ(error.what(), "wstring_convert::from_bytes");
        }
    }
}

// A cut sequence becomes one replacement and the "x" behind it survives, but stray continuation
// bytes get one each.
TEST(report_sections, valid_utf8_keeps_valid_text) {
    std::string const valid = "Ac\xc3\xa9me \xe2\x94\x80 \xf0\x9f\x98\x80 \x7f";
    EXPECT_EQ(qorl::bsp::valid_utf8(valid), valid);
    EXPECT_EQ(qorl::bsp::valid_utf8("\xc3"), "\xef\xbf\xbd");
    EXPECT_EQ(qorl::bsp::valid_utf8("\xf0\x9f\x98"
                                    "x"),
              "\xef\xbf\xbdx");
    EXPECT_EQ(qorl::bsp::valid_utf8("\x80\x80"), "\xef\xbf\xbd\xef\xbf\xbd");
}

// The destructor of std::codecvt is protected, so only a derived class can make delete compile.
TEST(report_sections, facets_with_a_public_destructor) {
    using facet = std::codecvt<char32_t, char8_t, std::mbstate_t>;
    auto* owned = new qorl::bsp::deletable_facet<facet>();
    facet const* base = owned;
    EXPECT_EQ(base->max_length(), 4);
    delete owned;
}

TEST(report_sections, borders_and_colour_maps) {
    // Each column gets its width plus two for the spaces: widths 1 and 0 give three and two
    // dashes. Without columns only the left corner is left.
    EXPECT_EQ(qorl::bsp::get_table_sep({1, 0}, {"┌", "┬", "┐"}), "┌───┬──┐");
    EXPECT_EQ(qorl::bsp::get_table_sep({}, {"└", "┴", "┘"}), "└");
    auto const off = qorl::bsp::get_color_map(false);
    // The map without colours still has an entry for each colour, so a lookup with at() works the
    // same in both cases.
    EXPECT_EQ(off.size(), 8u);
    for (auto const& [c, text] : off) {
        EXPECT_STREQ(text, "");
    }
    try {
        qorl::bsp::get_color_map(true).at(static_cast<color>(8));
        ADD_FAILURE() << "colour 8 found";
    } catch (std::out_of_range const& error) {
        EXPECT_STREQ(error.what(), "map::at");
    }
}

}  // namespace
