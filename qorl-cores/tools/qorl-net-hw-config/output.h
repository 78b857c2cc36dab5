// Standard output as the tool writes it: how its last line ended, and whether
// a write failed.
#pragma once

namespace qorl::v6::output {

// Puts descriptors 0, 1 and 2 back when the program was started without
// them, so that no file the card opens takes their place: writes to a
// missing standard output still fail. Then routes std::cout through the
// tracking below. Called first, before any output.
void install();

// Before an error line: resets a colour left on and ends a line left
// unfinished, so that the error reads on a line of its own.
void end_partial_line();

// Flushes standard output; the errno of the first failed write, else 0.
int finish();

}  // namespace qorl::v6::output
