/*
 * Works the pluggable transceiver cages through two paged register windows, one for SFP and one
 * for QSFP. A caller picks a cage with the select call of its window, then reads or writes lines
 * by enum value. The selected page is state held in the core, not in an argument, so a line access
 * reaches whichever cage of that window was selected last, and the two selections use separate
 * registers.
 */
#include "cores/sfp_controller_0/sfp_controller_0.h"

#include "cores/register_field.h"

namespace qorl::cores::sfp_controller_0 {

namespace {

// ---- Cage counts: the page counts of the two windows ----
constexpr register_field sfp_count{0x10, 0, 8};
constexpr register_field qsfp_count{0x11, 0, 8};

// ---- SFP window ----
constexpr register_field sfp_select{0x14, 0, 8};
constexpr register_field sfp_flag{0x15, 0, 1};
constexpr register_field sfp_tx_disable{0x18, 0, 1};
constexpr register_field sfp_rate_select{0x19, 0, 1};
constexpr register_field sfp_tx_fault{0x1c, 0, 1};
constexpr register_field sfp_loss_of_signal{0x1d, 0, 1};

// ---- QSFP window ----
constexpr register_field qsfp_select{0x20, 0, 8};
constexpr register_field qsfp_flag{0x21, 0, 1};
constexpr register_field qsfp_low_power{0x24, 0, 1};
constexpr register_field qsfp_i2c_disable{0x25, 0, 1};
constexpr register_field qsfp_reset_n{0x26, 0, 1};
constexpr register_field qsfp_unmanaged{0x28, 0, 1};
constexpr register_field qsfp_interrupt_n{0x29, 0, 1};

// Indexed by the numeric value of the line enum, so both lists must keep the same order:
// qsfp_low_power is 4 and lines[4] is the field at 0x24. An enumerator inserted in one list alone
// would silently redirect the later ones.
constexpr const register_field* lines[] = {
    &sfp_tx_disable,   &sfp_rate_select, &sfp_tx_fault,   &sfp_loss_of_signal, &qsfp_low_power,
    &qsfp_i2c_disable, &qsfp_reset_n,    &qsfp_unmanaged, &qsfp_interrupt_n,
};

}  // namespace

int get_sfp_count(qorl_hw_core* core, uint8_t* count) {
    return read_field(core, sfp_count, count);
}
int get_qsfp_count(qorl_hw_core* core, uint8_t* count) {
    return read_field(core, qsfp_count, count);
}
int select_sfp(qorl_hw_core* core, uint8_t index) {
    return select_page(core, sfp_count, sfp_select, sfp_flag, index);
}
int select_qsfp(qorl_hw_core* core, uint8_t index) {
    return select_page(core, qsfp_count, qsfp_select, qsfp_flag, index);
}
int read_line(qorl_hw_core* core, line which, bool* value) {
    return read_field(core, *lines[static_cast<uint8_t>(which)], value);
}
// The level goes out uninverted, so for an active-low line such as qsfp_reset_n, false writes 0
// and asserts the reset.
int write_line(qorl_hw_core* core, line which, bool value) {
    return write_field(core, *lines[static_cast<uint8_t>(which)], value ? 1 : 0);
}

}  // namespace qorl::cores::sfp_controller_0
