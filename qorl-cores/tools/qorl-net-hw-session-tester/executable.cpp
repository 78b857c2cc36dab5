#include "executable.h"

#include "application.h"
#include "configuration.h"
#include "exit_flag.h"

namespace qorl::v6::Executable {

void run(int argc, char** argv) {
    install_signal_handlers();
    ApplicationConfiguration const configuration = parse_configuration(argc, argv);
    Application application(configuration);
    application.run();
}

}  // namespace qorl::v6::Executable
