/*
 * Runs the tester and turns its outcome into the exit status: an exception is reported on stderr
 * and gives 1, otherwise standard_output::checked(0) decides.
 */
#include <exception>
#include <iostream>

#include "executable.h"
#include "qorl/stdout/stdout.h"

int main(int argc, char** argv) {
    try {
        qorl::v6::Executable::run(argc, argv);
        return qorl::standard_output::checked(0);
    } catch (std::exception const& error) {
        std::cerr << "Failed because " << error.what() << "." << std::endl;
    } catch (...) {
        std::cerr << "Failed because an unknow error occured." << std::endl;
    }
    return 1;
}
