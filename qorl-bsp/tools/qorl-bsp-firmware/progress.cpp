/*
 * Builds the progress bar and the callback that feeds it. The caller owns the bar, and the
 * callback turns each pair of byte counts into a percentage and a text behind the bar.
 */
#include "progress.h"

#include <cstdint>
#include <iostream>
#include <string>

#include "output/output.h"

indicators::ProgressBar get_progress_bar() {
    // Room for the brackets, percentage, elapsed time and byte counts.
    std::uint64_t const columns = qorl::bsp::output::get().terminal_width;
    // Compared before subtracting because the type is unsigned and would wrap on a narrow
    // terminal: 80 columns leave a bar of 42, while 30 leave 0.
    std::uint64_t const width = columns > 38 ? columns - 38 : 0;
    return indicators::ProgressBar{indicators::option::BarWidth{width},
                                   indicators::option::Start{"["},
                                   indicators::option::Fill{"="},
                                   indicators::option::Lead{">"},
                                   indicators::option::Remainder{" "},
                                   indicators::option::End{"]"},
                                   indicators::option::ShowPercentage{true},
                                   indicators::option::ShowElapsedTime{true},
                                   indicators::option::ShowRemainingTime{false},
                                   indicators::option::PostfixText{""},
                                   indicators::option::MinProgress{0},
                                   indicators::option::MaxProgress{100},
                                   indicators::option::Stream{std::cout}};
}

qorl::bsp::firmware_manager::progress_t progress_callback(indicators::ProgressBar& bar) {
    // Captured by reference, so the bar must outlive the returned callback.
    return [&bar](std::uint64_t done, std::uint64_t total) {
        // Set before the progress, whose setter redraws the bar, so that the counts and the
        // percentage drawn belong together.
        bar.set_option(
            indicators::option::PostfixText{std::to_string(done) + "/" + std::to_string(total)});
        // Multiplied first because integer division would drop the fraction: 512 of 2048 gives
        // 51200 / 2048 = 25, whereas 512 / 2048 is already 0.
        bar.set_progress(static_cast<std::size_t>(done * 100 / total));
    };
}
