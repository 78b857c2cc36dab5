// The global options of the command line.
#pragma once

namespace qorl::v6::Executable {

// Reads the options before the first word, sets the colour mode and hands the
// remaining words to the application.
void run(int argc, char** argv);

}  // namespace qorl::v6::Executable
