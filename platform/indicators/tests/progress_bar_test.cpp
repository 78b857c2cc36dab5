// The bar's drawing: its parts in order, the postfix changed between
// drawings, the line ended once on completion, nothing but text written.
#include "indicators/progress_bar.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using namespace indicators;

TEST(progress_bar, draws_its_parts_in_place_and_ends_the_line_once_complete) {
    std::ostringstream out;
    ProgressBar bar{option::BarWidth{10},
                    option::Start{"["},
                    option::Fill{"="},
                    option::Lead{">"},
                    option::Remainder{" "},
                    option::End{"]"},
                    option::ShowPercentage{true},
                    option::ShowElapsedTime{true},
                    option::ShowRemainingTime{false},
                    option::PostfixText{""},
                    option::MaxProgress{100},
                    option::Stream{out}};
    EXPECT_EQ(out.str(), "");  // built, not drawn

    // At 0 no cell is filled, so the lead takes the first of the ten cells; the empty postfix adds
    // no trailing space.
    bar.set_progress(0);
    EXPECT_EQ(out.str(), "\r[>         ] 0% [00m:00s]\r");

    bar.set_option(option::PostfixText{"65536/131072"});
    bar.set_progress(50);
    // 50 of 100 over ten cells fills five, the lead takes the sixth and four stay blank.
    EXPECT_EQ(bar.text(), "[=====>    ] 50% [00m:00s] 65536/131072");
    EXPECT_FALSE(bar.is_completed());

    // Emptying the stream drops the earlier drawings, so that the comparison below sees the last
    // one alone.
    out.str("");
    bar.set_option(option::PostfixText{"131072/131072"});
    bar.set_progress(100);
    EXPECT_TRUE(bar.is_completed());
    EXPECT_EQ(out.str(), "\r[==========] 100% [00m:00s] 131072/131072\r\n");

    out.str("");
    bar.set_progress(100);
    bar.mark_as_completed();
    EXPECT_EQ(out.str(), "");  // the line is ended once
}

TEST(progress_bar, width_zero_keeps_the_other_fields_and_values_stay_in_range) {
    std::ostringstream out;
    ProgressBar bar{option::BarWidth{0}, option::ShowPercentage{true}, option::PostfixText{"1/2"},
                    option::Stream{out}};
    // 250 is above the maximum and is kept as 100, which completes the bar: hence the line end
    // although mark_as_completed was not called.
    bar.set_progress(250);
    EXPECT_EQ(out.str(), "\r[] 100% 1/2\r\n");
    EXPECT_EQ(bar.current(), 100u);
    EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
}

TEST(progress_bar, completed_where_it_stands) {
    std::ostringstream out;
    ProgressBar bar{option::BarWidth{4}, option::Stream{out}};
    // 25 of 100 over four cells fills one, and the lead takes the second.
    bar.set_progress(25);
    bar.mark_as_completed();
    EXPECT_EQ(out.str(), "\r[=>  ]\r\r[=>  ]\r\n");
    // A completed bar ignores further progress, so 75 leaves the value at 25.
    bar.set_progress(75);
    EXPECT_EQ(bar.current(), 25u);
}

}  // namespace
