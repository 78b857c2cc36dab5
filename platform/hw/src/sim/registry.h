// The models registered for each hardware identifier, in registration order.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/model.h"

namespace qorl::sim {

// One process-wide instance per registered model (models keep no state).
std::vector<model*> models_for(uint16_t hardware_id);
// The stack kind that the core's models declare (none without a model).
stack_kind stack_of(uint16_t hardware_id);

}  // namespace qorl::sim
