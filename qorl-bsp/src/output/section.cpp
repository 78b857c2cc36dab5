/*
 * Appends elements to a report tree. Each call builds the new element in place at the end of the
 * items; add_stat returns the same section so that calls can be chained, the others return the new
 * child for the caller to fill.
 */
#include "output/section.h"

namespace qorl::bsp {

section::section(std::string section_name) : name(std::move(section_name)) {}

section& section::add_stat(stat_t const& stat) {
    items.emplace_back(stat);
    return *this;
}

section::list& section::add_list(std::string const& list_name) {
    return std::get<list>(
        items.emplace_back(std::in_place_type<list>, list_name, std::uint16_t(depth + 1)));
}

section& section::add_section(std::string const& section_name) {
    auto& child = std::get<section>(items.emplace_back(std::in_place_type<section>, section_name));
    // The constructor leaves depth at 0, so the nesting level is set here.
    child.depth = std::uint16_t(depth + 1);
    return child;
}

section::list::list(std::string list_name, std::uint16_t list_depth)
    : name(std::move(list_name)), depth(list_depth) {}

section& section::list::add_section(std::string const& section_name, std::string const& section_key,
                                    std::uint16_t section_depth) {
    auto& child = std::get<section>(items.emplace_back(std::in_place_type<section>, section_name));
    child.key = section_key;
    child.depth = section_depth;
    return child;
}

}  // namespace qorl::bsp
