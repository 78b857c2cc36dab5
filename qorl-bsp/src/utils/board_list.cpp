/*
 * Turns the machine's enumerated accelerators into a printable list, opening each one afresh and
 * closing it before the next. An accelerator is opened in two independent ways, once for its
 * general information and once as a board, so losing one leaves the cells of the other readable.
 * Exceptions from the openings and from the cell reads are logged and become marked cells. The
 * serial cell is built by a separate function that takes any open board.
 */
#include "utils/board_list.h"

#include <exception>
#include <optional>
#include <sstream>

#include "accelerator_info/accelerator_info.h"
#include "qorl/log/log.h"

namespace qorl::bsp {

namespace {

// Only the value and the colour change; the stat keeps its name, so a failed cell stays under its
// own heading.
void mark_error(section::stat_t& stat) {
    stat.value = "Error";
    stat.color = color::red;
}

// Fills the stat from read; a failure marks the cell and is logged, so that
// one unreadable value never ends the listing of the other accelerators.
template <typename Read>
void fill(section::stat_t& stat, char const* what, std::size_t index, Read read) {
    try {
        // If read throws, the assignment never happens and the catch below overwrites both value
        // and colour.
        stat.value = read();
    } catch (std::exception const& error) {
        qorl_log_log(0, __FILE__, __LINE__, "list_add_board",
                     "Error retrieving %s for accelerator %zu: %s", what, index, error.what());
        mark_error(stat);
    }
}

std::string mac_text(qorl::v6::mac_address const& address) {
    std::ostringstream text;
    text << address;
    return text.str();
}

}  // namespace

section::list list_boards() {
    section::list list("accelerators", 0);
    auto const accelerators = qorl::hw::v5::enumerate_accelerators();
    for (std::size_t position = 0; position < accelerators.size(); ++position) {
        list_add_board(list, accelerators[position], position);
    }
    return list;
}

void list_add_board(section::list& list, qorl::hw::v5::accelerator_descriptor const& descriptor,
                    std::size_t index) {
    // Any failure, std::out_of_range of an accelerator without MMIO too,
    // leaves the accelerator's cells marked and the listing going on.
    std::optional<accelerator_info> info;
    try {
        info.emplace(descriptor);
    } catch (std::exception const& error) {
        qorl_log_log(0, __FILE__, __LINE__, "list_add_board",
                     "Error retrieving info for accelerator %zu: %s", index, error.what());
    }

    std::string name = "Accelerator " + std::to_string(index);
    // The templates are shared constants, so each call fills copies of its own.
    section::stat_t id = id_stat;
    section::stat_t model = board_model_stat;
    section::stat_t base_mac = board_base_mac_stat;
    section::stat_t serial = board_serial_stat;
    if (info) {
        // The fallback name stays when the information could not be opened; the name chosen here
        // also titles the element and appears in the serial's log message.
        name = info->name();
        fill(id, "ID", index, [&] { return std::to_string(info->id()); });
        fill(model, "board model", index, [&] { return info->board_model(); });
    } else {
        mark_error(id);
        mark_error(model);
    }

    std::optional<board::board> board;
    try {
        board.emplace(descriptor);
    } catch (std::exception const& error) {
        qorl_log_log(0, __FILE__, __LINE__, "list_add_board",
                     "Error retrieving board info for accelerator %zu: %s", index, error.what());
    }
    if (board) {
        // at() checks its bounds, so a board that reports no addresses raises an exception, which
        // fill turns into an error cell.
        fill(base_mac, "base MAC", index,
             [&] { return mac_text(board->get_mac_addresses().at(0)); });
        serial = get_board_serial_stat(*board, name);
    } else {
        mark_error(base_mac);
        mark_error(serial);
    }

    section& element = list.add_section(name, "Name", list.depth);
    // This sequence is the order in which the stats are added to the element.
    for (section::stat_t const* stat : {&id, &model, &base_mac, &serial}) {
        element.add_stat(*stat);
    }
}

section::stat_t get_board_serial_stat(board::board& board, std::string const& name) {
    section::stat_t stat = board_serial_stat;
    try {
        std::optional<std::string> const serial = board.get_serial();
        stat.value = serial ? *serial : "Not available";
        // The flag is set only when the text came from the board, not for the fixed wording used
        // when there is no serial.
        stat.hardware_text = serial.has_value();
    } catch (std::exception const& error) {
        qorl_log_log(0, __FILE__, __LINE__, "get_board_serial_stat",
                     "Error retrieving serial for board %s: %s", name.c_str(), error.what());
        mark_error(stat);
    }
    return stat;
}

}  // namespace qorl::bsp
