/*
 * Decides whether colour is used and writes the escape sequences for the colour tokens.
 * enable_color sets a switch shared by all output here, and operator<< consults it and records
 * whether a colour is still open, for color_left_on to report. The state writers build on these
 * tokens.
 */
#include "color.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>

#include "word_table.h"

namespace qorl::v6 {

namespace {

// Needs an entry for each Color: at() throws on a token that is missing.
std::map<Color, char const*> const color_sequences{
    {Color::index, "\033[38;2;86;180;233m"},
    {Color::mac, "\033[38;2;240;228;66m"},
    {Color::ipv4, "\033[38;2;204;121;167m"},
    {Color::enabled, "\033[38;2;0;158;115m"},
    {Color::disabled, "\033[38;2;213;94;0m"},
    {Color::bold, "\033[1m"},
    {Color::reset, "\033[0m"},
};

bool color_on = false;
bool color_open = false;

}  // namespace

std::istream& operator>>(std::istream& in, ColorConfiguration& configuration) {
    static options::word_table<ColorConfiguration> const settings{
        options::abbreviation::none,
        {{"never", ColorConfiguration::never},
         {"auto", ColorConfiguration::automatic},
         {"always", ColorConfiguration::always}}};
    std::string const word = options::read_word(in);
    configuration = settings.value_or_throw(
        word, [&] { return std::runtime_error("Unknown color setting '" + word + "'"); });
    return in;
}

void enable_color(ColorConfiguration const& configuration) {
    switch (configuration) {
        case ColorConfiguration::never:
            break;
        case ColorConfiguration::automatic:
            // Tests standard output itself, whichever stream the tokens are later written to.
            if (isatty(fileno(stdout)) == 1) {
                color_on = true;
            }
            break;
        case ColorConfiguration::always:
            color_on = true;
            break;
    }
}

std::ostream& operator<<(std::ostream& out, Color const& color) {
    if (color_on) {
        out << color_sequences.at(color);
        // Updated only when a sequence was really written, so with colour off nothing ever counts
        // as open.
        color_open = color != Color::reset;
    }
    return out;
}

bool color_left_on() {
    return color_open;
}

void write_state(std::ostream& out, bool enabled) {
    if (enabled) {
        out << Color::enabled << "enabled" << Color::reset;
    } else {
        out << Color::disabled << "disabled" << Color::reset;
    }
}

void write_queried_state(std::ostream& out, std::function<bool()> const& query) {
    // Cleared first because a successful query leaves errno alone, and an old value would look
    // like a failure.
    errno = 0;
    bool const enabled = query();
    if (errno != 0) {
        throw std::system_error(errno, std::generic_category());
    }
    write_state(out, enabled);
}

}  // namespace qorl::v6
