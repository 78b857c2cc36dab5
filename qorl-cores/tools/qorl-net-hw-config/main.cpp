/*
 * Runs the tool and turns its outcome into an exit status. Output tracking is installed before
 * anything is written, exceptions become one line on standard error with status 1, and standard
 * output is flushed last in either case.
 */
#include <exception>
#include <iostream>
#include <system_error>

#include "executable.h"
#include "output.h"

namespace {

void report(char const* text) {
    qorl::v6::output::end_partial_line();
    std::cerr << text << "." << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    qorl::v6::output::install();
    int status = 1;
    try {
        qorl::v6::Executable::run(argc, argv);
        status = 0;
    } catch (std::exception const& error) {
        report(error.what());
    } catch (...) {
        report("Failed because an unknow error occured");
    }
    // A report that never reached its reader is no success.
    int const error = qorl::v6::output::finish();
    // A write failure is reported only after a successful run, so an earlier error stays the only
    // one printed.
    if (error != 0 && status == 0) {
        std::cerr << std::system_error(error, std::generic_category(),
                                       "Failed to write to standard output")
                         .what()
                  << "." << std::endl;
        status = 1;
    }
    return status;
}
