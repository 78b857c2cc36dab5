/*
 * Turns the operator's word into one accelerator descriptor. The word is first tried as a number,
 * and the outcome decides whether an index or a name goes into the filter. Enumeration with that
 * filter then gives the candidates, of which the first is taken.
 */
#include "selection.h"

#include <qorl/hw/hw.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace qorl::fix::tool {

namespace {

// The whole word as a long in base 0 (leading blanks and a sign allowed), or
// nothing when it is a name.
std::optional<long> read_index(const std::string& word) {
    const char* begin = word.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would turn
    // a valid index into a name.
    errno = 0;
    const long value = std::strtol(begin, &end, 0);
    if (end == begin || *end != '\0' || errno == ERANGE) {
        return std::nullopt;
    }
    return value;
}

[[noreturn]] void selection_failed(const std::string& word) {
    // Reads errno, so call it straight after the failed filter call, before anything can overwrite
    // it.
    throw std::system_error(errno, std::generic_category(),
                            "Failed to select accelerator '" + word + "'");
}

}  // namespace

qorl::hw::v5::accelerator_descriptor select_accelerator(const std::string& word) {
    qorl::hw::v5::filter filter;
    if (const std::optional<long> index = read_index(word)) {
        if (qorl_hw_filter_set_index(filter.get(), static_cast<uint32_t>(*index)) != 0) {
            selection_failed(word);
        }
    } else if (qorl_hw_filter_set_name(filter.get(), word.c_str()) != 0) {
        selection_failed(word);
    }
    const std::vector<qorl::hw::v5::accelerator_descriptor> found =
        qorl::hw::v5::enumerate_accelerators(filter);
    if (found.empty()) {
        throw std::runtime_error("No such accelerator: '" + word + "'");
    }
    return found.front();
}

}  // namespace qorl::fix::tool
