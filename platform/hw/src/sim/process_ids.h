#pragma once

#include <sys/types.h>

#include <cstdint>

namespace qorl::sim {

// This process's id without a system call on every register access: asked
// once, and again after a fork.
pid_t current_process();

// This thread's id, likewise asked once a thread (the main thread's is the
// process's): what owns a ring's end, so that two threads of one process
// never both take its lock-free path.
pid_t current_thread();

// Whether a process runs (a zombie does not), from /proc; with its start time
// (clock ticks after boot) when asked, which tells a reused id apart.
bool process_running(pid_t pid, uint64_t* started = nullptr);

}  // namespace qorl::sim
