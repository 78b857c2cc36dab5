/*
 * Turns core parameters, text and field tables into register values, register-map rows and a
 * control request. Register state lives in the core_context passed in. The chunk functions compute
 * the data field from the index field's current value, so a model calls them again whenever the
 * index changes. One named_field table can feed the map, the zeroing and the "set" request alike.
 */
#include "sim/models/fields.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "sim/models/requests.h"

namespace qorl::sim {

uint32_t capped_param(const core_config& config, std::string_view name, uint64_t fallback,
                      uint64_t most) {
    // The cap applies in 64 bits before narrowing: 0x100000001 becomes most, where a bare cast
    // would give 1.
    return static_cast<uint32_t>(std::min<uint64_t>(config.param(name, fallback), most));
}

void show_name_chunk(core_context& context, const qorl_hw_register_description& index,
                     const qorl_hw_register_description& data) {
    const std::string name = context.config().param_text("name", context.config().id);
    const uint64_t chunk = context.get(index);
    uint64_t value = 0;
    for (uint64_t i = 0; i < 2; ++i) {
        const uint64_t at = chunk * 2 + i;
        if (at < name.size()) {
            // Through unsigned char, a byte above 0x7f cannot sign-extend into its neighbours. For
            // "fix0", chunk 1 gives 'x' and '0', or 0x3078.
            value |= static_cast<uint64_t>(static_cast<unsigned char>(name[at])) << (8 * i);
        }
    }
    context.set(data, value);
}

void show_text_chunk(core_context& context, const qorl_hw_register_description& index,
                     const qorl_hw_register_description& data, std::string_view text) {
    // The width has to be whole bytes, at most 64 bits; at 64, chunk 2 starts at character 16.
    const uint64_t characters = data.width / 8u;
    const uint64_t chunk = context.get(index);
    uint64_t value = 0;
    for (uint64_t i = 0; i < characters; ++i) {
        const uint64_t at = chunk * characters + i;
        if (at < text.size()) {
            value |= static_cast<uint64_t>(static_cast<unsigned char>(text[at])) << (8 * i);
        }
    }
    context.set(data, value);
}

control_request set_request(std::span<const named_field> given) {
    // The handler outlives this call, so it captures its own copy of the rows; the name pointers
    // must stay valid as long.
    std::vector<named_field> fields(given.begin(), given.end());
    std::string names;
    for (const named_field& entry : fields) {
        names += (names.empty() ? "" : ", ") + std::string(entry.name);
    }
    return {"set",
            {argument::text("NAME"), argument::text("VALUE")},
            [fields](core_context& context, const request_words& words) -> request_reply {
                for (const named_field& entry : fields) {
                    if (words.text(0) != entry.name) {
                        continue;
                    }
                    char* end = nullptr;
                    // Base 0 also takes 0x hexadecimal and leading-zero octal, so "010" sets 8.
                    const unsigned long long number = std::strtoull(words.text(1).c_str(), &end, 0);
                    if (*end != '\0' || number > 0xffffffffull) {
                        return "error: bad value\n";
                    }
                    context.set(entry.field, number);
                    return ok_reply;
                }
                return std::nullopt;
            },
            "sets NAME, one of: " + names};
}

void add_fields(std::vector<qorl_hw_register_description>& map, std::span<const named_field> rows) {
    for (const named_field& row : rows) {
        // Rows are appended as they come, with no check for duplicates.
        map.push_back(row.field);
    }
}

void add_fields(std::vector<qorl_hw_register_description>& map, std::span<const reset_value> rows) {
    for (const reset_value& row : rows) {
        map.push_back(row.field);
    }
}

void clear_fields(core_context& context, std::span<const named_field> rows) {
    for (const named_field& row : rows) {
        context.set(row.field, 0);
    }
}

}  // namespace qorl::sim
