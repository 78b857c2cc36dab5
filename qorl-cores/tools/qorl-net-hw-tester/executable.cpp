#include "executable.h"

#include "application.h"
#include "configuration.h"
#include "exit_flag.h"
#include "tcp_runtime.h"
#include "udp_runtime.h"

namespace qorl::v6::Executable {

namespace {

// The handlers are installed once the guard stands: a signal while the
// configuration is read always ends the process at once.
ApplicationConfiguration read_configuration(int argc, char** argv) {
    NothingOpenYet const reading;
    install_signal_handlers();
    return parse_configuration(argc, argv);
}

template <typename Runtime>
void run_over(ApplicationConfiguration const& configuration) {
    Application<Runtime> application(configuration);
    // A signal while the card was being opened: no session is open yet.
    throw_if_exit_requested();
    application.run();
}

}  // namespace

void run(int argc, char** argv) {
    ApplicationConfiguration const configuration = read_configuration(argc, argv);
    if (configuration.protocol == ApplicationConfiguration::tcp) {
        run_over<TcpRuntime>(configuration);
    } else {
        run_over<UdpRuntime>(configuration);
    }
}

}  // namespace qorl::v6::Executable
