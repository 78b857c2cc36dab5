// In-process capture of the register trace (qorl_sim_trace_start/take).
#pragma once

#include <string_view>

namespace qorl::sim {

bool trace_capturing();
void trace_capture(std::string_view line);

}  // namespace qorl::sim
