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

// What read() returns, read while NothingOpenYet stands. The handlers are
// installed once the guard stands: a signal while the configuration is read
// always ends the process at once.
template <typename Read>
auto read_with_nothing_open(Read read) {
    NothingOpenYet const reading;
    install_signal_handlers();
    return read();
}

// The application opened over the configuration, then run; a signal while
// the card was being opened ends the run before any session is open.
template <typename Application, typename Configuration>
void open_and_run(Configuration const& configuration) {
    Application application(configuration);
    throw_if_exit_requested();
    application.run();
}

}  // namespace qorl::v6
