// The progress bar of flashing and checking, shown on an interactive output.
#pragma once

#include <indicators/progress_bar.hpp>

#include "firmware_manager/firmware_manager.h"

// The bar as wide as the terminal leaves room for, not yet drawn.
indicators::ProgressBar get_progress_bar();

// The firmware manager's progress, drawn on the bar.
qorl::bsp::firmware_manager::progress_t progress_callback(indicators::ProgressBar& bar);
