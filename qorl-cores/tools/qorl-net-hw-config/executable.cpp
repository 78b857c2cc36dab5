/*
 * Turns the program's arguments into global settings and passes the rest on. The loop consumes
 * leading option words, looks each up first in the long table and then in the short one, and
 * overwrites a local default with its value. It stops at the first word that does not begin with
 * '-', sets the colour mode, and gives the remaining words to Application::run with the
 * accelerator, stack type and stack index. Errors leave as exceptions.
 */
#include "executable.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "application.h"
#include "color.h"
#include "words.h"

namespace qorl::v6::Executable {

namespace {

enum class option { accelerator, stack_type, stack_index, color, help };

// Long forms by any non-empty prefix, short forms whole.
keywords<option> const long_options{
    {"--accelerator-id", option::accelerator},
    {"--accelerator-index", option::accelerator},
    {"--stack-type", option::stack_type},
    {"--stack-index", option::stack_index},
    {"--color", option::color},
    {"--help", option::help},
};
options::word_table<option> const short_options{options::abbreviation::none,
                                                {{"-a", option::accelerator},
                                                 {"-t", option::stack_type},
                                                 {"-s", option::stack_index},
                                                 {"-c", option::color},
                                                 {"-h", option::help}}};

// The value as its stream operator reads it from the word.
template <typename Value>
void read_value(char const* word, Value& value) {
    std::istringstream in(word);
    in >> value;
}

}  // namespace

void run(int argc, char** argv) {
    // These defaults hold for options not given. An option given twice keeps its later value: "-s
    // 1 -s 2" leaves index at 2.
    std::string accelerator = "0";
    auto type = Application::StackType::all;
    unsigned int index = 0;
    auto color = ColorConfiguration::automatic;

    // Options come while the word begins with '-'; each takes the next word
    // as its value, whatever that looks like.
    char const* const* position = argv + 1;
    char const* const* const end = argv + argc;
    while (position != end && (*position)[0] == '-') {
        // Stepping past the option first leaves position at its value. In "-s 1 interface ip show"
        // the loop takes "-s" and "1", then stops at "interface".
        char const* const word = *position++;
        std::optional<option> given = long_options.value_of(word);
        if (!given) {
            given = short_options.value_of(word);
        }
        if (!given) {
            throw std::runtime_error(std::string("Unknown option '") + word +
                                     "', try qorl-net-hw-config help");
        }
        switch (*given) {
            case option::accelerator:
                accelerator = next_word(position, end, "'--accelerator-id' requires an argument");
                break;
            case option::stack_type:
                read_value(next_word(position, end, "'--stack-type' requires an argument"), type);
                break;
            case option::stack_index:
                // The 32-bit limit passed to read_number keeps the narrowing cast from changing
                // the number.
                index = static_cast<unsigned int>(
                    read_number(next_word(position, end, "'--stack-index' requires an argument"),
                                std::numeric_limits<std::uint32_t>::max(), "stack index"));
                break;
            case option::color:
                read_value(
                    next_word(position, end, "'--color' requires either never, always or auto"),
                    color);
                break;
            case option::help:
                // Help as an option ends as an exception, so main prints the hint to standard
                // error and returns 1.
                throw std::runtime_error("Try 'qorl-net-hw-config help'");
        }
    }

    // The colour mode must be set before the application runs, since the scopes write colours as
    // they go.
    enable_color(color);
    Application::run(position, end, accelerator, type, index);
}

}  // namespace qorl::v6::Executable
