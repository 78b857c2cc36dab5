/*
 * Reads the configuration before building anything, then chooses between two instantiations of
 * Application; the guard is gone by then, so a first signal only sets the exit flag.
 */
#include "executable.h"

#include "application.h"
#include "configuration.h"
#include "exit_flag.h"
#include "tcp_runtime.h"
#include "udp_runtime.h"

namespace qorl::v6::Executable {

void run(int argc, char** argv) {
    ApplicationConfiguration const configuration =
        read_with_nothing_open([&] { return parse_configuration(argc, argv); });
    if (configuration.protocol == ApplicationConfiguration::tcp) {
        open_and_run<Application<TcpRuntime>>(configuration);
    } else {
        open_and_run<Application<UdpRuntime>>(configuration);
    }
}

}  // namespace qorl::v6::Executable
