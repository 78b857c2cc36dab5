#pragma once

#include <sys/types.h>

namespace qorl::sim {

// This process's id without a system call on every register access: asked
// once, and again after a fork.
pid_t current_process();

}  // namespace qorl::sim
