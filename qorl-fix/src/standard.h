// The library's predefined session-level definitions: every model holds
// copies of the standard fields, and the loader refuses definitions that
// collide with them.
#pragma once

#include <vector>

#include "qorl/fix/fix_model.h"

namespace qorl::fix::model {

extern const std::vector<field_def> standard_fields;     // 46
extern const std::vector<field> standard_common_fields;  // 23
extern const std::vector<message> admin_messages;        // 7

}  // namespace qorl::fix::model
