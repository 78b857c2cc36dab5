// The card process: what its program and the models that hold kernel
// descriptors need of it.
#pragma once

#include <poll.h>

#include <vector>

namespace qorl::sim {

// Kernel descriptors the card process sleeps on, given by the models that
// hold them (registered at load time).
using descriptor_source = void (*)(std::vector<pollfd>&);
bool add_descriptor_source(descriptor_source source);

}  // namespace qorl::sim

// The program of the card process (qorl-sim-card), started by the library
// itself: 0 once the card process serves the card of QORL_SIM_STATE.
extern "C" int qorl_sim_card_main(void);
