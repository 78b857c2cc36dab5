/*
 * Derives a model's parameter declarations and its register reset values from the same rows, so
 * that names and widths agree between the two.
 */
#include "sim/model.h"

namespace qorl::sim {

std::vector<parameter> parameters_of(std::span<const reset_value> rows) {
    std::vector<parameter> result;
    for (const reset_value& row : rows) {
        if (row.parameter != nullptr) {
            result.push_back({row.parameter, row.sense == inverted ? uint8_t{1} : row.field.width});
        }
    }
    return result;
}

void apply_resets(core_context& context, std::span<const reset_value> rows) {
    const core_config& config = context.config();
    for (const reset_value& row : rows) {
        uint64_t value =
            row.parameter != nullptr ? config.param(row.parameter, row.fallback) : row.fallback;
        // The fallback is inverted too: a default of 1 puts 0 in the field.
        if (row.sense == inverted) {
            value = value == 0 ? 1 : 0;
        }
        context.set(row.field, value);
    }
}

}  // namespace qorl::sim
