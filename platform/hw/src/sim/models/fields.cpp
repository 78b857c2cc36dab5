#include "sim/models/fields.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "sim/control_words.h"

namespace qorl::sim {

uint32_t capped_param(const core_config& config, std::string_view name, uint64_t fallback,
                      uint64_t most) {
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
            value |= static_cast<uint64_t>(static_cast<unsigned char>(name[at])) << (8 * i);
        }
    }
    context.set(data, value);
}

void show_text_chunk(core_context& context, const qorl_hw_register_description& index,
                     const qorl_hw_register_description& data, std::string_view text) {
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

std::optional<std::string> set_named_field(core_context& context, std::string_view request,
                                           std::span<const named_field> fields) {
    std::istringstream words{std::string(request)};
    std::string verb;
    std::string name;
    std::string value;
    if (!(words >> verb >> name >> value) || verb != "set") {
        return std::nullopt;
    }
    for (const named_field& entry : fields) {
        if (name == entry.name) {
            if (auto extra = surplus_words(words)) {
                return *extra;
            }
            char* end = nullptr;
            const unsigned long long number = std::strtoull(value.c_str(), &end, 0);
            if (*end != '\0' || number > 0xffffffffull) {
                return "error: bad value\n";
            }
            context.set(entry.field, number);
            return "ok\n";
        }
    }
    return std::nullopt;
}

}  // namespace qorl::sim
