// The one output object of a board-support program: reports (section trees)
// as indented coloured text with box-drawn tables or as members of one JSON
// document, free text lines, log and error lines, and the end of the program.
//
// Reports and text lines go to standard output, error lines to standard
// error, log lines to standard output in text mode and to the log stream
// (standard error) in JSON mode; every writing operation flushes. Records of
// libqorl-log reach the log through a handler installed by the object.
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <cstdint>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "output/color.h"
#include "output/section.h"

namespace qorl::bsp {

struct log_message {
    int kind = 0;  // 0 informational ("info"), 1 error ("error")
    std::string message;
};

// Number of code points of a UTF-8 text; std::range_error
// "wstring_convert::from_bytes" when the text is not valid UTF-8.
std::size_t strlen_utf8(std::string const& text);

// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// The text with each control character (C0, DEL, C1) and each byte of an
// invalid UTF-8 sequence written as \xNN, so that it cannot drive a terminal.
std::string escaped_text(std::string_view text);

// A facet with a public destructor, for owners that delete facets.
template <typename Facet>
struct deletable_facet : Facet {
    template <typename... Args>
    explicit deletable_facet(Args&&... args) : Facet(std::forward<Args>(args)...) {}
    ~deletable_facet() override = default;
};

// The border line of a table: left end, then each column's width plus 2
// times "─", with the junction between columns and the right end last.
std::string get_table_sep(std::vector<std::uint16_t> const& widths,
                          std::array<std::string, 3> const& ends);

class output {
  public:
    enum class alignment_t { left = 0, right = 1 };

    // The one object, built on first use from the defaults set by init.
    static output& get();
    // Defaults for the first get; no effect once the object exists.
    static void init(output_format_t format);
    static void init(color_mode_t mode);

    output(output const&) = delete;
    output& operator=(output const&) = delete;
    ~output();

    void set_format(output_format_t format);
    // Returns the previous mode.
    color_mode_t set_color_mode(color_mode_t mode);
    // Standard output is a terminal and the format is text.
    bool interactive() const;
    // Rebuilds the colour maps and reads the terminal width.
    void reset();

    // Text, in colour, on standard output; not part of the JSON document.
    void print(std::string const& text, color c);
    void print_line(std::string const& text, color c, std::uint16_t indent);
    void print_line(std::string const& text, color c);
    void print_line(std::string const& text);
    // A line end in text mode; nothing in JSON mode.
    void print_line();

    // A report: text at once, or a member of the document's "data".
    void print(section const& report);
    void print(section::list const& report);
    void print(section::caption_list const& report);

    // Echoed at once and queued for the document.
    void log(std::string const& text, color c);
    void log_part(std::string const& text, color c);
    void error(std::string const& text);
    // A line left open by log_part: ends it with a line end and queues it,
    // so that a record of the libraries stands on a line of its own.
    void end_open_line();
    // Queues a line left open by log_part without writing anything, so that
    // the document keeps it before an error that ended its work.
    void queue_open_line();

    // Reports the final message, writes the document in JSON mode and ends
    // the process: status 0 on success, 1 otherwise.
    [[noreturn]] void exit();
    [[noreturn]] void exit(bool succeeded, std::optional<std::string> final_message);

    // Text rendering.
    void print_out_section(section const& report);
    void print_out_list(section::list const& report);
    void print_out_caption_list(section::caption_list const& report);
    void print_out_content(std::list<section::item> const& items, std::uint16_t depth);
    void print_stat(section::stat_t const& stat, std::uint16_t fill, std::uint16_t indent);
    void print_out_array(section::array const& table);
    void print_table_top(std::vector<std::uint16_t> const& widths, std::uint16_t indent);
    void print_table_mid(std::vector<std::uint16_t> const& widths, std::uint16_t indent);
    void print_table_btm(std::vector<std::uint16_t> const& widths, std::uint16_t indent);
    void print_table_row(section::array_entry_t const& row,
                         std::vector<std::uint16_t> const& widths, alignment_t alignment,
                         std::uint16_t indent);
    void print_table_header(section::array_entry_t const& row,
                            std::vector<std::uint16_t> const& widths, std::uint16_t indent);
    void print_table_entry(section::array_entry_t const& row,
                           std::vector<std::uint16_t> const& widths, std::uint16_t indent);

    // JSON rendering into the open "data" object.
    void print_json_content(section::item const& item);
    void print_json_section(section const& report);
    void print_json_list(section::list const& report);
    void print_json_array(section::array const& table);

    // Columns of the terminal on standard output; 0 until read.
    std::uint64_t terminal_width = 0;
    bool success = true;
    std::optional<std::string> message;
    bool stdout_is_tty = false;
    bool stderr_is_tty = false;
    color_mode_t color_mode = color_mode_t::automatic;
    bool json = false;
    color_map out_colors;
    color_map err_colors;
    color_map log_colors;
    rapidjson::StringBuffer json_buffer;
    rapidjson::Writer<rapidjson::StringBuffer> json_writer;
    std::vector<log_message> log_messages;
    std::ostringstream pending_line;

  private:
    output();

    void json_key(std::string const& text);
    void json_string(std::string const& text);
};

}  // namespace qorl::bsp
