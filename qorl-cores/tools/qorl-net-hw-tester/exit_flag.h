// The process-wide stop request: a first SIGINT or SIGTERM sets it, a second
// one ends the process at once with status 1.
#pragma once

namespace qorl::v6 {

void install_signal_handlers();
void request_exit();
bool is_exit_requested();

}  // namespace qorl::v6
