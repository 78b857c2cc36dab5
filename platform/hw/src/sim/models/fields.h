// Register helpers that several models use on their own register maps.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/model.h"

namespace qorl::sim {

// A count parameter, capped at what its register holds.
uint32_t capped_param(const core_config& config, std::string_view name, uint64_t fallback,
                      uint64_t most);

// A name served through an index/data register pair: shows in the data field
// the two characters of the chunk that the index field names, the first in
// the low byte, NUL past the end. The name is "name", by default the core's id.
void show_name_chunk(core_context& context, const qorl_hw_register_description& index,
                     const qorl_hw_register_description& data);

// The same for any text: the chunk of data's width (width / 8 characters)
// that the index field names.
void show_text_chunk(core_context& context, const qorl_hw_register_description& index,
                     const qorl_hw_register_description& data, std::string_view text);

// A 32-bit field of plain storage that tests may set by name.
struct named_field {
    const char* name;
    qorl_hw_register_description field;
};

// The control request "set NAME VALUE" for one of the fields: "ok", or
// "error: bad value" for a value that is no number or does not fit 32 bits.
// Another name is none of this model's (another model of the core may serve
// it).
control_request set_request(std::span<const named_field> fields);

// A table's fields, added to a model's map.
void add_fields(std::vector<qorl_hw_register_description>& map, std::span<const named_field> rows);
void add_fields(std::vector<qorl_hw_register_description>& map, std::span<const reset_value> rows);

// Counters that start at zero.
void clear_fields(core_context& context, std::span<const named_field> rows);

}  // namespace qorl::sim
