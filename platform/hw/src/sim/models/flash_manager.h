// The flash image behind a flash manager core, for the models of other cores
// that read what the firmware keeps in flash (the top-level core's vendor MAC
// record).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim/model.h"

namespace qorl::sim {

// The n-th (from 0) section named name of a flash manager core: its first
// byte and size; false when there is none or the core is no flash manager.
bool flash_section(core_context& flash, std::string_view name, unsigned n, uint64_t& start,
                   uint64_t& size);

// size bytes of the image from byte address (erased bytes read 0xff); false
// when the core is no flash manager or the state file cannot be read.
bool read_flash(core_context& flash, uint64_t address, uint8_t* out, size_t size);

}  // namespace qorl::sim
