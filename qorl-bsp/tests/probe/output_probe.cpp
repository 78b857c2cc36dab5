// Drives the output object as a board-support program does, one step a
// word, so that tests can check what reaches standard output, standard error
// and the exit status:
//   json | text | color=never|always|auto     settings
//   sensors | ids | table | table-missing | table-empty | table-utf8 |
//   table-bare | escapes | invalid | keyed | nested    reports
//   line:TEXT | red:TEXT | newline | log:TEXT | part:TEXT | error:TEXT
//   record:LEVEL:TEXT                          a libqorl-log record of "reader"
//   width                                      prints the terminal width
//   top                                        opens accelerator 0's top-level core
//   exit | exit-ok:M | exit-fail | exit-fail:M ends through the object
//   late  (first word only)                    a record logged after the object is gone
//   init-json (first word only)                JSON and colours always as the defaults
#include <cstdlib>
#include <iostream>
#include <string>

#include "cores/hw_top.h"
#include "output/output.h"
#include "qorl/log/log.h"

using qorl::bsp::color;
using qorl::bsp::output;
using qorl::bsp::section;

namespace {

// Logs from its destructor, so the moment of the record is set by where the object is created:
// main makes it static, ahead of the output object.
struct late_logger {
    ~late_logger() { qorl_log_log(0, __FILE__, __LINE__, "late_logger", "late record"); }
};

// A table with one column and no rows at depth 0; the callers set the depth and add rows after
// storing it.
section::array sensor_table() {
    return section::array{"sensors", "Sensor", {"Reading"}, {}, 0};
}

// Builds the report named by word and prints it in the format in force at that moment. Since main
// sends every word it does not know here, a mistyped step ends in the last branch.
void print_report(std::string const& word) {
    output& out = output::get();
    if (word == "sensors") {
        section sensors("Sensors");
        sensors.add_stat("Info", "No sensors available", color::red);
        out.print(sensors);
    } else if (word == "ids") {
        section board("Board");
        board.add_stat("ID", 4464u, color::yellow).add_stat("Board model", "xilinx_u50");
        // add_section returns the new child, so "Count" goes into "Clocks" and not into the board.
        board.add_section("Clocks").add_stat("Count", std::uint8_t{2});
        out.print(board);
    } else if (word.starts_with("table")) {
        // "table-empty" has no branch of its own below: it is the table left without rows.
        section report("Sensors");
        // The reference is to the table inside the report, so the changes below show up when the
        // report is printed.
        auto& table = std::get<section::array>(report.items.emplace_back(sensor_table()));
        table.depth = 1;
        if (word == "table") {
            table.rows.push_back({"fan", {"12"}, color::normal});
        } else if (word == "table-missing") {
            table.columns = {"Reading", "Unit"};
            table.rows.push_back({"fan", {"12"}, color::green});
            table.rows.push_back({"temperature", {}, color::normal});
        } else if (word == "table-utf8") {
            table.columns = {"Reading", "Tmp°"};
            table.rows.push_back({"fan", {"12", "45°"}, color::normal});
            // Three cells for two headings: the last one must not appear in either format.
            table.rows.push_back({"x", {"1", "2", "beyond the headings"}, color::normal});
        } else if (word == "table-bare") {
            // An empty heading without cells: the "-" must still fit.
            table.columns = {""};
            table.rows.push_back({"fan", {}, color::normal});
        }
        out.print(report);
    } else if (word == "escapes") {
        section report("Quote \" and \\");
        report.add_stat("Value", std::string("a\"b\\c\nd\te\x01"));
        // The length of 12 counts 6 bytes, the NUL and 5 more; without it the string would end at
        // the NUL before reaching the output object.
        report.add_stat("Cut", std::string("before\0after", 12));
        out.print(report);
    } else if (word == "invalid") {
        section report("Serial \xff");
        report.add_stat("Vendor",
                        std::string("Ac\xc3\x28me \xe2\x82 end \xed\xa0\x80 \xf0\x9f\x98\x80"));
        out.print(report);
        // Goes to the log part of the document, where the bytes must be repaired as well.
        out.error("EEPROM \xfe\xff");
    } else if (word == "keyed") {
        section::list boards("accelerators", 0);
        boards.add_section("sim0", "Name", 1).add_stat("ID", 0u);
        boards.add_section("sim1", "", 1);
        // Added to the items directly, so it stands in the list without a section around it.
        boards.items.emplace_back(section::stat_t{"Loose", "stat", color::normal});
        out.print(boards);
        section direct("direct");
        // Set by hand, since a section built from its name alone has no key.
        direct.key = "Key";
        direct.add_stat("Inline", "yes");
        out.print(direct);
        section empty("Empty");
        out.print(empty);
        section::caption_list caption("Caption", 0);
        caption.add_section("first", "Item", 1).add_stat("A", "1");
        out.print(caption);
    } else if (word == "nested") {
        section root("Root");
        root.add_stat("A", "1");
        auto& streams = root.add_list("streams");
        // The depth is passed explicitly: root is 0, the list 1 and this section 2. The reference
        // to the list stays usable while root gets its table below.
        auto& stream = streams.add_section("S0", "Name", streams.depth + 1);
        stream.add_stat("Direction", "a2c").add_stat("Max", 18446744073709551615ul);
        auto& table = std::get<section::array>(root.items.emplace_back(sensor_table()));
        table.depth = root.depth + 1;
        table.rows.push_back({"fan", {"12"}, color::normal});
        table.rows.push_back({"pump", {}, color::normal});
        out.print(root);
    } else {
        std::cerr << "probe: unknown word " << word << std::endl;
        // A status of its own, different from the 1 of a failed exit step and the 127 of a probe
        // that could not be started.
        std::exit(99);
    }
}

// The text behind a prefix of the given length. A word that is only the prefix gives ""; a shorter
// one would make substr throw, so the callers check the prefix first.
std::string after(std::string const& word, std::size_t prefix) {
    return word.substr(prefix);
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 1 && std::string(argv[1]) == "late") {
        // Built before the output object, so destroyed after it.
        static late_logger logger;
        first = 2;
    } else if (argc > 1 && std::string(argv[1]) == "init-json") {
        // Defaults for the object's construction; none once it exists.
        output::init(qorl::bsp::output_format_t::json);
        output::init(qorl::bsp::color_mode_t::always);
        first = 2;
    }
    // The first call builds the object, so the defaults of init-json have to be set above this
    // line.
    output& out = output::get();
    // Too late to have an effect, on purpose: the object exists, and a run with init-json must
    // stay with JSON and colours.
    output::init(qorl::bsp::output_format_t::text);
    output::init(qorl::bsp::color_mode_t::never);
    // Steps run in order on the one object, so a setting holds for the words after it and not for
    // those before.
    for (int i = first; i < argc; ++i) {
        std::string const word = argv[i];
        if (word == "json") {
            out.set_format(qorl::bsp::output_format_t::json);
        } else if (word == "text") {
            out.set_format(qorl::bsp::output_format_t::text);
        } else if (word == "color=never") {
            out.set_color_mode(qorl::bsp::color_mode_t::never);
        } else if (word == "color=always") {
            out.set_color_mode(qorl::bsp::color_mode_t::always);
        } else if (word == "color=auto") {
            out.set_color_mode(qorl::bsp::color_mode_t::automatic);
        } else if (word.starts_with("line:")) {
            out.print_line(after(word, 5));
        } else if (word.starts_with("red:")) {
            out.print_line(after(word, 4), color::red);
        } else if (word == "newline") {
            out.print_line();
        } else if (word.starts_with("log:")) {
            out.log(after(word, 4), color::green);
        } else if (word.starts_with("part:")) {
            out.log_part(after(word, 5), color::normal);
        } else if (word.starts_with("error:")) {
            out.error(after(word, 6));
        } else if (word.starts_with("record:")) {
            // The level is a single digit: in "record:2:note" it is at index 7 and the text starts
            // at index 9.
            int const level = word[7] - '0';
            // The text is an argument and not the format, so a percent sign in it is printed as it
            // is. The level is added at the end, which gives "reader: note 2".
            qorl_log_log(level, __FILE__, __LINE__, "reader", "%s %d", after(word, 9).c_str(),
                         level);
        } else if (word == "top") {
            // Each object is made from the one before, and a failure at any stage throws. The
            // error becomes a log line and the remaining steps still run.
            try {
                qorl::hw::v5::accelerator const accelerator(
                    qorl::hw::v5::enumerate_accelerators().at(0));
                qorl::hw::v5::mmio const region(accelerator.enumerate_mmios().at(0));
                qorl::v6::hw_top::hw_top const top(qorl::hw::v5::core_tree(region).root());
                out.log("top opened", color::normal);
            } catch (std::exception const& error) {
                out.error(error.what());
            }
        } else if (word == "width") {
            out.print_line(std::to_string(out.terminal_width));
        } else if (word == "exit") {
            out.exit();
        } else if (word == "exit-fail") {
            // No message, so the status holds only "success":false and no error is logged.
            out.exit(false, std::nullopt);
        } else if (word.starts_with("exit-ok:")) {
            out.exit(true, after(word, 8));
        } else if (word.starts_with("exit-fail:")) {
            out.exit(false, after(word, 10));
        } else {
            print_report(word);
        }
    }
    // Reached only by runs without an exit step.
    return 0;
}
