// qorl-flash-tester: one read or write of a flash section or a flash-chip
// register. An error ends the run with its text alone and status 1.
#include <exception>
#include <iostream>

#include "options.h"
#include "qorl/stdout/stdout.h"
#include "runner.h"

int main(int argc, char** argv) {
    try {
        auto const options = qorl::flash_tester::parse(argc, argv);
        qorl::flash_tester::run_params params = qorl::flash_tester::handle_options(options);
        qorl::flash_tester::runner runner(params.accelerator);
        runner.run(params);
        return qorl::standard_output::checked(0);
    } catch (std::exception const& error) {
        std::cout.flush();
        std::cerr << error.what() << std::endl;
    }
    return 1;
}
