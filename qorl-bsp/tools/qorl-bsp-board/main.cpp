// qorl-bsp-board: lists boards; shows board information, boot images, flash
// layout, sensors and transceivers; sets boot image, transceiver speeds and
// QSFP power mode; writes the vendor MAC record.
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "args.h"
#include "board_monitor.h"
#include "output/output.h"
#include "utils/board_list.h"
#include "utils/command_line.h"

using qorl::bsp::board_monitor;
using qorl::bsp::color;
using qorl::bsp::output;

namespace {

void show_board_info(board_monitor& monitor) {
    output::get().print(monitor.get_board_info());
}

void show_boot_image(board_monitor& monitor) {
    output::get().print(monitor.get_boot_image());
}

void show_flash_info(board_monitor& monitor) {
    output::get().print(monitor.get_flash_info());
}

// An unsupported board gets a plain message here and the function returns normally. That lets
// show_all_info go on to the sensors, and `show transceivers` still ends as a success.
void show_transceivers_info(board_monitor& monitor) {
    try {
        output::get().print(monitor.get_transceivers_info());
    } catch (qorl::bsp::board::unsupported_feature const& refusal) {
        output::get().log(refusal.what(), color::bold);
    }
}

void show_sensors(board_monitor& monitor) {
    output& out = output::get();
    // The progress text is written before the reading starts, and the report is held back until
    // "done" has completed that line. If the reading throws, "done" is not written and main
    // reports the error.
    out.log_part("Retrieving sensor data... ", color::normal);
    qorl::bsp::section const report = monitor.get_sensors();
    out.log("done", color::green);
    out.print(report);
}

void show_all_info(board_monitor& monitor) {
    output& out = output::get();
    show_board_info(monitor);
    out.print_line();
    // The blank line is inside the try as well, so a board without boot images leaves no gap in
    // the output. When boot-image is the topic on its own, the same exception reaches main and
    // ends the tool with an error.
    try {
        show_boot_image(monitor);
        out.print_line();
    } catch (qorl::bsp::board::unsupported_feature const&) {
        // Boards without boot images show the rest.
    }
    show_flash_info(monitor);
    out.print_line();
    show_transceivers_info(monitor);
    out.print_line();
    show_sensors(monitor);
}

using show_function = std::function<void(board_monitor&)>;

// Progress text, operation and failure prefix of a set or setup step: the
// progress line ends with "success" or "fail".
void step(std::string const& progress, std::function<void()> const& operation,
          std::string const& prefix) {
    // Only std::runtime_error and its subclasses give the "fail" line and the prefix. Another
    // std::exception passes through to the handler in main, which prints its text alone.
    output& out = output::get();
    out.log_part(progress, color::normal);
    try {
        operation();
    } catch (std::runtime_error const& error) {
        out.log("fail", color::red);
        // This relies on out.exit not returning; otherwise the "success" line below would follow
        // the "fail" line.
        out.exit(false, prefix + error.what());
    }
    out.log("success", color::green);
}

}  // namespace

int main(int argc, char** argv) {
    output& out = output::get();
    qorl::bsp::board_monitor_p::Args args;
    try {
        args = qorl::bsp::board_monitor_p::parse_args(argc, argv);
    } catch (qorl::bsp::StopParsing const&) {
        out.exit();
    } catch (qorl::bsp::ParserError const& error) {
        out.exit(false, std::string(error.what()));
    }
    out.set_color_mode(args.color);
    out.set_format(args.format);

    // The keys must equal the keywords of the topics table, since args.topic holds one of those. A
    // topic added there but not here makes shows.at throw std::out_of_range.
    std::map<std::string, show_function> const shows = {
        {"info", show_board_info},  {"boot-image", show_boot_image},
        {"flash", show_flash_info}, {"transceivers", show_transceivers_info},
        {"sensors", show_sensors},  {"all", show_all_info},
    };

    try {
        // Listing needs no selected accelerator, so it finishes before get_accelerator is called.
        if (args.command == "list") {
            out.print(qorl::bsp::list_boards());
            out.exit();
        }
        // Stays empty unless the command is show, and is called under that same condition; calling
        // an empty std::function would throw. The lookup comes before an accelerator is selected,
        // so a missing topic fails without opening a board.
        show_function show;
        if (args.command == "show") {
            show = shows.at(args.topic);
        }
        // The selection reads the arguments of the first parsing pass, which Args keeps for this
        // purpose.
        std::optional<qorl::hw::v5::accelerator_descriptor> const descriptor =
            qorl::bsp::get_accelerator(args.args);
        if (!descriptor) {
            out.exit(false, std::nullopt);  // the selection said why
        }
        {
            // The enclosing block destroys the monitor before the final out.exit when the command
            // succeeds.
            board_monitor monitor(*descriptor);
            if (args.command == "show") {
                show(monitor);
            } else if (args.command == "setup") {
                step(
                    "Setting up board " + monitor.get_accelerator_name() + "...",
                    [&] { monitor.setup_board(); }, "Board setup failure: ");
            } else if (args.parameter == "boot-image") {
                // Reading values.front() here and in the power mode branch relies on parse_set,
                // which refuses an empty value list.
                step(
                    "Setting boot image to " + args.values.front() + "... ",
                    [&] { monitor.set_boot_image(args.values.front()); },
                    "Boot image setting failure: ");
            } else if (args.parameter == "transceiver-speed") {
                step(
                    "Updating transceiver speed... ",
                    [&] { monitor.set_transceiver_speeds(args.values); },
                    "Transceiver speed update failure: ");
            } else {
                // What remains is qsfp-power-mode: list has already exited, show and setup are
                // handled above, and parse_set returns no other parameter.
                step(
                    "Setting all QSFP to " + args.values.front() + " power mode... ",
                    [&] { monitor.set_qsfp_power_mode(args.values.front()); },
                    "QSFP power mode setting failure: ");
            }
        }
    } catch (std::exception const& error) {
        out.exit(false, std::string(error.what()));
    }
    out.exit();
}
