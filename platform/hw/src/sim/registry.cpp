#include <map>

#include "sim/model.h"

namespace qorl::sim {
// Placeholder registry until the engine lands.
}
