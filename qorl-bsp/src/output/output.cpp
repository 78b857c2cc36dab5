/*
 * Renders report trees and log lines through one process-wide object, either as coloured text
 * written at once or as a single JSON document held back until exit. The constructor opens the
 * document and its "data" object, the print calls fill it, and exit closes it, adds "status" and
 * "log", writes it and ends the process. In JSON mode log lines go to stderr, so that they do not
 * mix with the document on stdout. Records of the logging library enter the same path through
 * handle_record.
 */
#include "output/output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "mutex/mutex.h"
#include "qorl/log/log.h"
#include "qorl/stdout/stdout.h"

namespace qorl::bsp {

// ---- Colours ----

color_map get_color_map(bool enabled) {
    // The disabled map still holds each colour, because the printing code looks them up with at(),
    // which throws on a missing key.
    if (!enabled) {
        return {{color::normal, ""}, {color::bold, ""},     {color::red, ""},
                {color::green, ""},  {color::yellow, ""},   {color::blue, ""},
                {color::orange, ""}, {color::vermilion, ""}};
    }
    char const* colorterm = std::getenv("COLORTERM");
    char const* term = std::getenv("TERM");
    // Tested before TERM, so COLORTERM=truecolor with TERM=xterm-256color gets the 24-bit palette.
    if (colorterm != nullptr && std::strstr(colorterm, "truecolor") != nullptr) {
        // The Okabe-Ito colour-blind-safe hues.
        return {{color::normal, "\033[0m"},
                {color::bold, "\033[1m"},
                {color::red, "\033[38;2;204;121;167m"},
                {color::green, "\033[38;2;0;158;115m"},
                {color::yellow, "\033[38;2;240;228;66m"},
                {color::blue, "\033[38;2;86;180;233m"},
                {color::orange, "\033[38;2;230;159;0m"},
                {color::vermilion, "\033[38;2;213;94;0m"}};
    }
    if (term != nullptr && std::strstr(term, "256color") != nullptr) {
        return {{color::normal, "\033[0m"},        {color::bold, "\033[1m"},
                {color::red, "\033[38;5;175m"},    {color::green, "\033[38;5;36m"},
                {color::yellow, "\033[38;5;227m"}, {color::blue, "\033[38;5;74m"},
                {color::orange, "\033[38;5;172m"}, {color::vermilion, "\033[38;5;166m"}};
    }
    // The basic palette has fewer hues: red and vermilion share code 31, orange is shown as
    // magenta and blue as cyan.
    return {{color::normal, "\033[0m"},  {color::bold, "\033[1m"},      {color::red, "\033[31m"},
            {color::green, "\033[32m"},  {color::yellow, "\033[33m"},   {color::blue, "\033[36m"},
            {color::orange, "\033[35m"}, {color::vermilion, "\033[31m"}};
}

// ---- UTF-8 ----

namespace {

// Length of the well-formed sequence at the start of text, or 0 with the
// length of its longest valid beginning (at least 1) in bad_length.
std::size_t utf8_sequence(std::string_view text, std::size_t& bad_length) {
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // text must not be empty, as its first byte is read unchecked; the callers loop only while
    // bytes remain.
    unsigned char const first = byte(0);
    bad_length = 1;
    if (first < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    // These bounds apply to the second byte only, where the lead byte may narrow them; the loop
    // widens them again for the bytes after it.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    // 0xc0 and 0xc1 are left out because they could only begin overlong forms of ASCII characters.
    if (first >= 0xc2 && first <= 0xdf) {
        length = 2;
    } else if (first >= 0xe0 && first <= 0xef) {
        length = 3;
        low = first == 0xe0 ? 0xa0 : 0x80;   // no overlong forms
        high = first == 0xed ? 0x9f : 0xbf;  // no surrogates
    } else if (first >= 0xf0 && first <= 0xf4) {
        length = 4;
        low = first == 0xf0 ? 0x90 : 0x80;
        high = first == 0xf4 ? 0x8f : 0xbf;  // nothing above U+10FFFF
    } else {
        // A stray continuation byte, 0xc0, 0xc1 or 0xf5 and above cannot start a sequence, so
        // bad_length stays 1.
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= text.size() || byte(i) < low || byte(i) > high) {
            // The bytes before i were valid, so they form the bad part, also when the text ends
            // early. For e2 82 41 the check fails at i = 2: two bytes are bad, and 41 is read
            // afresh as "A".
            bad_length = i;
            return 0;
        }
        low = 0x80;
        high = 0xbf;
    }
    return length;
}

}  // namespace

// Counts code points rather than bytes, so that "°", two bytes long, takes one place in a table.
// Malformed text throws, so callers must pass valid UTF-8.
std::size_t strlen_utf8(std::string const& text) {
    std::size_t count = 0;
    std::string_view rest(text);
    while (!rest.empty()) {
        std::size_t bad = 0;
        std::size_t const length = utf8_sequence(rest, bad);
        if (length == 0) {
            throw std::range_error("wstring_convert::from_bytes");
        }
        rest.remove_prefix(length);
        ++count;
    }
    return count;
}

// Unlike strlen_utf8, this accepts malformed input: "a", 0xff, "b" becomes "a", U+FFFD, "b". The
// loop ends because bad is at least 1 whenever length is 0.
std::string valid_utf8(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    while (!text.empty()) {
        std::size_t bad = 0;
        std::size_t const length = utf8_sequence(text, bad);
        if (length == 0) {
            // Each maximal invalid part becomes one replacement character.
            result += "\xef\xbf\xbd";
            text.remove_prefix(bad);
        } else {
            result.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return result;
}

// Makes control characters and malformed bytes visible, so a terminal shows an escape sequence in
// the text instead of obeying it: byte 1b comes out as the four characters \x1b. Newlines and tabs
// are escaped too. Backslashes pass unchanged, so the result cannot be reliably turned back.
std::string escaped_text(std::string_view text) {
    std::string result;
    auto const escape = [&result](std::string_view bytes) {
        for (char byte : bytes) {
            // Room for a backslash, "x", two digits and the terminator. The cast below keeps a
            // negative char from being printed as eight digits.
            char digits[5];
            std::snprintf(digits, sizeof digits, "\\x%02x", static_cast<unsigned char>(byte));
            result += digits;
        }
    };
    while (!text.empty()) {
        std::size_t bad = 0;
        std::size_t const length = utf8_sequence(text, bad);
        std::string_view const part = text.substr(0, length == 0 ? bad : length);
        auto const first = static_cast<unsigned char>(part[0]);
        auto const second = part.size() > 1 ? static_cast<unsigned char>(part[1]) : 0;
        // Bytes c2 80 to c2 9f encode the control characters U+0080 to U+009F; c2 a0 and above are
        // printable and pass.
        bool const control = first < 0x20 || first == 0x7f || (first == 0xc2 && second < 0xa0);
        if (length == 0 || control) {
            escape(part);
        } else {
            result.append(part);
        }
        text.remove_prefix(part.size());
    }
    return result;
}

// ---- Tables ----

std::string get_table_sep(std::vector<std::uint16_t> const& widths,
                          std::array<std::string, 3> const& ends) {
    // ends holds the left edge, the inner joint and the right edge. Widths 3 and 1 give five
    // dashes, a joint and three dashes, since each column has a space on both sides of its text.
    std::string line = ends[0];
    for (std::size_t i = 0; i < widths.size(); ++i) {
        for (std::size_t k = 0; k < std::size_t(widths[i]) + 2; ++k) {
            line += "─";
        }
        line += i + 1 < widths.size() ? ends[1] : ends[2];
    }
    return line;
}

// ---- The object ----

namespace {

// Holds the choice made by init until the constructor reads it. Being local to a function, it is
// ready even when init is called during static initialisation.
output_format_t& default_format() {
    static output_format_t format = output_format_t::text;
    return format;
}

color_mode_t& default_color_mode() {
    static color_mode_t mode = color_mode_t::automatic;
    return mode;
}

// Turns a library record into one line, "function: text". Level 0 is reported as an error on
// stderr, other levels as ordinary log lines.
void handle_record(qorl_log_level level, char const*, unsigned, char const* function,
                   char const* format, va_list arguments) {
    std::string text;
    if (format != nullptr) {
        // vsnprintf uses up the list it is given, so the length is measured on a copy and the
        // original is left for the real formatting.
        va_list measure;
        va_copy(measure, arguments);
        int const length = std::vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        // An empty or failed formatting leaves the text empty, and the record then shows only the
        // function name.
        if (length > 0) {
            std::vector<char> buffer(std::size_t(length) + 1, '\0');
            std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
            text.assign(buffer.data(), std::size_t(length));
        }
    }
    text = std::string(function != nullptr ? function : "") + ": " + text;
    // A line begun by log_part may still be open; without this the record would be glued to its
    // end.
    output::get().end_open_line();
    if (level == 0) {
        output::get().error(text);
    } else {
        output::get().log(text, color::normal);
    }
}

}  // namespace

// Built at the first call, which fixes the defaults: an init after that no longer reaches the
// instance, and set_format or set_color_mode must be used.
output& output::get() {
    static output instance;
    return instance;
}

void output::init(output_format_t format) {
    default_format() = format;
}

void output::init(color_mode_t mode) {
    default_color_mode() = mode;
}

output::output()
    : stdout_is_tty(isatty(1) == 1),
      stderr_is_tty(isatty(2) == 1),
      color_mode(default_color_mode()),
      json(default_format() == output_format_t::json),
      json_writer(json_buffer) {
    qorl::standard_output::track();
    // The root object and its "data" member stay open while reports are added; exit closes them.
    // This happens in text mode as well, so that set_format can still switch to JSON later.
    json_writer.StartObject();
    json_writer.Key("data");
    json_writer.StartObject();
    reset();
    // Installed last because the handler calls get(), which must not be entered again while the
    // instance is under construction.
    qorl_log_set_handler(&handle_record);
}

output::~output() {
    // Objects destroyed after this one may still log: give their records to
    // the library's default handling instead of this dead object.
    qorl_log_set_handler(nullptr);
}

// Affects later output only: reports already printed as text are not added to the document.
void output::set_format(output_format_t format) {
    json = format == output_format_t::json;
    reset();
}

// Returns the earlier mode so that a caller can put it back.
color_mode_t output::set_color_mode(color_mode_t mode) {
    color_mode_t const previous = color_mode;
    color_mode = mode;
    reset();
    return previous;
}

bool output::interactive() const {
    return stdout_is_tty && !json;
}

// Recomputes what depends on json and color_mode, so it must run after either of them changes.
void output::reset() {
    auto const enabled = [this](bool is_tty) {
        switch (color_mode) {
            case color_mode_t::always:
                return true;
            case color_mode_t::never:
                return false;
            default:
                return is_tty;
        }
    };
    // JSON keeps stdout free of colour codes even in mode always, while stderr follows the mode
    // alone.
    out_colors = get_color_map(!json && enabled(stdout_is_tty));
    err_colors = get_color_map(enabled(stderr_is_tty));
    // Must match the stream that log and log_part choose: stderr in JSON mode, stdout otherwise.
    log_colors = json ? err_colors : out_colors;
    if (stdout_is_tty && !json) {
        winsize size{};
        // A failed query is reported, but terminal_width keeps its previous value.
        if (ioctl(1, TIOCGWINSZ, &size) == 0) {
            terminal_width = size.ws_col;
        } else {
            std::cerr << "Error getting terminal size: " << std::strerror(errno) << std::endl;
        }
    }
}

// ---- Text lines ----

void output::print(std::string const& text, color c) {
    std::cout << out_colors.at(c) << text << out_colors.at(color::normal) << std::flush;
}

void output::print_line(std::string const& text, color c, std::uint16_t indent) {
    std::cout << std::string(indent, '\t');
    std::cout << out_colors.at(c) << text << out_colors.at(color::normal) << '\n' << std::flush;
}

void output::print_line(std::string const& text, color c) {
    print_line(text, c, 0);
}

void output::print_line(std::string const& text) {
    print_line(text, color::normal, 0);
}

void output::print_line() {
    // In JSON mode a blank line would land on stdout ahead of the document.
    if (!json) {
        std::cout << '\n' << std::flush;
    }
}

// ---- Reports ----

void output::print(section const& report) {
    if (json) {
        print_json_section(report);
    } else {
        print_out_section(report);
    }
}

void output::print(section::list const& report) {
    if (json) {
        print_json_list(report);
    } else {
        print_out_list(report);
    }
}

void output::print(section::caption_list const& report) {
    if (json) {
        print_json_list(report);
    } else {
        print_out_caption_list(report);
    }
}

void output::print_out_section(section const& report) {
    print_line(report.name, color::bold, report.depth);
    print_out_content(report.items, report.depth);
}

void output::print_out_list(section::list const& report) {
    print_out_content(report.items, report.depth);
}

void output::print_out_caption_list(section::caption_list const& report) {
    print_line(report.name, color::bold, report.depth);
    print_out_content(report.items, report.depth);
}

void output::print_out_content(std::list<section::item> const& items, std::uint16_t depth) {
    // The stats of one container line up with each other only.
    std::uint16_t width = 0;
    // The first pass finds the longest stat name, the second prints. With "Name" and "Temperature"
    // the width is 11, so "Name" gets 7 spaces and the colons line up.
    for (auto const& item : items) {
        if (auto const* stat = std::get_if<section::stat_t>(&item)) {
            width = std::max(width, static_cast<std::uint16_t>(stat->name.size()));
        }
    }
    for (auto const& item : items) {
        std::visit(
            [&](auto const& node) {
                using T = std::decay_t<decltype(node)>;
                if constexpr (std::is_same_v<T, section::stat_t>) {
                    auto const fill = static_cast<std::uint16_t>(width - node.name.size());
                    // Stats are indented one step below their container, whereas nested nodes
                    // bring their own depth.
                    print_stat(node, fill, static_cast<std::uint16_t>(depth + 1));
                } else if constexpr (std::is_same_v<T, section>) {
                    print_out_section(node);
                } else if constexpr (std::is_same_v<T, section::caption_list>) {
                    print_out_caption_list(node);
                } else if constexpr (std::is_same_v<T, section::list>) {
                    // A plain list shows no heading in text; its name appears only as a JSON key.
                    print_out_content(node.items, node.depth);
                } else {
                    print_out_array(node);
                }
            },
            item);
    }
}

void output::print_stat(section::stat_t const& stat, std::uint16_t fill, std::uint16_t indent) {
    // The value is escaped before the colour codes are put around it, otherwise the codes would be
    // escaped too. Values not marked as hardware text are printed unchanged.
    std::string const text = stat.name + std::string(fill, ' ') + ": " + out_colors.at(stat.color) +
                             (stat.hardware_text ? escaped_text(stat.value) : stat.value) +
                             out_colors.at(color::normal);
    print_line(text, color::normal, indent);
}

void output::print_out_array(section::array const& table) {
    // widths[0] belongs to the row labels and widths[i + 1] to columns[i]. Cells beyond the last
    // column are ignored.
    std::vector<std::uint16_t> widths(table.columns.size() + 1, 0);
    std::size_t label_width = table.label.size();
    for (auto const& row : table.rows) {
        label_width = std::max(label_width, row.label.size());
    }
    widths[0] = static_cast<std::uint16_t>(label_width);
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        std::size_t width = table.columns[i].size();
        // Measured in characters: "45 °C" needs 5 places although it has 6 bytes. A cell with
        // malformed UTF-8 throws here, before any line of the table is printed.
        for (auto const& row : table.rows) {
            // A missing cell shows "-", which must fit too.
            width = std::max(width, i < row.cells.size() ? strlen_utf8(row.cells[i]) : 1);
        }
        widths[i + 1] = static_cast<std::uint16_t>(width);
    }
    // The headings are shaped as an ordinary row, so that the same code draws them and the
    // entries.
    section::array_entry_t const header{table.label, table.columns, color::bold};
    print_table_top(widths, table.depth);
    print_table_header(header, widths, table.depth);
    print_table_mid(widths, table.depth);
    for (auto const& row : table.rows) {
        print_table_entry(row, widths, table.depth);
    }
    print_table_btm(widths, table.depth);
}

void output::print_table_top(std::vector<std::uint16_t> const& widths, std::uint16_t indent) {
    print_line(get_table_sep(widths, {"┌", "┬", "┐"}), color::normal, indent);
}

void output::print_table_mid(std::vector<std::uint16_t> const& widths, std::uint16_t indent) {
    print_line(get_table_sep(widths, {"├", "┼", "┤"}), color::normal, indent);
}

void output::print_table_btm(std::vector<std::uint16_t> const& widths, std::uint16_t indent) {
    print_line(get_table_sep(widths, {"└", "┴", "┘"}), color::normal, indent);
}

void output::print_table_row(section::array_entry_t const& row,
                             std::vector<std::uint16_t> const& widths, alignment_t alignment,
                             std::uint16_t indent) {
    auto const fill_to = [](std::size_t width, std::size_t length) {
        // The comparison keeps the unsigned subtraction from wrapping when a text is longer than
        // its column.
        return std::string(width > length ? width - length : 0, ' ');
    };
    std::string const& colour = out_colors.at(row.color);
    std::string const& reset_colour = out_colors.at(color::normal);
    std::string line = "│ " + colour + row.label + reset_colour;
    line += fill_to(widths.empty() ? 0 : widths[0], row.label.size()) + " │";
    for (std::size_t j = 1; j < widths.size(); ++j) {
        // Column j shows cell j - 1, because column 0 is the label.
        std::string const text = j - 1 < row.cells.size() ? row.cells[j - 1] : "-";
        std::string const fill = fill_to(widths[j], strlen_utf8(text));
        // Colour codes are added after the fill is computed, as they take no place on the screen.
        std::string const coloured = colour + text + reset_colour;
        // For "42" in a column of width 5, left gives one space, "42" and three spaces; right
        // gives four spaces and "42". Both take 6 places, and the space before the bar makes the 7
        // that get_table_sep draws.
        if (alignment == alignment_t::left) {
            line += " " + coloured + fill;
        } else {
            line += fill + " " + coloured;
        }
        line += " │";
    }
    print_line(line, color::normal, indent);
}

// Headings are aligned left and entries right; the label column is aligned left in both.
void output::print_table_header(section::array_entry_t const& row,
                                std::vector<std::uint16_t> const& widths, std::uint16_t indent) {
    print_table_row(row, widths, alignment_t::left, indent);
}

void output::print_table_entry(section::array_entry_t const& row,
                               std::vector<std::uint16_t> const& widths, std::uint16_t indent) {
    print_table_row(row, widths, alignment_t::right, indent);
}

// ---- JSON ----

// Texts end at their first NUL; hardware texts may hold invalid UTF-8, which
// would spoil the whole document.
void output::json_key(std::string const& text) {
    std::string const valid = valid_utf8(std::string_view(text.c_str()));
    json_writer.Key(valid.c_str(), static_cast<rapidjson::SizeType>(valid.size()));
}

void output::json_string(std::string const& text) {
    std::string const valid = valid_utf8(std::string_view(text.c_str()));
    json_writer.String(valid.c_str(), static_cast<rapidjson::SizeType>(valid.size()));
}

// Writes a key and its value, so the caller must have an object open, not an array.
void output::print_json_content(section::item const& item) {
    std::visit(
        [&](auto const& node) {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, section::stat_t>) {
                json_key(node.name);
                // Passed on without escaped_text, whatever hardware_text says: the writer does the
                // JSON escaping itself.
                json_string(node.value);
            } else if constexpr (std::is_same_v<T, section>) {
                print_json_section(node);
            } else if constexpr (std::is_same_v<T, section::array>) {
                print_json_array(node);
            } else {
                print_json_list(node);
            }
        },
        item);
}

void output::print_json_section(section const& report) {
    // A section with a key is flattened into the object already open: key "id" and name "acl0"
    // give "id": "acl0", followed by the items as its siblings. Without a key the items are nested
    // under "acl0".
    if (report.key) {
        json_key(*report.key);
        json_string(report.name);
        for (auto const& item : report.items) {
            print_json_content(item);
        }
        return;
    }
    json_key(report.name);
    json_writer.StartObject();
    for (auto const& item : report.items) {
        print_json_content(item);
    }
    json_writer.EndObject();
}

void output::print_json_list(section::list const& report) {
    json_key(report.name);
    json_writer.StartArray();
    for (auto const& item : report.items) {
        // Items write their own keys, which an array cannot hold directly, so each gets an object
        // of its own.
        json_writer.StartObject();
        print_json_content(item);
        json_writer.EndObject();
    }
    json_writer.EndArray();
}

// Each row becomes an object. With label "Slots", name "slot", a row "0" and the cell "45" under
// "Temp", the result is "Slots": [{"slot": "0", "Temp": "45"}]. A missing cell has no member here,
// where the text table shows "-".
void output::print_json_array(section::array const& table) {
    json_key(table.label);
    json_writer.StartArray();
    for (auto const& row : table.rows) {
        json_writer.StartObject();
        json_key(table.name);
        json_string(row.label);
        // Cells beyond the headings have no member name: dropped, as in text.
        std::size_t const count = std::min(row.cells.size(), table.columns.size());
        for (std::size_t i = 0; i < count; ++i) {
            json_key(table.columns[i]);
            json_string(row.cells[i]);
        }
        json_writer.EndObject();
    }
    json_writer.EndArray();
}

// ---- Log and end ----

void output::log(std::string const& text, color c) {
    std::ostream& stream = json ? std::clog : std::cout;
    stream << log_colors.at(c) << text << log_colors.at(color::normal) << '\n' << std::flush;
    // Earlier log_part texts are still waiting here, so the stored message is the whole line:
    // log_part "a" and then log "b" give one entry "ab".
    pending_line << text;
    log_messages.push_back({0, pending_line.str()});
    pending_line = std::ostringstream();
}

// Leaves the line open; its text becomes a log entry only once log, end_open_line or exit
// completes it.
void output::log_part(std::string const& text, color c) {
    std::ostream& stream = json ? std::clog : std::cout;
    stream << log_colors.at(c) << text << log_colors.at(color::normal) << std::flush;
    pending_line << text;
}

// Ends the line on the stream and in the stored log together, and does nothing when no text is
// waiting.
void output::end_open_line() {
    if (pending_line.str().empty()) {
        return;
    }
    std::ostream& stream = json ? std::clog : std::cout;
    stream << '\n' << std::flush;
    queue_open_line();
}

void output::queue_open_line() {
    std::string const pending = pending_line.str();
    if (!pending.empty()) {
        log_messages.push_back({0, pending});
        pending_line = std::ostringstream();
    }
}

void output::error(std::string const& text) {
    std::cerr << err_colors.at(color::red) << text << err_colors.at(color::normal) << '\n'
              << std::flush;
    // Kind 1 becomes type "error" in the JSON log, kind 0 becomes "info".
    log_messages.push_back({1, text});
}

// Call this after the mutex_guards have left their scopes: unlock_failure is read at the start,
// and std::exit does not destroy local objects, so a guard still alive would neither unlock nor
// report.
void output::exit() {
    // A lock that could not be released fails the program once its work is
    // done.
    if (std::optional<std::string> const& failure = unlock_failure()) {
        if (success) {
            // The success message is logged first, because the lock failure then takes its place
            // as the final message. A run that had already failed keeps its own message and
            // reports the lock as an additional error.
            if (message) {
                log(*message, color::normal);
            }
            message = *failure;
            success = false;
        } else {
            error(*failure);
        }
    }
    // Must come before the JSON part: log and error append to log_messages, which is written out
    // below. The final message therefore appears under both "status" and "log".
    if (message) {
        if (success) {
            log(*message, color::normal);
        } else {
            error(*message);
        }
    }
    if (json) {
        // Closes "data", so "status" and "log" become its siblings in the root object.
        json_writer.EndObject();
        json_writer.Key("status");
        json_writer.StartObject();
        json_writer.Key("success");
        json_writer.Bool(success);
        if (message) {
            json_writer.Key("message");
            json_string(*message);
        }
        json_writer.EndObject();
        json_writer.Key("log");
        json_writer.StartArray();
        auto const entry = [this](char const* type, std::string const& text) {
            json_writer.StartObject();
            json_writer.Key("type");
            json_writer.String(type);
            json_writer.Key("message");
            json_string(text);
            json_writer.EndObject();
        };
        for (auto const& line : log_messages) {
            entry(line.kind == 0 ? "info" : "error", line.message);
        }
        // Text is left here only when no log call followed the last log_part, for example when the
        // run ended with an error.
        if (std::string const pending = pending_line.str(); !pending.empty()) {
            entry("info", pending);
        }
        json_writer.EndArray();
        json_writer.EndObject();
        std::cout << json_buffer.GetString() << '\n' << std::flush;
    }
    std::exit(qorl::standard_output::checked(success ? 0 : 1));
}

void output::exit(bool succeeded, std::optional<std::string> final_message) {
    success = succeeded;
    message = std::move(final_message);
    exit();
}

}  // namespace qorl::bsp
