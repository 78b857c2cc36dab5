// The card process: what its program and the models that hold kernel
// descriptors need of it.
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

namespace qorl::sim {

// Kernel descriptors the card process sleeps on, given by the models that
// hold them (registered at load time), with the kinds of core whose models
// hold them: they are watched while a thread serving such a core sleeps,
// so that a busy thread's sockets wake no one.
using descriptor_source = void (*)(std::vector<pollfd>&);
using core_kind_test = bool (*)(uint16_t hardware_id);
bool add_descriptor_source(descriptor_source source, core_kind_test held_by);

// How often, at most, a spinning thread of the card process asks an engine's
// epoll set while the bytes it expects come from the card's own sockets,
// which it reads without asking.
inline constexpr uint64_t edges_interval_us = 50;

}  // namespace qorl::sim

// The program of the card process (qorl-sim-card), started by the library
// itself: 0 once the card process serves the card of QORL_SIM_STATE.
extern "C" int qorl_sim_card_main(void);
