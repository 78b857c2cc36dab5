// Reports are built in memory as a tree of plain values (stats, sections,
// lists, caption lists, arrays) and then handed to the output object, which
// renders the same tree as text or as JSON. Items keep the order in which
// they were appended; references returned by the add operations stay valid
// while their container lives (the items are a std::list).
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "output/color.h"

namespace qorl::bsp {

namespace detail {

// 8- and 16-bit numbers would stream as characters: widen them first.
template <typename V>
std::string to_text(V&& value) {
    using T = std::remove_cvref_t<V>;
    std::ostringstream text;
    if constexpr (std::is_same_v<T, char const*> || std::is_same_v<T, char*>) {
        // A null text is an empty value.
        if (value != nullptr) {
            text << value;
        }
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                         sizeof(T) < sizeof(int)) {
        if constexpr (std::is_signed_v<T>) {
            text << static_cast<int>(value);
        } else {
            text << static_cast<unsigned>(value);
        }
    } else {
        text << std::forward<V>(value);
    }
    return text.str();
}

}  // namespace detail

class section {
  public:
    // One name/value line; the value is always text.
    struct stat_t {
        std::string name;
        std::string value;
        qorl::bsp::color color = color::normal;
        // A text read from the card (a serial, a module's vendor name): the
        // text form shows its control characters and invalid bytes escaped.
        bool hardware_text = false;

        template <typename V>
        stat_t& set_value(V&& v) {
            value = detail::to_text(std::forward<V>(v));
            return *this;
        }
    };

    struct list;
    struct caption_list;

    // One table row: a label and one text per column.
    struct array_entry_t {
        std::string label;
        std::vector<std::string> cells;
        qorl::bsp::color color = color::normal;
    };

    // A table: label is the heading of the first column (and the JSON member
    // of the whole array); name is the JSON member of each row's label.
    struct array {
        std::string name;
        std::string label;
        std::vector<std::string> columns;
        std::vector<array_entry_t> rows;
        std::uint16_t depth = 0;
    };

    using item = std::variant<stat_t, section, list, caption_list, array>;

    explicit section(std::string name = {});

    section& add_stat(stat_t const& stat);
    template <typename V>
    section& add_stat(std::string const& stat_name, V value, qorl::bsp::color c = color::normal) {
        return add_stat(stat_t{stat_name, detail::to_text(std::move(value)), c});
    }
    list& add_list(std::string const& list_name);
    section& add_section(std::string const& section_name);

    std::string name;
    // Set on the elements a list makes: JSON writes key: name and the items beside it.
    std::optional<std::string> key;
    std::uint16_t depth = 0;
    std::list<item> items;
};

// An untitled sequence of items, one per element.
struct section::list {
    explicit list(std::string list_name = {}, std::uint16_t list_depth = 0);

    // The depth is stored as given (callers pass the list's depth plus one).
    section& add_section(std::string const& section_name, std::string const& section_key,
                         std::uint16_t section_depth);

    std::string name;
    std::uint16_t depth = 0;
    std::list<item> items;
};

// A list whose text form shows its name as a caption line.
struct section::caption_list : section::list {
    using list::list;
};

}  // namespace qorl::bsp
