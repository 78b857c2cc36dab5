// What the testers share around their work: the command line read with a
// help option that prints the options and ends the program, and a run whose
// success waits for standard output to take everything.
#pragma once

#include <boost/program_options.hpp>

#include <cstdlib>
#include <exception>
#include <iostream>

#include "checked_options.h"
#include "qorl/stdout/stdout.h"

namespace qorl::v6::options {

// The options of the command line; with --help, the description on standard
// output and the program ends.
inline boost::program_options::variables_map parse_or_help(
    int argc, char** argv, boost::program_options::options_description const& description) {
    boost::program_options::variables_map options;
    boost::program_options::store(parse_command_line(argc, argv, description), options);
    boost::program_options::notify(options);
    if (options.count("help") != 0) {
        std::cout << description << std::endl;
        std::exit(qorl::standard_output::checked(0));
    }
    return options;
}

// 0 once standard output took everything the work wrote; a failure's message
// on standard error, after what standard output held, and 1.
template <typename Work>
int run_checked(Work&& work) {
    try {
        work();
        return qorl::standard_output::checked(0);
    } catch (std::exception const& error) {
        std::cout.flush();
        std::cerr << error.what() << std::endl;
    }
    return 1;
}

}  // namespace qorl::v6::options
