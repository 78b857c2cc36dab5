// The colours of the reports and the formats of the output object.
#pragma once

#include <map>

namespace qorl::bsp {

// 0 is also the reset written after every coloured text.
enum class color {
    normal = 0,
    bold = 1,
    red = 2,
    green = 3,
    yellow = 4,
    blue = 5,
    orange = 6,
    vermilion = 7,
};

enum class output_format_t { text = 0, json = 1 };

// automatic: colours on a stream only when it is a terminal.
enum class color_mode_t { automatic = 0, never = 1, always = 2 };

using color_map = std::map<color, char const*>;

// All eight colours; empty texts when disabled. Enabled, the palette follows
// COLORTERM ("truecolor": 24-bit) and TERM ("256color"), read at each call.
color_map get_color_map(bool enabled);

}  // namespace qorl::bsp
