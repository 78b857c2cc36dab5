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

    // Options come while the word begins with '-'; each takes the next word
    // as its value, whatever that looks like.
    char const* const* position = argv + 1;
    char const* const* const end = argv + argc;
    while (position != end && (*position)[0] == '-') {
        char const* const word = *position++;
        if (is_prefix(word, "--accelerator-id") || is_prefix(word, "--accelerator-index") ||
            std::strcmp(word, "-a") == 0) {
            accelerator = next_word(position, end, "'--accelerator-id' requires an argument");
        } else if (is_prefix(word, "--stack-type") || std::strcmp(word, "-t") == 0) {
            std::istringstream in(next_word(position, end, "'--stack-type' requires an argument"));
            in >> type;
        } else if (is_prefix(word, "--stack-index") || std::strcmp(word, "-s") == 0) {
            index = static_cast<unsigned int>(
                read_number(next_word(position, end, "'--stack-index' requires an argument"),
                            std::numeric_limits<std::uint32_t>::max(), "stack index"));
        } else if (is_prefix(word, "--color") || std::strcmp(word, "-c") == 0) {
            std::istringstream in(
                next_word(position, end, "'--color' requires either never, always or auto"));
            in >> color;
        } else if (is_prefix(word, "--help") || std::strcmp(word, "-h") == 0) {
            throw std::runtime_error("Try 'qorl-net-hw-config help'");
        } else {
            throw std::runtime_error(std::string("Unknown option '") + word +
                                     "', try qorl-net-hw-config help");
        }
    }

    enable_color(color);
    Application::run(position, end, accelerator, type, index);
}

}  // namespace qorl::v6::Executable
