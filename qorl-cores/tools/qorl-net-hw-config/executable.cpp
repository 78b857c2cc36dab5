#include "executable.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "application.h"
#include "color.h"
#include "words.h"

namespace qorl::v6::Executable {

void run(int argc, char** argv) {
    std::string accelerator = "0";
    auto type = Application::StackType::all;
    unsigned int index = 0;
    auto color = ColorConfiguration::automatic;

    int position = 1;
    while (position < argc && argv[position][0] == '-') {
        char const* word = argv[position];
        auto value = [&](char const* missing) -> char const* {
            if (position + 1 >= argc) {
                throw std::runtime_error(missing);
            }
            return argv[position + 1];
        };
        if (is_prefix(word, "--accelerator-id") || is_prefix(word, "--accelerator-index") ||
            std::strcmp(word, "-a") == 0) {
            accelerator = value("'--accelerator-id' requires an argument");
        } else if (is_prefix(word, "--stack-type") || std::strcmp(word, "-t") == 0) {
            std::istringstream in(value("'--stack-type' requires an argument"));
            in >> type;
        } else if (is_prefix(word, "--stack-index") || std::strcmp(word, "-s") == 0) {
            index = static_cast<unsigned int>(
                read_number(value("'--stack-index' requires an argument"),
                            std::numeric_limits<std::uint32_t>::max(), "stack index"));
        } else if (is_prefix(word, "--color") || std::strcmp(word, "-c") == 0) {
            std::istringstream in(value("'--color' requires either never, always or auto"));
            in >> color;
        } else if (is_prefix(word, "--help") || std::strcmp(word, "-h") == 0) {
            throw std::runtime_error("Try 'qorl-net-hw-config help'");
        } else {
            throw std::runtime_error(std::string("Unknown option '") + word +
                                     "', try qorl-net-hw-config help");
        }
        position += 2;
    }

    enable_color(color);
    Application::run(argv + position, argv + argc, accelerator, type, index);
}

}  // namespace qorl::v6::Executable
