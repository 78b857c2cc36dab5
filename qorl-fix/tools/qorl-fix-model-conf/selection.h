// How qorl-fix-model-conf picks its accelerator from the word of its
// "--accelerator" option.
#pragma once

#include <string>

#include "qorl/hw/v5/hw.h"

namespace qorl::fix::tool {

// A word that reads whole as a number (base 0: decimal, "0x" hexadecimal,
// leading 0 octal; blanks and a sign before it) selects by index, its low 32
// bits; any other by name. The first accelerator selected. Throws
// std::system_error "Failed to select accelerator '" + word + "'" when the
// filter refuses the selection, std::runtime_error "No such accelerator: '"
// + word + "'" when none matches.
qorl::hw::v5::accelerator_descriptor select_accelerator(const std::string& word);

}  // namespace qorl::fix::tool
