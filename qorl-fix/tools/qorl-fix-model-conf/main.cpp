// qorl-fix-model-conf: "check FILE" says whether a YAML FIX model is valid;
// "-a ACCELERATOR load FILE" programs it into that accelerator's FIX engine
// core. Every line it writes goes to standard error.
#include <qorl/hw/hw.h>

#include <argos/argos.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "qorl/fix/engine.h"
#include "qorl/fix/fix_model.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/stdout/stdout.h"
#include "selection.h"

namespace {

// The model file was refused; its line is written.
struct model_refused {};

qorl::fix::model::fix_model load_model_conf(const std::string& file) {
    try {
        return qorl::fix::model::load_yaml_model(file);
    } catch (const std::exception& error) {
        std::clog << "Error loading FIX model: " << error.what() << std::endl;
        throw model_refused{};
    }
}

int run(int argc, char** argv) {
    // Named as it was called, so that help and refusals show the command
    // the operator typed.
    const char* const called =
        argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "qorl-fix-model-conf";
    const auto parser = argos::ArgumentParser(called, true)
                            .about("Fix model management")
                            .add(argos::Option{"-a", "--accelerator"}
                                     .argument("accelerator")
                                     .help("The accelerator to use"))
                            .add(argos::Argument("command").help(
                                "The command to run: `check` or `load`.\n"
                                "`check` says whether <file> is a valid YAML FIX model;\n"
                                "`load` programs it into the FIX engine of the --accelerator."))
                            .add(argos::Argument("file").help("The YAML FIX model file"))
                            .move();
    const argos::ParsedArguments args = parser.parse(argc, argv);
    const std::string command = args.value("command").as_string();
    const std::string file = args.value("file").as_string();

    if (command == "check") {
        load_model_conf(file);
        std::clog << "YAML FIX model valid" << std::endl;
        return 0;
    }
    if (command == "load") {
        if (!args.has("--accelerator")) {
            std::cerr << "Accelerator option must be provided with the load command" << std::endl;
            return 1;
        }
        qorl::hw::v5::accelerator_descriptor descriptor =
            qorl::fix::tool::select_accelerator(args.value("--accelerator").as_string());
        // The accelerator is opened before the file is read.
        qorl::fix::engine engine(descriptor);
        const qorl::fix::model::fix_model model = load_model_conf(file);
        engine.load_model(model);
        std::clog << "YAML FIX model loaded into FIX engine" << std::endl;
        return 0;
    }
    // A misspelt command must not read as success.
    std::cerr << "Unknown command: '" << command << "' (the commands are `check` and `load`)"
              << std::endl;
    return 1;
}

// One line, whatever the text holds.
std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return qorl::standard_output::checked(run(argc, argv));
    } catch (const model_refused&) {
        return 1;
    } catch (const std::exception& error) {
        std::cerr << one_line(error.what()) << std::endl;
        return 1;
    }
}
