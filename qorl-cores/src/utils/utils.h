// Internal helpers shared by the components: time conversion, source ports,
// and finding a component's core below a parent core.
#pragma once

#include <cstdint>

#include "qorl/hw/hw.h"

// Converts a clock reading to nanoseconds into *ns. seconds must lie in
// [1, 4294967294] and nanoseconds in [0, 999999999]; otherwise (or with a NULL
// ns) -1 with EINVAL, so a caller fails its operation instead of using a
// meaningless time. 0 on success, errno untouched.
int qorl_utils_timespec_to_ns(uint64_t seconds, uint64_t nanoseconds, uint64_t* ns);

// A local port for session id of a stack with count sessions: each session owns
// the band [1024 + id * step, 1024 + (id + 1) * step) with step = 64511 / count,
// and the port within it follows the real-time clock. count must lie in
// [1, 64511] and id below count; otherwise (or with a NULL port) -1 with
// EINVAL. A failed clock read gives -1 with its errno. 0 on success.
int qorl_utils_generate_source_port(uint16_t count, uint16_t id, uint16_t* port);

// The first core with hardware_id below parent (pre-order), or NULL: ESRCH when
// there is none, EINVAL for a NULL parent, the enumeration's errno when it
// fails. Several matches are tolerated with a level-2 record naming name.
qorl_hw_core* get_first_core_type(qorl_hw_core* parent, uint16_t hardware_id, const char* name);

// The one core with hardware_id below stack, or NULL: with EINVAL for a NULL
// stack or when there is none or several, with the enumeration's errno when
// it fails.
qorl_hw_core* only_sub_core(qorl_hw_core* stack, uint16_t hardware_id);
