// Standard output checked when a program ends: a report that never reached
// its reader is no success.
#pragma once

namespace qorl::standard_output {

// Routes std::cout through a buffer that remembers the error of the first
// failed write, which a later flush with nothing left to write cannot tell.
// Done when the program starts; calling it again changes nothing.
void track();

// Whether the last text written through std::cout left a line unfinished.
bool line_open();

// Flushes std::cout and stdout: 0, or the errno of the first failed write
// (EIO when no error number is known).
int flush();

// The exit status of a program that would end with status: when status is 0
// and standard output could not be written, writes "Failed to write to
// standard output: <error>." on standard error and gives 1. A failed
// program keeps its own status and error.
int checked(int status);

}  // namespace qorl::standard_output
