// The words of qorl-bsp-board, each table in its matching order. A word
// given on the command line takes the first keyword that contains it; the
// set operations then read the full keyword back whole.
#pragma once

#include "board/types.h"
#include "transceiver/transceiver.h"
#include "word_table.h"

namespace qorl::bsp::board_monitor_p {

using qorl::v6::options::abbreviation;
using qorl::v6::options::keyword_table;
using qorl::v6::options::word_table;

inline auto const commands = keyword_table(abbreviation::within, {"show", "list", "set", "setup"});
inline auto const topics = keyword_table(
    abbreviation::within, {"info", "boot-image", "flash", "sensors", "transceivers", "all"});
inline auto const parameters =
    keyword_table(abbreviation::within, {"boot-image", "transceiver-speed", "qsfp-power-mode"});

inline word_table<board::boot_image_t> const boot_images{
    abbreviation::within,
    {{"primary", board::boot_image_t::primary}, {"backup", board::boot_image_t::backup}}};
inline word_table<board::transceiver_speed_t> const speeds{
    abbreviation::within,
    {{"1G", board::transceiver_speed_t::speed_1g}, {"10G", board::transceiver_speed_t::speed_10g}}};
inline word_table<transceiver::qsfp_power_mode_t> const power_modes{
    abbreviation::within,
    {{"high", transceiver::qsfp_power_mode_t::high}, {"low", transceiver::qsfp_power_mode_t::low}}};

}  // namespace qorl::bsp::board_monitor_p
