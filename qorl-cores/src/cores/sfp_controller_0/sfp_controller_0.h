// Register driver of the transceiver controller core (539) of major 0: the
// cage counts and one page a cage in the SFP and the QSFP window. Internal.
// Results: 0, or -1 with the errno of libqorl-hw-c.
#pragma once

#include <cstdint>

#include "qorl/hw/hw.h"

namespace qorl::cores::sfp_controller_0 {

int get_sfp_count(qorl_hw_core* core, uint8_t* count);
int get_qsfp_count(qorl_hw_core* core, uint8_t* count);
// Brings a cage's page into view (ERANGE at or beyond the count).
int select_sfp(qorl_hw_core* core, uint8_t index);
int select_qsfp(qorl_hw_core* core, uint8_t index);

// The lines of the selected page, as the register holds them.
enum class line : uint8_t {
    sfp_tx_disable,
    sfp_rate_select,
    sfp_tx_fault,
    sfp_loss_of_signal,
    qsfp_low_power,
    qsfp_i2c_disable,
    qsfp_reset_n,
    qsfp_unmanaged,
    qsfp_interrupt_n,
};
int read_line(qorl_hw_core* core, line which, bool* value);
int write_line(qorl_hw_core* core, line which, bool value);

}  // namespace qorl::cores::sfp_controller_0
