// Colour tokens written around parts of the reports.
#pragma once

#include <functional>
#include <istream>
#include <ostream>

namespace qorl::v6 {

enum class ColorConfiguration { never = 0, automatic = 1, always = 2 };

enum class Color { index = 0, mac, ipv4, enabled, disabled, bold, reset };

// Reads "never", "auto" or "always".
std::istream& operator>>(std::istream& in, ColorConfiguration& configuration);

// Turns colour on for always, and for auto when standard output is a terminal.
// Called once, before any output.
void enable_color(ColorConfiguration const& configuration);

// Writes the token's escape sequence when colour is on, nothing otherwise.
std::ostream& operator<<(std::ostream& out, Color const& color);

// True when a token other than reset was the last one written: an error
// must not leave the terminal in that colour.
bool color_left_on();

// Color::enabled "enabled" or Color::disabled "disabled", each closed by reset.
void write_state(std::ostream& out, bool enabled);

// The state word of what query answers. The state queries answer also when
// their read fails, errno then saying why (an answer read leaves errno
// alone): that failure is thrown as std::system_error, never shown as a
// state.
void write_queried_state(std::ostream& out, std::function<bool()> const& query);

}  // namespace qorl::v6
