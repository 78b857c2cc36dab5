// The board listing: one element per accelerator of the machine with its
// name, index, board model, base MAC address and board serial. A broken
// accelerator still gets its element, the cells that could not be read
// showing "Error" in red, and the reason is logged.
#pragma once

#include <cstddef>
#include <string>

#include "board/board.h"
#include "output/section.h"
#include "qorl/hw/v5/hw.h"

namespace qorl::bsp {

// Templates of the listing's stats (and of the board report's first three):
// the name, an empty value and the colour.
inline section::stat_t const name_stat{"Name", "", color::orange};
inline section::stat_t const id_stat{"ID", "", color::green};
// The board model is the firmware's text.
inline section::stat_t const board_model_stat{"Board model", "", color::yellow, true};
inline section::stat_t const board_base_mac_stat{"Board base MAC", "", color::blue};
inline section::stat_t const board_serial_stat{"Board serial", "", color::vermilion};

// The list "accelerators" at depth 0 with an element per accelerator, in the
// library's order.
section::list list_boards();

// Appends the element of one accelerator; index is its position in the
// enumeration (fallback name and log messages).
void list_add_board(section::list& list, qorl::hw::v5::accelerator_descriptor const& descriptor,
                    std::size_t index);

// The "Board serial" stat of a board: its serial, "Not available", or
// "Error" in red (logged, naming the board by name).
section::stat_t get_board_serial_stat(board::board& board, std::string const& name);

}  // namespace qorl::bsp
