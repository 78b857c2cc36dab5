#include "executable.h"

#include "application.h"
#include "configuration.h"
#include "exit_flag.h"
#include "tcp_runtime.h"
#include "udp_runtime.h"

namespace qorl::v6::Executable {

void run(int argc, char** argv) {
    install_signal_handlers();
    ApplicationConfiguration const configuration = parse_configuration(argc, argv);
    if (configuration.protocol == ApplicationConfiguration::tcp) {
        Application<TcpRuntime> application(configuration);
        application.run();
    } else {
        Application<UdpRuntime> application(configuration);
        application.run();
    }
}

}  // namespace qorl::v6::Executable
