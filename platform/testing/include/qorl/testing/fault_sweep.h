// The fault sweep: a built program run again and again with one call of
// libqorl-hw-c it makes failed each time, as a user would meet a card that
// fails.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qorl::testing {

struct swept_program {
    std::string program;  // a built program's name
    std::vector<std::string> arguments;
    // Readies a fresh card (given by the variables) for a run that works.
    std::function<void(const std::map<std::string, std::string>& variables)> set_up;
    // Functions the program may do without in silence (a best-effort step
    // whose failure changes nothing the user asked for): a run with one of
    // them failed may end 0 without a word.
    std::set<std::string> spared = {};
};

// Learns which calls of libqorl-hw-c a run makes and how often
// (QORL_SIM_API_CALLS), and in a second run the path of each sampled call
// (QORL_SIM_API_PATHS): the first, the second, one half-way (of a function
// called eight times or more) and the last. Then runs the program once for
// each sampled call that took a path no sampled call before it took, that
// call failed (QORL_SIM_API_FAULTS) with EIO, ETIMEDOUT or ENOMEM in turn
// from one run to the next. Several runs go at a time, each group of
// runs one after the other on a card of its own. A run that met its failed
// call must end with status 1 and a message on standard error that names
// the error (its strerror text), or with 0 where the program does without
// the call: saying so with the error's text (on either output), or for a
// call in `spared`. Never with a crash, a sanitizer's report or a hang. A
// failed core unlock may end the process instead (status 134), as the core
// drivers do, with the error named on standard error. Calls that return
// nothing cannot fail and are left out. Last, a run without faults on each
// card must succeed, so that no failed run leaves anything in the way of the
// next.
void sweep_faults(const swept_program& swept);

}  // namespace qorl::testing
