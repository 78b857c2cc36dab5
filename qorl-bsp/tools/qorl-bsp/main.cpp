// qorl-bsp: the front command of the board-support programs. It hands the
// common options over through the environment, removes the words it read and
// becomes the program named after the command word.
#include <argos/argos.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output/output.h"
#include "utils/command_line.h"
#include "word_table.h"

namespace {

// A command word is taken whole.
auto const commands = qorl::v6::options::keyword_table(
    qorl::v6::options::abbreviation::none, {"accelerator", "board", "firmware", "memory"});

argos::ArgumentParser launcher_parser() {
    return qorl::bsp::tool_parser("qorl-bsp", "Show/Manipulate boards, firmwares and accelerators.")
        .add(argos::Argument("command").help(
            "The command to run. Available commands are `accelerator, board, firmware and "
            "memory`.\n\nHelp is available with <command> --help"))
        .move();
}

}  // namespace

int main(int argc, char** argv) {
    auto const parser = launcher_parser();
    argos::ParsedArguments const args = parser.parse(argc, argv);
    qorl::bsp::output& out = qorl::bsp::output::get();
    bool const help = args.has("--help");
    if (help && !args.has("command")) {
        parser.write_help_text();
        out.exit();
    }

    if (help) {
        setenv("QORL_BSP_HELP", "1", 1);
    }
    if (args.has("--accelerator")) {
        setenv("QORL_BSP_ACCELERATOR", args.value("--accelerator").as_string().c_str(), 1);
    }
    if (args.has("--color")) {
        setenv("QORL_BSP_COLOR", args.value("--color").as_string().c_str(), 1);
    }
    if (args.has("--json")) {
        setenv("QORL_BSP_JSON", "1", 1);
    }

    std::string const word = args.value("command").as_string();
    if (commands.find(word) == nullptr) {
        out.exit(false, "Unknown command: " + word);
    }
    std::string const program = "qorl-bsp-" + word;

    int const old_count = argc;
    args.filter_parsed_arguments(argc, argv);
    for (int i = argc; i < old_count; ++i) {
        argv[i] = nullptr;
    }
    execvp(program.c_str(), argv);
    // The tools are looked for along the search path, not beside the
    // launcher: one started by its full path may not find them.
    out.exit(false, "Cannot run command `" + program + "`: " + std::strerror(errno) +
                        " (looked along PATH)");
}
