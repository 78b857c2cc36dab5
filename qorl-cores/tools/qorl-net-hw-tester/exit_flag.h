// The process-wide stop request: a first SIGINT or SIGTERM sets it, a second
// one ends the process at once with status 1.
#pragma once

namespace qorl::v6 {

void install_signal_handlers();
void request_exit();
bool is_exit_requested();

// While one lives, the program has opened nothing, and may wait for ever in a
// read of its configuration (a FIFO with no writer, a terminal): a first
// signal ends the process at once with status 1 and the failure line of
// throw_if_exit_requested.
class NothingOpenYet {
  public:
    NothingOpenYet();
    ~NothingOpenYet();
    NothingOpenYet(NothingOpenYet const&) = delete;
    NothingOpenYet& operator=(NothingOpenYet const&) = delete;
};

// Throws when exit was requested: for a program that has opened nothing of
// the card's yet, a signal ends the run as a failure.
void throw_if_exit_requested();

}  // namespace qorl::v6
