// The whole run of the tester.
#pragma once

namespace qorl::v6::Executable {

// Installs the signal handlers, reads the configuration and runs the
// application over the TCP or the UDP runtime; throws on failure.
void run(int argc, char** argv);

}  // namespace qorl::v6::Executable
