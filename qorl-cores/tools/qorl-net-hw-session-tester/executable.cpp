/*
 * Reads the configuration through read_with_nothing_open, then passes it to open_and_run for the
 * session tester's Application.
 */
#include "executable.h"

#include "application.h"
#include "configuration.h"
#include "exit_flag.h"

namespace qorl::v6::Executable {

void run(int argc, char** argv) {
    open_and_run<Application>(
        read_with_nothing_open([&] { return parse_configuration(argc, argv); }));
}

}  // namespace qorl::v6::Executable
