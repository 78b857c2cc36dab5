// qorl-bsp-firmware: shows the loaded firmware, flashes an image to the
// primary or backup partition, checks the flash against a file, arms the
// reload at reboot and reloads the FPGA by a warm reset.
#include <argos/argos.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.h"
#include "output/output.h"
#include "utils/command_line.h"
#include "word_table.h"

namespace {

using handler_t = std::function<void(argos::ParsedArguments&, std::vector<std::string> const&)>;

struct command_t {
    handler_t handler;
    std::string prefix;  // of its errors
    bool own_help;       // it answers --help itself
};

// A command word is taken whole.
qorl::v6::options::word_table<command_t> const commands{
    qorl::v6::options::abbreviation::none,
    {{"show", {show_firmware_info, "Error showing firmare information", false}},
     {"flash", {flash_firmware, "Error flashing firmware", true}},
     {"warm-reset", {warm_reset_command, "Error warm-resetting accelerator", false}},
     {"check", {check_firmware, "Error checking firmware", true}},
     {"reload-at-reboot", {reload_at_reboot_command, "Error enabling reload at reboot", false}}}};

argos::ArgumentParser common_parser() {
    return qorl::bsp::tool_parser("qorl-bsp firmware", "Show and manage Qorl board firmwares")
        .add(argos::Argument("command")
                 .help("The command to run. Available commands are `show` `flash` `check`, "
                       "`warm-reset` and `reload-at-reboot`.\n\nHelp is available with <command> "
                       "--help")
                 .count(1))
        .move();
}

[[noreturn]] void run(int argc, char** argv) {
    auto const parser = common_parser();
    auto args = qorl::bsp::parse_with_help(parser, argc, argv);
    qorl::bsp::output& out = qorl::bsp::output::get();
    bool const help = qorl::bsp::get_help(args);
    if (help && !args.has("command")) {
        parser.write_help_text();  // plain text, before any format applies
        out.exit();
    }
    out.set_color_mode(qorl::bsp::get_color(args));
    out.set_format(qorl::bsp::get_format(args));

    std::string const word = args.value("command").as_string();
    std::vector<std::string> const words = args.unprocessed_arguments();
    auto const* const found = commands.find(word);
    if (found == nullptr) {
        out.exit(false, "Unknown command: '" + word + "'");
    }
    auto const& [handler, prefix, own_help] = found->value;
    if (help && !own_help) {
        parser.write_help_text();
        out.exit();
    }
    try {
        handler(args, words);
    } catch (std::runtime_error const& error) {
        out.exit(false, prefix + ": " + error.what());
    }
    out.exit();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        run(argc, argv);
    } catch (std::exception const& error) {
        // A refused colour, or a failure no command reports in its own words.
        qorl::bsp::output::get().exit(false, std::string(error.what()));
    } catch (...) {
        qorl::bsp::output::get().exit(false, std::string("Unknown error"));
    }
}
