// The fault sweep: a built program run once with each call of libqorl-hw-c
// it makes failed once, as a user would meet a card that fails.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qorl::testing {

struct swept_program {
    std::string program;  // a built program's name
    std::vector<std::string> arguments;
    // Readies a fresh card (given by the variables) for a run that works.
    std::function<void(const std::map<std::string, std::string>& variables)> set_up;
};

// Learns which calls of libqorl-hw-c a run makes (from the dynamic linker's
// bindings), then runs the program once with each of them failed once
// (QORL_SIM_API_FAULTS), several runs at a time, each group of runs one
// after the other on a card of its own. A run must end with status 1 and a
// message on standard error, or 0 where the program does without the call;
// never with a crash, a sanitizer's report or a hang. A failed core unlock
// may end the process instead (status 134), as the core drivers do. Calls
// that return nothing cannot fail and are left out. Last, a run without
// faults on each card must succeed, so that no failed run leaves anything
// in the way of the next.
void sweep_faults(const swept_program& swept);

}  // namespace qorl::testing
