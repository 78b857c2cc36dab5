/*
 * Parses command lines with Boost.Program_options and adds two refusals: a word that follows no
 * option, and a negative number for an unsigned option. Both parse_command_line overloads send
 * their result through checked, which looks for stray words first and then calls
 * refuse_negative_unsigned. give_help ends in an exception whether or not the help could be
 * written.
 */
#include "checked_options.h"

#include <iostream>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "qorl/stdout/stdout.h"

namespace po = boost::program_options;

namespace qorl::v6::options {

namespace {

template <typename... Types>
bool is_one_of(std::type_info const& type) {
    // The fold compares against each type and its vector, so options that collect several values
    // count too.
    return ((type == typeid(Types) || type == typeid(std::vector<Types>)) || ...);
}

bool is_unsigned(po::option_description const& option) {
    // The cast gives null for an option without a typed value, such as a plain switch, which then
    // counts as not unsigned.
    auto const* typed = dynamic_cast<po::typed_value_base const*>(option.semantic().get());
    return typed != nullptr && is_one_of<unsigned char, unsigned short, unsigned int, unsigned long,
                                         unsigned long long>(typed->value_type());
}

// A sign and a digit: the parser would take it and wrap it.
bool is_negative(std::string const& text) {
    // Leading blanks are skipped, so " -5" is caught like "-5". "-x" and a lone "-" are not
    // negative numbers and are left to the type's own conversion.
    std::size_t const first = text.find_first_not_of(" \t");
    return first != std::string::npos && first + 1 < text.size() && text[first] == '-' &&
           text[first + 1] >= '0' && text[first + 1] <= '9';
}

po::parsed_options checked(po::parsed_options parsed) {
    for (po::option const& option : parsed.options) {
        if (option.position_key >= 0) {
            throw po::error("unexpected argument '" +
                            (option.value.empty() ? std::string() : option.value.front()) +
                            "': every value follows its option");
        }
    }
    refuse_negative_unsigned(parsed);
    return parsed;
}

}  // namespace

po::parsed_options parse_command_line(int argc, char** argv,
                                      po::options_description const& description) {
    return checked(po::parse_command_line(argc, argv, description));
}

po::parsed_options parse_command_line(std::vector<std::string> const& words,
                                      po::options_description const& description) {
    return checked(po::command_line_parser(words).options(description).run());
}

void refuse_negative_unsigned(po::parsed_options const& parsed) {
    // Without a description the option types are unknown, so there is nothing to judge by.
    if (parsed.description == nullptr) {
        return;
    }
    for (po::option const& option : parsed.options) {
        if (option.string_key.empty() || option.unregistered) {
            continue;
        }
        po::option_description const* described =
            parsed.description->find_nothrow(option.string_key, false);
        if (described == nullptr || !is_unsigned(*described)) {
            continue;
        }
        for (std::string const& text : option.value) {
            if (is_negative(text)) {
                throw po::error("the argument ('" + text + "') for option '--" + option.string_key +
                                "' is invalid: it must not be negative");
            }
        }
    }
}

void give_help(boost::program_options::options_description const& options) {
    std::cout << options << std::endl;
    // Flushed explicitly, so a failed write is reported as its own error instead of passing for
    // delivered help.
    if (int const error = qorl::standard_output::flush()) {
        throw std::system_error(error, std::generic_category(),
                                "the help could not be written to standard output");
    }
    throw std::runtime_error("help is requested");
}

}  // namespace qorl::v6::options
